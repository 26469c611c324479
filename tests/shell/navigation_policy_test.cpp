#include "lib/bridge/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace {

using kv::NavigationVerdict;

TEST(NavigationPolicy, TheWindowNeverLeavesOurOwnPages) {
    const std::string_view own = "kavrin://localhost";
    struct Case {
        const char* uri;
        bool link_click;
        NavigationVerdict verdict;
    } cases[] = {
        {"kavrin://localhost/index.html", false, NavigationVerdict::allow},
        {"kavrin://localhost/", true, NavigationVerdict::allow},
        {"kavrin://localhost", false, NavigationVerdict::allow},
        {"kavrin://localhost.evil/index.html", false, NavigationVerdict::refuse},
        {"kavrin://localhost@evil/", false, NavigationVerdict::refuse},
        {"kavrin://other/index.html", false, NavigationVerdict::refuse},
        // A link the user follows opens in the desktop's browser, within the link scope.
        {"https://example.org/a", true, NavigationVerdict::open_outside},
        {"http://127.0.0.1:8000/", true, NavigationVerdict::open_outside},
        {"mailto:a@b.org", true, NavigationVerdict::open_outside},
        {"tel:+90", true, NavigationVerdict::open_outside},
        {"file:///etc/passwd", true, NavigationVerdict::refuse},
        {"javascript:alert(1)", true, NavigationVerdict::refuse},
        // Anything else that would replace the editor: a dropped link, a script, a form.
        {"https://example.org/a", false, NavigationVerdict::refuse},
        {"file:///home/u/video.mp4", false, NavigationVerdict::refuse},
        {"about:blank", false, NavigationVerdict::refuse},
        {"data:text/html,<p>x</p>", false, NavigationVerdict::refuse},
        // The browser form of saving: a blob our page made leaves as a download.
        {"blob:kavrin://localhost/1234", false, NavigationVerdict::download},
        {"blob:kavrin://localhost/1234", true, NavigationVerdict::download},
        {"blob:kavrin://localhost.evil/1234", false, NavigationVerdict::refuse},
        {"blob:https://example.org/1234", true, NavigationVerdict::refuse},
        {"blob:", false, NavigationVerdict::refuse},
        {"", false, NavigationVerdict::refuse},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::judge_navigation({c.uri, c.link_click}, own), c.verdict) << c.uri << " " << c.link_click;
    EXPECT_FALSE(kv::is_own_page("kavrin://localhost/", ""));
}

}  // namespace
