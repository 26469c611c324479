// Who may use the private scheme's bridge paths and frames, decided from the plain facts
// of a request.
#include "lib/bridge/scheme_routes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kv::testing {
namespace {

// Feeds request facts to route_scheme_request and checks which route comes back and, for a
// refusal, its status and text. The cases start from one acceptable bridge call and change a fact
// or a few, so a different decision can be traced to that change. Bridge calls and frames depend
// on the view, the page's address and the method, while other paths come back as assets, even for
// another view.
constexpr std::string_view kOrigin = "kavrin://localhost";

TEST(SchemeRoutes, OnlyTheMainPageOfOurOwnSchemeReachesTheBridge) {
    // The accepted request the others are derived from: a POST from the main view, with no origin
    // told. A missing origin is accepted, as is our own; the text "null" is a given origin that is
    // not ours, and is refused.
    const SchemeRequestFacts page{"/__bridge/call", "POST", true, "kavrin://localhost/index.html", std::nullopt};
    // Works on a copy, so one case's change never leaks into the next.
    auto with = [&](auto change) {
        SchemeRequestFacts r = page;
        change(r);
        return r;
    };
    struct Case {
        const char* what;
        SchemeRequestFacts request;
        SchemeRoute route;
        int status;
        std::string text;
    };
    const std::string no_bridge = "bridge calls are accepted only from the main window's page";
    // The statuses separate the reasons: 403 for who is asking, 405 for the method, 404 for a
    // bridge path that is not known. The look-alike host begins with the whole of our origin, so a
    // bare prefix comparison would let it in; "/__bridgeX/call" tests the same boundary for paths.
    const std::vector<Case> cases = {
        {"a call from the page", page, SchemeRoute::bridge_call, 200, ""},
        {"a write", with([](auto& r) { r.path = "/__bridge/write"; }), SchemeRoute::bridge_write, 200, ""},
        {"the page's own origin", with([](auto& r) { r.origin = "kavrin://localhost"; }), SchemeRoute::bridge_call, 200,
         ""},
        {"another web view", with([](auto& r) { r.from_main_view = false; }), SchemeRoute::refused, 403, no_bridge},
        {"a page from elsewhere", with([](auto& r) { r.page_uri = "http://127.0.0.1:8000/"; }), SchemeRoute::refused,
         403, no_bridge},
        {"a look-alike host", with([](auto& r) { r.page_uri = "kavrin://localhost.evil/index.html"; }),
         SchemeRoute::refused, 403, no_bridge},
        {"no page yet", with([](auto& r) { r.page_uri.clear(); }), SchemeRoute::refused, 403, no_bridge},
        {"sent from another origin", with([](auto& r) { r.origin = "http://127.0.0.1:8000"; }), SchemeRoute::refused,
         403, no_bridge},
        {"an opaque origin", with([](auto& r) { r.origin = "null"; }), SchemeRoute::refused, 403, no_bridge},
        {"GET", with([](auto& r) { r.method = "GET"; }), SchemeRoute::refused, 405, "bridge calls use POST"},
        {"no method", with([](auto& r) { r.method.clear(); }), SchemeRoute::refused, 405, "bridge calls use POST"},
        {"an unknown bridge path", with([](auto& r) { r.path = "/__bridge/exec"; }), SchemeRoute::refused, 404,
         "unknown bridge path: exec"},
        // Dropped files reach the page as descriptions; no path under the scheme serves one.
        {"what was once a dropped file's path", with([](auto& r) {
             r.path = "/__dropped/abc-123";
             // The base request is a POST, so a case that stands for loading something has to set
             // GET itself.
             r.method = "GET";
         }),
         SchemeRoute::asset, 200, ""},
        {"the page itself, for anyone", with([](auto& r) {
             r.path = "/index.html";
             r.method = "GET";
             // Assets do not ask for the main view, unlike the bridge and the frames.
             r.from_main_view = false;
         }),
         SchemeRoute::asset, 200, ""},
        {"a path that only starts like the bridge", with([](auto& r) { r.path = "/__bridgeX/call"; }),
         SchemeRoute::asset, 200, ""},
        // The timeline's frames: for the page's own pictures, read with GET (or as the engine
        // loads an image, without a method it tells).
        {"a frame for the page", with([](auto& r) {
             r.path = "/__kare/0123456789abcdef/k0.jpg";
             r.method = "GET";
         }),
         SchemeRoute::frame, 200, ""},
        {"a frame, no method told", with([](auto& r) {
             r.path = "/__kare/0123456789abcdef/k0.jpg";
             // An empty method is accepted for a frame, though the same emptiness gets a bridge
             // call refused with 405.
             r.method.clear();
         }),
         SchemeRoute::frame, 200, ""},
        {"a frame for another view", with([](auto& r) {
             r.path = "/__kare/0123456789abcdef/k0.jpg";
             r.method = "GET";
             r.from_main_view = false;
         }),
         SchemeRoute::refused, 403, "frames are served only to the main window's page"},
        {"a frame for a page from elsewhere", with([](auto& r) {
             r.path = "/__kare/0123456789abcdef/k0.jpg";
             r.method = "GET";
             // The view is still the main one here: being in the right view is not enough if the
             // page it shows is not ours.
             r.page_uri = "http://127.0.0.1:8000/";
         }),
         SchemeRoute::refused, 403, "frames are served only to the main window's page"},
        {"a frame posted to", with([](auto& r) { r.path = "/__kare/0123456789abcdef/k0.jpg"; }), SchemeRoute::refused,
         405, "frames are read with GET"},
    };
    for (const Case& c : cases) {
        const SchemeDecision d = route_scheme_request(c.request, kOrigin);
        EXPECT_EQ(d.route, c.route) << c.what;
        // An accepted request must carry no refusal. The 200 and the empty text in those rows just
        // fill the fields and are not compared.
        if (c.route != SchemeRoute::refused) {
            EXPECT_FALSE(d.refusal) << c.what;
            continue;
        }
        EXPECT_EQ(d.status, c.status) << c.what;
        // Stops the test if there is no refusal, because the next line reads through it.
        ASSERT_TRUE(d.refusal) << c.what;
        EXPECT_EQ(d.refusal->text, c.text) << c.what;
    }
    // The table has no column for the error code, so one refused call is checked for it here.
    EXPECT_EQ(route_scheme_request(with([](auto& r) { r.from_main_view = false; }), kOrigin).refusal->code,
              ErrorCode::not_allowed);
}

}  // namespace
}  // namespace kv::testing
