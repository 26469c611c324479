/*
 * Rules on the navigations and new windows the web view asks about. on_decide_policy collects the
 * URI and whether a link was clicked, judge_navigation turns them into a verdict, and the handler
 * carries it out. shows_own_page tests the view's current URI against the same page.origin.
 */
#include "gtk/navigation.hpp"

#include "gtk/reveal.hpp"
#include "lib/bridge/navigation_policy.hpp"

namespace kv::gtk {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // Other decisions, such as those on responses, are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    const PageWindow& page = *static_cast<const PageWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    NavigationRequest facts;
    facts.uri = uri ? uri : "";
    facts.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const NavigationVerdict verdict = judge_navigation(facts, page.origin);
    // A new window is never opened here, not even for one of our own pages.
    if (verdict == NavigationVerdict::allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    if (verdict == NavigationVerdict::download) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    // An allowed new window also ends here and is dropped. Only open_outside goes on to do more.
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationVerdict::open_outside) {
        if (auto opened = open_link(facts.uri); !opened)
            g_warning("cannot open %s: %s", facts.uri.c_str(), opened.error().c_str());
    }
    return TRUE;
}

}  // namespace

// The handler keeps a pointer to `page` and reads its origin at each decision, so `page` must
// outlive the connection.
void keep_page_in_place(PageWindow& page) {
    g_signal_connect(page.view, "decide-policy", G_CALLBACK(on_decide_policy), &page);
}

bool shows_own_page(const PageWindow& page) {
    if (!page.view) return false;
    const char* uri = webkit_web_view_get_uri(page.view);
    return uri && is_own_page(uri, page.origin);
}

}  // namespace kv::gtk
