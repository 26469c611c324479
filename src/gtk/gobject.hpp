/*
 * Each owner frees what it holds in its destructor. GRef can be moved but not copied, while the
 * string and error holders stay where they were made. run_on_main is separate from them: it gives
 * a callable to the default main context and frees it after the call.
 */
#pragma once
// Small owners for GLib/GObject handles, so every reference is released once.
#include <glib-object.h>

#include <utility>

namespace kv::gtk {

// Choose the factory by who owns the reference: adopting a borrowed pointer would release one
// reference too many, and retaining an owned one would leak it.
template <class T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller already owns.
    static GRef adopt(T* p) { return GRef(p); }
    // Adds a reference of its own.
    static GRef retain(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GRef& operator=(GRef&& o) noexcept {
        // Without this check, moving an object onto itself would release its reference and leave
        // it empty.
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~GRef() { reset(); }
    void reset() {
        if (p_) g_object_unref(p_);
        p_ = nullptr;
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit GRef(T* p) : p_(p) {}
    T* p_ = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};

class GString_ {
public:
    explicit GString_(char* s = nullptr) : s_(s) {}
    GString_(const GString_&) = delete;
    GString_& operator=(const GString_&) = delete;
    ~GString_() { g_free(s_); }
    const char* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    char* s_;
};

class GErrorHolder {
public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() {
        if (e_) g_error_free(e_);
    }
    // GLib expects the error slot to be null before a call, so pass this only while the holder is
    // empty.
    GError** out() { return &e_; }
    GError* get() const { return e_; }
    const char* message() const { return e_ ? e_->message : ""; }
    explicit operator bool() const { return e_ != nullptr; }

private:
    GError* e_ = nullptr;
};

// Runs a callable on the main loop; right away when already on it.
template <class F>
void run_on_main(F&& f) {
    // The callable may run after the caller has returned, so it moves to the heap; the destroy
    // notify deletes it.
    auto* heap = new std::decay_t<F>(std::forward<F>(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::decay_t<F>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::decay_t<F>*>(data); });
}

}  // namespace kv::gtk
