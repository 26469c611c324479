// Native dialogs, the file manager's reveal, links to the default browser, and
// events into the page.
#include <gio/gio.h>

#include <cctype>

#include "gtk/gobject.hpp"
#include "gtk/window_state.hpp"

namespace kv::gtk {
namespace {

// GTK 3's patterns are case-sensitive: "mp4" becomes "*.[mM][pP]4".
std::string any_case_pattern(const std::string& ext) {
    std::string p = "*.";
    for (unsigned char c : ext) {
        if (std::isalpha(c)) {
            p += '[';
            p += static_cast<char>(std::tolower(c));
            p += static_cast<char>(std::toupper(c));
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            p += '[';
            p += static_cast<char>(c);
            p += ']';
        } else {
            p += static_cast<char>(c);
        }
    }
    return p;
}

bool flag(const json& options, const char* key) {
    return options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
}

}  // namespace

void choose_files(Shell& shell, const json& options, Responder respond) {
    const bool multiple = flag(options, "multiple");
    const bool directory = flag(options, "directory");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        directory ? "Klasör Seç" : "Dosya Seç", GTK_WINDOW(shell.window),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const json& f : options["filters"]) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
            if (f.contains("extensions") && f["extensions"].is_array())
                for (const json& ext : f["extensions"])
                    if (ext.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(ext.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
    }

    struct Pending {
        Shell* shell;
        bool multiple;
        bool directory;
        Responder respond;
    };
    auto* pending = new Pending{&shell, multiple, directory, std::move(respond)};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                         if (response != GTK_RESPONSE_ACCEPT) {
                             p->respond(json(nullptr));
                         } else {
                             json paths = json::array();
                             GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                             for (GSList* it = files; it; it = it->next) {
                                 GString_ path(g_file_get_path(G_FILE(it->data)));
                                 if (!path) continue;
                                 p->shell->bridge->add_picked(path.get(), p->directory ||
                                                                            g_file_test(path.get(), G_FILE_TEST_IS_DIR));
                                 paths.push_back(path.get());
                             }
                             g_slist_free_full(files, g_object_unref);
                             if (paths.empty()) p->respond(json(nullptr));
                             else if (p->multiple) p->respond(paths);
                             else p->respond(paths[0]);
                         }
                         g_object_unref(dialog);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

namespace {

void record_uri(Shell& shell, const char* uri) {
    GString_ path(g_filename_from_uri(uri, nullptr, nullptr));
    if (path) shell.sources.record(path.get());
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Video Aç", GTK_WINDOW(shell->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         webkit_file_chooser_request_get_select_multiple(request));
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
        gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
    g_object_ref(request);
    g_object_set_data(G_OBJECT(chooser), "kv-shell", shell);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         auto* req = static_cast<WebKitFileChooserRequest*>(data);
                         auto* sh = static_cast<Shell*>(g_object_get_data(G_OBJECT(dialog), "kv-shell"));
                         GSList* files = response == GTK_RESPONSE_ACCEPT
                                             ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog))
                                             : nullptr;
                         std::vector<const char*> paths;
                         for (GSList* it = files; it; it = it->next) {
                             sh->sources.record(static_cast<const char*>(it->data));
                             paths.push_back(static_cast<const char*>(it->data));
                         }
                         paths.push_back(nullptr);
                         if (files) webkit_file_chooser_request_select_files(req, paths.data());
                         else webkit_file_chooser_request_cancel(req);
                         g_slist_free_full(files, g_free);
                         g_object_unref(req);
                         g_object_unref(dialog);
                     }),
                     request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
}

// Runs before the web view's own handling, which then goes on as usual.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    for (gchar** u = uris; *u; ++u) record_uri(*static_cast<Shell*>(user), *u);
    g_strfreev(uris);
}

}  // namespace

void watch_page_files(Shell& shell) {
    g_signal_connect(shell.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &shell);
    g_signal_connect(shell.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
}

void reveal_paths(const std::vector<std::string>& paths, Responder respond) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& p : paths) {
        GString_ uri(g_filename_to_uri(p.c_str(), nullptr, nullptr));
        if (uri) g_variant_builder_add(&uris, "s", uri.get());
    }
    GErrorHolder bus_error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out());

    struct Pending {
        std::string folder;
        Responder respond;
    };
    auto* pending = new Pending{paths.front(), std::move(respond)};
    {
        GString_ folder(g_path_get_dirname(paths.front().c_str()));
        pending->folder = folder.get();
    }
    // Without a file manager on the bus, open the folder that holds the item.
    auto fallback = [](Pending* p) {
        std::unique_ptr<Pending> owned(p);
        GString_ uri(g_filename_to_uri(p->folder.c_str(), nullptr, nullptr));
        GErrorHolder err;
        if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, err.out())) p->respond(json(nullptr));
        else p->respond(Error{err ? err.message() : "cannot open the folder"});
    };
    if (!bus) {
        g_variant_builder_clear(&uris);
        return fallback(pending);
    }
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            GErrorHolder err;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, err.out());
            if (reply) {
                g_variant_unref(reply);
                std::unique_ptr<Pending> owned(p);
                p->respond(json(nullptr));
                return;
            }
            std::unique_ptr<Pending> owned(p);
            GString_ uri(g_filename_to_uri(p->folder.c_str(), nullptr, nullptr));
            GErrorHolder launch;
            if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, launch.out())) p->respond(json(nullptr));
            else p->respond(Error{launch ? launch.message() : err.message()});
        },
        pending);
    g_object_unref(bus);
}

Status open_link(const std::string& link) {
    GErrorHolder err;
    if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, err.out())) return Error{err.message()};
    return ok_status();
}

void emit_to_page(Shell& shell, const std::string& event, const json& payload) {
    if (!shell.view) return;
    const std::string script = event_dispatch_script(event, payload);
    webkit_web_view_evaluate_javascript(shell.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void after_pending_events(Shell& shell, std::function<void()> done) {
    if (!shell.view) return done();
    // Scripts run in the page in the order they were sent, so when this one has
    // run, every event before it has been handled.
    auto* heap = new std::function<void()>(std::move(done));
    webkit_web_view_evaluate_javascript(
        shell.view, "0;", -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
            GErrorHolder err;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, err.out());
            if (v) g_object_unref(v);
            (*f)();
        },
        heap);
}

}  // namespace kv::gtk
