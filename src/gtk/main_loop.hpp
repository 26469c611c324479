#pragma once
// Getting back onto the main thread, where the window and the web view live.
#include <glib.h>

#include <type_traits>
#include <utility>

namespace kv::gtk {

// Runs a callable on the main loop: right away when called from the running
// loop itself, else queued for it. Never on the calling thread otherwise:
// once the loop has ended, g_main_context_invoke_full would run the callable
// in place, and a worker must never touch the window or WebKit. Queued after
// the end, the callable simply never runs.
template <class F>
void run_on_main(F&& f) {
    if (g_main_context_is_owner(g_main_context_default()) && g_main_depth() > 0) {
        f();
        return;
    }
    using Fn = std::decay_t<F>;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Fn(std::forward<F>(f)), [](gpointer data) { delete static_cast<Fn*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace kv::gtk
