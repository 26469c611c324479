#include "gtk/drops.hpp"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "gtk/handles.hpp"
#include "gtk/page_events.hpp"
#include "lib/js_literal.hpp"
#include "lib/paths.hpp"
#include "lib/scheme_routes.hpp"

namespace kv::gtk {
namespace {

// Runs before the web view's own handling, which then goes on as usual. The
// data arrives while the drag moves over the window, before the drop.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
    auto& shell = *static_cast<Shell*>(user);
    TextVector uris(gtk_selection_data_get_uris(data));
    if (!uris) return;
    shell.drag_paths.clear();
    for (gchar** u = uris.get(); *u; ++u) {
        Text path(g_filename_from_uri(*u, nullptr, nullptr));
        if (!path) continue;
        shell.sources.record(path.get());
        shell.drag_paths.push_back(path.get());
    }
}

std::string new_token() {
    Text uuid(g_uuid_string_random());
    return uuid.get();
}

std::string mime_type_of(const std::string& path) {
    Text content_type(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
    Text mime(content_type ? g_content_type_get_mime_type(content_type.get()) : nullptr);
    return mime && std::strcmp(mime.get(), "application/octet-stream") != 0 ? mime.get() : "";
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user) {
    auto& shell = *static_cast<Shell*>(user);
    json files = json::array();
    for (const std::string& path : shell.drag_paths) {
        GStatBuf st;
        if (g_stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string token = new_token();
        shell.dropped[token] = path;
        Text name(g_path_get_basename(path.c_str()));
        files.push_back({{"name", name.get()},
                         {"type", mime_type_of(path)},
                         {"size", static_cast<std::uint64_t>(st.st_size)},
                         {"lastModified", modification_time_ms(st)},
                         {"url", shell.origin + std::string(kDroppedPrefix) + token}});
    }
    shell.drag_paths.clear();
    if (!files.empty()) {
        run_in_page(shell, "window.__kavrinDropFiles&&window.__kavrinDropFiles(" + js_literal(files) + ");");
    }
    return FALSE;  // the web view handles the drop as well
}

}  // namespace

void watch_drops(Shell& shell) {
    g_signal_connect(shell.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
    g_signal_connect(shell.view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
}

const std::string* dropped_file(const Shell& shell, const std::string& token) {
    auto it = shell.dropped.find(token);
    return it == shell.dropped.end() ? nullptr : &it->second;
}

}  // namespace kv::gtk
