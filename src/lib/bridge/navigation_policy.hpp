#pragma once
// Where the window may go. The window is the editor and nothing else: no
// frame of it ever shows a page that is not our own, so no foreign page can
// replace the editor (and what the user has not saved), and none can be
// handed the shell's events or dropped files. Links the user clicks open in
// the desktop's browser instead, within the link scope.
#include <string>
#include <string_view>

namespace kv {

// True for a URI of our own pages: "kavrin://localhost" and anything below it.
bool is_own_page(std::string_view uri, std::string_view own_origin);

struct NavigationRequest {
    std::string uri;          // where the navigation goes
    bool link_click = false;  // the user (or a script) followed a link
};

enum class NavigationVerdict {
    allow,         // one of our own pages
    refuse,        // anything else: the window stays where it is
    open_outside,  // refused here, and the link handed to the desktop
    download,      // data our own page made (a blob of our origin): saved, never shown
};

NavigationVerdict judge_navigation(const NavigationRequest& request, std::string_view own_origin);

}  // namespace kv
