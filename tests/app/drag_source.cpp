// Stands in for a file manager's window as a drag source: a small window at a
// given place on the screen whose whole area can be dragged, offering one file
// as text/uri-list, as a file manager offers a file dragged out of it. Given a
// link ("https://…") instead of a path, it offers that link, as a browser does;
// with --text, a piece of plain text, as an editor offers a selection.
//   drag_source PATH|LINK X Y
//   drag_source --text TEXT X Y
// Prints "ready" once the window is on screen; prints "sent" each time the
// drop target has taken the data, "action copy" or "action none" whenever the
// target under the pointer starts or stops accepting the drop, and "finished"
// when a drag has ended.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Source {
    gchar* uri = nullptr;
    const char* text = nullptr;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
    auto* source = static_cast<Source*>(user);
    if (source->text) {
        gtk_selection_data_set_text(data, source->text, -1);
    } else {
        gchar* uris[] = {source->uri, nullptr};
        gtk_selection_data_set_uris(data, uris);
    }
    std::printf("sent\n");
    std::fflush(stdout);
}

void on_action_changed(GdkDragContext*, GdkDragAction action, gpointer) {
    std::printf("action %s\n", action == 0 ? "none" : "copy");
    std::fflush(stdout);
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
    g_signal_connect(context, "action-changed", G_CALLBACK(on_action_changed), nullptr);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
    std::printf("finished\n");
    std::fflush(stdout);
}

gboolean announce(gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

void on_mapped(GtkWidget*, GdkEvent*, gpointer) {
    // The X server has the window once the event loop is idle again.
    g_idle_add(announce, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool text = argc == 5 && std::strcmp(argv[1], "--text") == 0;
    if (argc != 4 && !text) {
        std::fprintf(stderr, "usage: drag_source PATH|LINK X Y | drag_source --text TEXT X Y\n");
        return 2;
    }
    if (text) {
        --argc;
        ++argv;
    }
    Source source;
    if (text) {
        source.text = argv[1];
    } else {
        GError* error = nullptr;
        source.uri = std::strstr(argv[1], "://") ? g_strdup(argv[1]) : g_filename_to_uri(argv[1], nullptr, &error);
        if (!source.uri) {
            std::fprintf(stderr, "drag_source: %s\n", error->message);
            return 2;
        }
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Sürükle");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));

    // An event box takes the pointer over its whole area, as a file icon would.
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new(argv[1]));
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry uri_targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    if (text) {
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_source_add_text_targets(box);
    } else {
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, uri_targets, 1, GDK_ACTION_COPY);
    }
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &source);
    g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    gtk_widget_show_all(window);
    gtk_main();
    g_free(source.uri);
    return 0;
}
