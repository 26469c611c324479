/*
 * Describes local files as JSON and hands them to the page through its `__kavrinOpen` function.
 * The video given at start takes this path once, after a load finishes.
 */
#include "gtk/outside_files.hpp"

#include <cstring>
#include <optional>
#include <utility>

#include "gtk/handles.hpp"
#include "gtk/page_events.hpp"
#include "lib/preview/preview_source.hpp"

namespace kv::gtk {

// Guesses from the name alone, as no data is passed in: the file is neither opened nor required to
// exist. An unknown type, application/octet-stream, becomes "".
std::string mime_type_of(const std::string& path) {
    Text content_type(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
    Text mime(content_type ? g_content_type_get_mime_type(content_type.get()) : nullptr);
    return mime && std::strcmp(mime.get(), "application/octet-stream") != 0 ? mime.get() : "";
}

Result<json> publish_for_page(LoadedFiles& files, const std::string& path) {
    auto published = publish_source(files.sources, files.media, path);
    if (!published) return published.failure();
    return describe_source(published.value(), mime_type_of(path));
}

void offer_to_page(PageWindow& page, const json& offer) { call_bridge_function(page, "__kavrinOpen", offer); }

void open_start_video_when_page_loads(Shell& shell) {
    g_signal_connect(shell.page.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto& shell = *static_cast<Shell*>(data);
                         if (event != WEBKIT_LOAD_FINISHED || !shell.start.video) return;
                         // Emptying start.video here makes the offer happen once; later loads,
                         // such as a reload, return above.
                         const std::string path = std::exchange(shell.start.video, std::nullopt).value();
                         auto described = publish_for_page(shell.files, path);
                         // The page hears of a failure too: it gets either `files` with one entry
                         // or `error` with the message.
                         offer_to_page(shell.page, described ? json{{"files", json::array({described.value()})}}
                                                             : json{{"error", described.error()}});
                     }),
                     &shell);
}

}  // namespace kv::gtk
