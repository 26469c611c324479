#pragma once
// Getting back onto the main thread, where the window and the web view live.
#include <glib.h>

#include <type_traits>
#include <utility>

namespace kv::gtk {

// Runs a callable on the main loop; right away when already on it.
template <class F>
void run_on_main(F&& f) {
    using Fn = std::decay_t<F>;
    auto* heap = new Fn(std::forward<F>(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace kv::gtk
