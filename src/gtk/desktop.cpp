// Native dialogs, the file manager's reveal, links to the default browser, and
// events into the page.
#include <gio/gio.h>

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "gtk/gobject.hpp"
#include "gtk/window_state.hpp"

namespace kv::gtk {
namespace {

// GTK 3's patterns are case-sensitive: "mp4" becomes "*.[mM][pP]4".
std::string any_case_pattern(const std::string& ext) {
    std::string p = "*.";
    // Bytes are taken as unsigned because std::isalpha and std::tolower are undefined for negative
    // values, which the bytes of a non-ASCII extension would give where char is signed.
    for (unsigned char c : ext) {
        if (std::isalpha(c)) {
            p += '[';
            p += static_cast<char>(std::tolower(c));
            p += static_cast<char>(std::toupper(c));
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // A glob character from the page is put in brackets so it matches only itself: "a*"
            // becomes "*.[aA][*]" and not a pattern that takes every ending starting with a.
            p += '[';
            p += static_cast<char>(c);
            p += ']';
        } else {
            p += static_cast<char>(c);
        }
    }
    return p;
}

// A missing key or a value that is not a boolean counts as false. The contains test has to come
// first, since operator[] on a const json must not be given an absent key.
bool flag(const json& options, const char* key) {
    return options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
}

}  // namespace

// Shows the dialog and returns at once; the answer comes later through `respond`, from the
// response handler. It is null on cancel, an array of paths with "multiple", otherwise a single
// path string.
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
            // value() throws on anything but an object, so other entries are passed over before it
            // is called.
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
            if (f.contains("extensions") && f["extensions"].is_array())
                for (const json& ext : f["extensions"])
                    if (ext.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(ext.get<std::string>()).c_str());
            // The new filter starts with a floating reference, which the chooser takes over here,
            // so there is nothing to release.
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
    }

    struct Pending {
        Shell* shell;
        bool multiple;
        bool directory;
        Responder respond;
    };
    // The handler runs after this function has returned, so its state lives on the heap. The shell
    // is held by address only and must outlive the dialog.
    auto* pending = new Pending{&shell, multiple, directory, std::move(respond)};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         // Taking ownership first frees the state on both the cancel and the
                         // accept path.
                         std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                         if (response != GTK_RESPONSE_ACCEPT) {
                             p->respond(json(nullptr));
                         } else {
                             json paths = json::array();
                             GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                             for (GSList* it = files; it; it = it->next) {
                                 // A location without a local path, such as some network places,
                                 // gives null here and is left out of the answer.
                                 GString_ path(g_file_get_path(G_FILE(it->data)));
                                 if (!path) continue;
                                 // The bridge learns of each path before the page does, so a
                                 // command the page sends on receiving the answer finds it already
                                 // registered. The second argument tells whether it is a folder.
                                 p->shell->bridge->add_picked(path.get(), p->directory ||
                                                                            g_file_test(path.get(), G_FILE_TEST_IS_DIR));
                                 paths.push_back(path.get());
                             }
                             g_slist_free_full(files, g_object_unref);
                             // If no chosen item had a local path, the page gets the same null as
                             // for a cancel; this also keeps paths[0] from reading an empty array.
                             if (paths.empty()) p->respond(json(nullptr));
                             else if (p->multiple) p->respond(paths);
                             else p->respond(paths[0]);
                         }
                         // Drops the reference that gtk_file_chooser_native_new gave the caller;
                         // the dialog must stay alive until its files have been read above.
                         g_object_unref(dialog);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

namespace {

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Video Aç", GTK_WINDOW(shell->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         webkit_file_chooser_request_get_select_multiple(request));
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
        gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
    // WebKit may let go of the request once this handler returns, but it is answered only when the
    // dialog closes. The reference is given back in the response handler.
    g_object_ref(request);
    // The signal's one data pointer already carries the request, so the shell travels on the
    // dialog itself.
    g_object_set_data(G_OBJECT(chooser), "kv-shell", shell);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         auto* req = static_cast<WebKitFileChooserRequest*>(data);
                         auto* sh = static_cast<Shell*>(g_object_get_data(G_OBJECT(dialog), "kv-shell"));
                         // On cancel the list stays null, which skips the loop and leads to the
                         // cancel call below.
                         GSList* files = response == GTK_RESPONSE_ACCEPT
                                             ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog))
                                             : nullptr;
                         std::vector<const char*> paths;
                         for (GSList* it = files; it; it = it->next) {
                             sh->sources.record(static_cast<const char*>(it->data));
                             paths.push_back(static_cast<const char*>(it->data));
                         }
                         // WebKit reads the array up to a null pointer. The entries borrow the
                         // list's strings, so the list is freed only after the call.
                         paths.push_back(nullptr);
                         if (files) webkit_file_chooser_request_select_files(req, paths.data());
                         else webkit_file_chooser_request_cancel(req);
                         g_slist_free_full(files, g_free);
                         g_object_unref(req);
                         g_object_unref(dialog);
                     }),
                     request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    // TRUE tells WebKit the request is taken care of, so it does not open a chooser of its own.
    return TRUE;
}

// Runs before the web view's own handling, which then goes on as usual. The
// data arrives while the drag moves over the window, before the drop.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
    auto& shell = *static_cast<Shell*>(user);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    // The data can arrive more than once during a drag, so each delivery replaces the list; adding
    // to it would hand the page the same file several times.
    shell.drag_paths.clear();
    for (gchar** u = uris; *u; ++u) {
        // Only file: URIs convert to a path; a dragged web link gives null and is skipped.
        GString_ path(g_filename_from_uri(*u, nullptr, nullptr));
        if (!path) continue;
        shell.sources.record(path.get());
        shell.drag_paths.push_back(path.get());
    }
    g_strfreev(uris);
}

