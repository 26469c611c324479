/*
 * Shows one native open dialog on behalf of two callers, the bridge and the page's file input.
 * Each caller fills a ChooserSpec and passes a callback; run_file_chooser shows the dialog and
 * returns at once, and on_response later calls that callback with the paths or with nothing.
 * Between the two, a heap-allocated PendingChooser holds the dialog and the callback. Both
 * callbacks keep a reference to the Shell, so it has to outlive an open dialog.
 */
#include "gtk/file_chooser.hpp"

#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk/handles.hpp"

namespace kv::gtk {
namespace {

// Read in full before run_file_chooser returns, so a local spec is enough. Its `filters` serve one
// dialog only, since the chooser takes their floating references.
struct ChooserSpec {
    const char* title;
    GtkFileChooserAction action;
    bool multiple;
    std::vector<GtkFileFilter*> filters;  // offered to pick from; floating, taken by the chooser
    GtkFileFilter* only = nullptr;        // applied without a choice; owned by the caller
};

// The paths picked, or nothing when the dialog was cancelled.
using ChooserDone = std::function<void(std::optional<std::vector<std::string>> paths)>;

// Keeps the dialog alive while it is on screen: the handle in run_file_chooser is gone by the time
// the user answers.
struct PendingChooser {
    Object<GtkFileChooserNative> dialog;
    ChooserDone done;
};

void on_response(GtkNativeDialog*, gint response, gpointer data) {
    // Takes back the ownership given up at connect time, so dialog and callback are freed on both
    // return paths. This counts on one response per dialog.
    std::unique_ptr<PendingChooser> pending(static_cast<PendingChooser*>(data));
    if (response != GTK_RESPONSE_ACCEPT) return pending->done(std::nullopt);
    std::vector<std::string> paths;
    // GTK leaves out choices that have no local path, so even an accepted dialog can yield an
    // empty list; both callbacks check for that.
    TextList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(pending->dialog.get())));
    for (GSList* it = files.get(); it; it = it->next) paths.emplace_back(static_cast<const char*>(it->data));
    pending->done(std::move(paths));
}

// The one routine behind both of the shell's open dialogs.
void run_file_chooser(Shell& shell, const ChooserSpec& spec, ChooserDone done) {
    Object<GtkFileChooserNative> dialog(
        gtk_file_chooser_native_new(spec.title, GTK_WINDOW(shell.page.window), spec.action, nullptr, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, spec.multiple);
    for (GtkFileFilter* filter : spec.filters) gtk_file_chooser_add_filter(chooser, filter);
    if (spec.only) gtk_file_chooser_set_filter(chooser, spec.only);
    // Copying the handle adds a second reference, which stays with the pending record when the
    // local one is dropped.
    auto pending = std::make_unique<PendingChooser>(PendingChooser{dialog, std::move(done)});
    g_signal_connect(dialog.get(), "response", G_CALLBACK(on_response), pending.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
}

// GTK 3's patterns are case-sensitive: "mp4" becomes "*.[mM][pP]4".
std::string any_case_pattern(const std::string& ext) {
    std::string p = "*.";
    // The unsigned type matters: std::isalpha is undefined for negative values, which bytes of a
    // UTF-8 extension would be as plain char.
    for (unsigned char c : ext) {
        if (std::isalpha(c)) {
            p += '[';
            p += static_cast<char>(std::tolower(c));
            p += static_cast<char>(std::toupper(c));
            p += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Brackets make a wildcard stand for itself: "a*" becomes "*.[aA][*]". Digits need
            // none, so "m4v" becomes "*.[mM]4[vV]".
            p += '[';
            p += static_cast<char>(c);
            p += ']';
        } else {
            p += static_cast<char>(c);
        }
    }
    return p;
}

// The filters come back floating, so the result must go to a chooser, which then owns them.
std::vector<GtkFileFilter*> gtk_filters(const std::vector<FileFilter>& filters) {
    std::vector<GtkFileFilter*> out;
    for (const FileFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
        out.push_back(filter);
    }
    return out;
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    const ChooserSpec spec{"Video Aç",
                           GTK_FILE_CHOOSER_ACTION_OPEN,
                           static_cast<bool>(webkit_file_chooser_request_get_select_multiple(request)),
                           {},
                           webkit_file_chooser_request_get_mime_types_filter(request)};
    // The signal only lends the request, and the answer comes after this handler has returned, so
    // the callback holds a reference of its own.
    run_file_chooser(shell, spec,
                     [&shell, request = Object<WebKitFileChooserRequest>::retain(request)](
                         std::optional<std::vector<std::string>> paths) {
                         if (!shell.page.view) return;  // the window closed under the dialog
                         if (!paths || paths->empty()) return webkit_file_chooser_request_cancel(request.get());
                         std::vector<const char*> names;
                         for (const std::string& path : *paths) {
                             shell.files.sources.record(path);
                             names.push_back(path.c_str());
                         }
                         // WebKit expects a null-terminated array. The entries point into the
                         // strings of `paths`, which live until the call is over.
                         names.push_back(nullptr);
                         webkit_file_chooser_request_select_files(request.get(), names.data());
                     });
    // TRUE claims the request, so the callback has to finish it, by selecting files or by
    // cancelling.
    return TRUE;
}

}  // namespace

void choose_files(Shell& shell, const ChooseOptions& options, Responder respond) {
    const bool multiple = options.multiple;
    const bool directory = options.directory;
    const ChooserSpec spec{directory ? "Klasör Seç" : "Dosya Seç",
                           directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, multiple,
                           gtk_filters(options.filters)};
    // The flags are captured by value because `options` may be gone when the user answers.
    run_file_chooser(
        shell, spec,
        [&shell, multiple, directory, respond = std::move(respond)](std::optional<std::vector<std::string>> paths) {
            if (!paths || paths->empty()) return respond(json(nullptr));
            json picked = json::array();
            for (const std::string& path : *paths) {
                // Each path is added before the page is told of it. With `directory` set, the disk
                // is not asked.
                shell.bridge->add_picked(path, directory || g_file_test(path.c_str(), G_FILE_TEST_IS_DIR));
                picked.push_back(path);
            }
            // The shape follows the option, not the number picked: one file chosen with `multiple`
            // set still gives an array of one.
            respond(multiple ? picked : picked[0]);
        });
}

void watch_file_input(Shell& shell) {
    g_signal_connect(shell.page.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &shell);
}

}  // namespace kv::gtk
