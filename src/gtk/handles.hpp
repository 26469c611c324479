#pragma once
// Owners for GLib, GObject and WebKit handles: one template parameterised by
// the handle's release function, one alias per type, so that every reference
// and allocation is released exactly once on every path.
#include <glib-object.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace kv::gtk {

// Owns one handle and releases it with `Release`. With `Retain` given,
// copies share the handle, each holding a reference of its own; without it
// the owner can only be moved.
template <class T, auto Release, auto Retain = nullptr>
class Handle {
    static constexpr bool kShared = !std::is_same_v<decltype(Retain), std::nullptr_t>;

public:
    Handle() = default;
    // Takes over a reference (or allocation) the caller owns.
    explicit Handle(T* p) : p_(p) {}
    // Adds a reference of its own to a handle someone else owns.
    static Handle retain(T* p) requires kShared {
        if (p) Retain(p);
        return Handle(p);
    }
    Handle(const Handle& other) requires kShared : p_(other.p_) {
        if (p_) Retain(p_);
    }
    Handle& operator=(const Handle& other) requires kShared {
        if (this != &other) {
            if (other.p_) Retain(other.p_);
            reset(other.p_);
        }
        return *this;
    }
    Handle(Handle&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    ~Handle() { reset(); }

    void reset(T* p = nullptr) {
        if (p_) Release(p_);
        p_ = p;
    }
    // Hands the handle over to a function that takes ownership.
    T* release() { return std::exchange(p_, nullptr); }
    // For functions that return a new handle through an argument.
    T** out() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

namespace release {
inline void object_list(GSList* list) { g_slist_free_full(list, g_object_unref); }
inline void text_list(GSList* list) { g_slist_free_full(list, g_free); }
inline void object_glist(GList* list) { g_list_free_full(list, g_object_unref); }
// WebKit's objects belong to the main thread: a reference let go of on a
// worker is handed back to the main loop, so the last one never drops there.
void object_on_main(gpointer object);
}  // namespace release

template <class T>
using Object = Handle<T, g_object_unref, g_object_ref>;
// A GObject that may be let go of on any thread.
template <class T>
using MainThreadObject = Handle<T, release::object_on_main, g_object_ref>;

using Text = Handle<char, g_free>;
using TextVector = Handle<char*, g_strfreev>;
using ErrorBox = Handle<GError, g_error_free>;
using Bytes = Handle<GBytes, g_bytes_unref>;
using Uri = Handle<GUri, g_uri_unref>;
using HashTable = Handle<GHashTable, g_hash_table_unref>;
using Variant = Handle<GVariant, g_variant_unref>;
using ObjectList = Handle<GSList, release::object_list>;
using TextList = Handle<GSList, release::text_list>;
using ObjectGList = Handle<GList, release::object_glist>;
using UserScript = Handle<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfo = Handle<WebKitApplicationInfo, webkit_application_info_unref>;
using HttpHeaders = Handle<SoupMessageHeaders, soup_message_headers_unref>;

// The message of an error, or "" when there is none.
inline const char* message_of(const ErrorBox& error) { return error ? error.get()->message : ""; }

}  // namespace kv::gtk
