#include "lib/bridge/navigation_policy.hpp"

#include "lib/bridge/scope.hpp"

namespace kv {

bool is_own_page(std::string_view uri, std::string_view own_origin) {
    if (own_origin.empty() || !uri.starts_with(own_origin)) return false;
    const std::string_view rest = uri.substr(own_origin.size());
    return rest.empty() || rest.front() == '/';
}

NavigationVerdict judge_navigation(const NavigationRequest& request, std::string_view own_origin) {
    if (is_own_page(request.uri, own_origin)) return NavigationVerdict::allow;
    // The browser form of saving hands the web view a blob link of our own page;
    // only our own scripts can make one, and it leaves as a download.
    constexpr std::string_view blob = "blob:";
    if (request.uri.starts_with(blob) && is_own_page(std::string_view(request.uri).substr(blob.size()), own_origin))
        return NavigationVerdict::download;
    if (request.link_click && check_open_link(request.uri)) return NavigationVerdict::open_outside;
    return NavigationVerdict::refuse;
}

}  // namespace kv
