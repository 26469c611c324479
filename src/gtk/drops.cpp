#include "gtk/drops.hpp"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include "gtk/handles.hpp"
#include "gtk/outside_files.hpp"
#include "gtk/page_events.hpp"
#include "lib/preview/video_files.hpp"

namespace kv::gtk {
namespace {

void tell_page_drag_carries_files(Shell& shell, bool files) { call_bridge_function(shell.page, "__kavrinDrag", files); }

bool is_regular_file(const std::string& path) {
    GStatBuf st;
    return g_stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void forget_drag(Shell& shell) {
    shell.drag.context.reset();
    shell.drag.paths.clear();
    shell.drag.leave.cancel();
}

// Runs before the web view's own handling, which then goes on as usual. The
// data arrives while the drag moves over the window, before the drop, and
// before the page hears of the drag.
void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
    auto& shell = *static_cast<Shell*>(user);
    const bool same_drag = shell.drag.context.get() == context;
    // One drag may bring its data in several forms; a URI list names its files.
    TextVector uris(gtk_selection_data_get_uris(data));
    if (same_drag && !uris) return;
    forget_drag(shell);
    shell.drag.context = Object<GdkDragContext>::retain(context);
    for (gchar** u = uris ? uris.get() : nullptr; u && *u; ++u) {
        Text path(g_filename_from_uri(*u, nullptr, nullptr));
        if (path && is_regular_file(path.get())) shell.drag.paths.emplace_back(path.get());
    }
    tell_page_drag_carries_files(shell, !shell.drag.paths.empty());
}

// GTK tells a drop target that the drag left just before it tells it of the
// drop, so a leave is acted on only once the drop has had its turn.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
    auto& shell = *static_cast<Shell*>(user);
    if (!shell.drag.context) return;
    shell.drag.leave.schedule([&shell]() {
        forget_drag(shell);
        tell_page_drag_carries_files(shell, false);
    });
}

// The first file only: the page takes the first file of a drop. It is
// published to the preview only when the page will load it as a video; a file
// it will refuse goes with its name and type, for the page's refusal text.
json describe_first(Shell& shell, const std::string& path) {
    Text name(g_path_get_basename(path.c_str()));
    const std::string type = mime_type_of(path);
    if (is_video_file(name.get(), type)) {
        if (auto described = publish_for_page(shell.files, path)) return described.value();
    }
    return json{{"name", name.get()}, {"type", type}};
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user) {
    auto& shell = *static_cast<Shell*>(user);
    const bool files_of_this_drag = shell.drag.context.get() == context && !shell.drag.paths.empty();
    if (files_of_this_drag) {
        const json first = describe_first(shell, shell.drag.paths.front());
        offer_to_page(shell.page, json{{"drop", true}, {"files", json::array({first})}});
    }
    forget_drag(shell);
    return FALSE;  // the web view handles the drop as well
}

}  // namespace

void watch_drops(Shell& shell) {
    g_signal_connect(shell.page.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
    g_signal_connect(shell.page.view, "drag-leave", G_CALLBACK(on_drag_leave), &shell);
    g_signal_connect(shell.page.view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
}

}  // namespace kv::gtk
