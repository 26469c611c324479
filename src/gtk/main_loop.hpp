#pragma once
// Getting back onto the main thread, where the window and the web view live.
#include <glib.h>

#include <functional>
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

// One callback waiting for the main loop to have nothing else to do; it is
// dropped when cancelled, scheduled anew, or when its owner goes.
class IdleCall {
public:
    IdleCall() = default;
    IdleCall(const IdleCall&) = delete;
    IdleCall& operator=(const IdleCall&) = delete;
    ~IdleCall() { cancel(); }

    void schedule(std::function<void()> f) {
        cancel();
        f_ = std::move(f);
        id_ = g_idle_add(
            [](gpointer data) -> gboolean {
                auto* self = static_cast<IdleCall*>(data);
                self->id_ = 0;
                auto f = std::exchange(self->f_, nullptr);
                f();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    void cancel() {
        if (id_) g_source_remove(id_);
        id_ = 0;
        f_ = nullptr;
    }

private:
    guint id_ = 0;
    std::function<void()> f_;
};

}  // namespace kv::gtk
