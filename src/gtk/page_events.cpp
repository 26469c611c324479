/*
 * Turns events and bridge calls into script text and hands it to WebKit without waiting for a
 * result. Both go through run_in_page, so a script sent while the view shows something else is
 * dropped, not queued. after_pending_events leaves that check out, because its caller still needs
 * the callback.
 */
#include "gtk/page_events.hpp"

#include <memory>

#include "gtk/handles.hpp"
#include "gtk/navigation.hpp"
#include "lib/bridge/js_literal.hpp"

namespace kv::gtk {

void run_in_page(PageWindow& page, const std::string& script) {
    if (!shows_own_page(page)) return;
    webkit_web_view_evaluate_javascript(page.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void call_bridge_function(PageWindow& page, const std::string& name, const json& argument) {
    run_in_page(page, bridge_call_script(name, argument));
}

void emit_to_page(PageWindow& page, const std::string& event, const json& payload) {
    run_in_page(page, event_dispatch_script(event, payload));
}

void after_pending_events(PageWindow& page, std::function<void()> done) {
    if (!page.view) return done();
    // Scripts run in the page in the order they were sent, so when this one has
    // run, every event before it has been handled.
    auto pending = std::make_unique<std::function<void()>>(std::move(done));
    webkit_web_view_evaluate_javascript(
        page.view, "0;", -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
            // Takes back the ownership released below, so the function is freed when this callback
            // returns. The evaluation's error is collected but not acted on: done runs even if the
            // script failed.
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
            ErrorBox error;
            Object<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, error.out()));
            (*f)();
        },
        pending.release());
}

}  // namespace kv::gtk
