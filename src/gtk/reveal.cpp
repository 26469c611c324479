/*
 * Asks the desktop's file manager over D-Bus to show files, and opens their folder through
 * open_link when that fails. The Responder travels in a PendingReveal, handed on by unique_ptr, so
 * one path answers it: the bus reply or the fallback.
 */
#include "gtk/reveal.hpp"

#include <gio/gio.h>

#include <memory>

#include "gtk/handles.hpp"

namespace kv::gtk {
namespace {

struct PendingReveal {
    std::string folder_uri;
    Responder respond;
};

void open_folder_instead(std::unique_ptr<PendingReveal> p) {
    const Status st = open_link(p->folder_uri);
    p->respond(st ? Result<json>(json(nullptr)) : Result<json>(st.failure()));
}

void on_show_items(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<PendingReveal> p(static_cast<PendingReveal*>(data));
    Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr));
    // An error reply, a missing file manager or no answer within the call's 5000 ms all end up
    // here.
    if (!reply) return open_folder_instead(std::move(p));
    p->respond(json(nullptr));
}

}  // namespace

void reveal_paths(const std::vector<std::string>& paths, Responder respond) {
    Text folder(g_path_get_dirname(paths.front().c_str()));
    Text folder_uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
    auto pending = std::make_unique<PendingReveal>(
        PendingReveal{folder_uri ? folder_uri.get() : std::string(), std::move(respond)});

    Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return open_folder_instead(std::move(pending));

    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& p : paths) {
        Text uri(g_filename_to_uri(p.c_str(), nullptr, nullptr));
        // A path that has no URI form, such as a relative one, is left out and the rest are still
        // shown.
        if (uri) g_variant_builder_add(&uris, "s", uri.get());
    }
    // The call takes the floating parameters and keeps its own reference to
    // the bus until it answers.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, pending.release());
}

Status open_link(const std::string& link) {
    ErrorBox error;
    if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, error.out()))
        return Error{ErrorCode::io, message_of(error)};
    return ok_status();
}

}  // namespace kv::gtk