std::string new_token() {
    GString_ uuid(g_uuid_string_random());
    return uuid.get();
}

// This web view shows a file dragged in from another program to the page as a
// link only, never as a File. So on a drop the shell hands the page the files
// itself: each becomes a URL under our scheme that only the page of the window
// `main` can fetch, and the bridge script turns them into a drop of Files.
gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user) {
    auto& shell = *static_cast<Shell*>(user);
    json files = json::array();
    for (const std::string& path : shell.drag_paths) {
        GStatBuf st;
        // Folders, devices and files that vanished since the drag began are skipped, as the page
        // is to receive only regular files.
        if (g_stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string token = new_token();
        // The page sees only the token in the URL; dropped_file turns it back into the path when
        // that URL is fetched.
        shell.dropped[token] = path;
        GString_ name(g_path_get_basename(path.c_str()));
        GString_ content_type(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
        GString_ mime(content_type ? g_content_type_get_mime_type(content_type.get()) : nullptr);
        // Milliseconds, the unit of a File's lastModified: 1700000000 s and 123456789 ns give
        // 1700000000123.
        const std::int64_t mtime_ms =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        files.push_back({{"name", name.get()},
                         {"type", mime && std::strcmp(mime.get(), "application/octet-stream") != 0 ? mime.get() : ""},
                         {"size", static_cast<std::uint64_t>(st.st_size)},
                         {"lastModified", mtime_ms},
                         {"url", shell.origin + "/__dropped/" + token}});
    }
    shell.drag_paths.clear();
    if (!files.empty()) {
        // The && makes the script do nothing when the page has not defined the function, instead
        // of throwing.
        const std::string script = "window.__kavrinDropFiles&&window.__kavrinDropFiles(" + js_literal(files) + ");";
        webkit_web_view_evaluate_javascript(shell.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }
    return FALSE;  // the web view handles the drop as well
}

// The page never leaves our scheme for a local file: a file dropped on the
// window would otherwise replace the editor, and everything in it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // This cast holds only after the type check above, since a response decision is an object of
    // another class.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && g_str_has_prefix(uri, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// Needs shell.view to exist already, and the shell to outlive it, because the handlers keep its
// address.
void watch_page_files(Shell& shell) {
    g_signal_connect(shell.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &shell);
    g_signal_connect(shell.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
    g_signal_connect(shell.view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
}

// Returns null for an unknown token. The pointer refers into shell.dropped, so it is good only
// while that entry stays there.
const std::string* dropped_file(const Shell& shell, const std::string& token) {
    auto it = shell.dropped.find(token);
    return it == shell.dropped.end() ? nullptr : &it->second;
}

namespace {

struct PendingReveal {
    std::string folder_uri;
    Responder respond;
};

// Without a file manager on the bus, open the folder that holds the item.
void open_folder_instead(std::unique_ptr<PendingReveal> p) {
    const Status st = open_link(p->folder_uri);
    p->respond(st ? Result<json>(json(nullptr)) : Result<json>(st.failure()));
}

}  // namespace

// `paths` must not be empty, because front() is read at once. The fallback opens the folder of the
// first path only: for /a/b.mp4 and /c/d.mp4 that is /a.
void reveal_paths(const std::vector<std::string>& paths, Responder respond) {
    GString_ folder(g_path_get_dirname(paths.front().c_str()));
    GString_ folder_uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
    auto pending = std::make_unique<PendingReveal>(
        PendingReveal{folder_uri ? folder_uri.get() : std::string(), std::move(respond)});

    GErrorHolder bus_error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out());
    if (!bus) return open_folder_instead(std::move(pending));

    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& p : paths) {
        GString_ uri(g_filename_to_uri(p.c_str(), nullptr, nullptr));
        if (uri) g_variant_builder_add(&uris, "s", uri.get());
    }
    // "(ass)" is an array of strings followed by one string, here the URIs and an empty startup
    // id. g_variant_new consumes the builder, so it needs no clearing. The call gives up after
    // 5000 ms.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<PendingReveal> p(static_cast<PendingReveal*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
            // A null reply covers an absent service, an error from it and the timeout alike; each
            // falls back to opening the folder, which then gives the answer.
            if (!reply) return open_folder_instead(std::move(p));
            g_variant_unref(reply);
            p->respond(json(nullptr));
        },
        pending.release());
    // The call in progress holds its own reference to the connection, so this one can go before
    // the reply arrives.
    g_object_unref(bus);
}

// Success means the default program was launched, not that it managed to show the link.
Status open_link(const std::string& link) {
    GErrorHolder err;
    if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, err.out())) return Error{ErrorCode::io, err.message()};
    return ok_status();
}

void emit_to_page(Shell& shell, const std::string& event, const json& payload) {
    if (!shell.view) return;
    const std::string script = event_dispatch_script(event, payload);
    webkit_web_view_evaluate_javascript(shell.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Without a view there are no events to wait for, so `done` runs immediately, before this function
// returns; otherwise it runs later from the main loop.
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
            // The result is fetched only to be released. `done` runs even when the script failed,
            // so a caller waiting on it is not left hanging.
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, err.out());
            if (v) g_object_unref(v);
            (*f)();
        },
        heap);
}

}  // namespace kv::gtk
