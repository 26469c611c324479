#pragma once
// Files that reach the page from outside it: dropped on the window from
// another program, or named on the command line. The page gets a description
// of each (name, size, lastModified, type and the URL the preview plays it
// from; see publish_source) and loads it as it loads a File, without ever
// reading the file's bytes: opening a video costs the same whatever its size.
#include <string>

#include "gtk/shell_state.hpp"
#include "lib/base/host.hpp"
#include "lib/base/result.hpp"

namespace kv::gtk {

// The MIME type the desktop gives the file by its name; "" when it knows none.
std::string mime_type_of(const std::string& path);

// The description of the file at `path`, published to the preview, or why the
// file cannot be opened.
Result<json> publish_for_page(LoadedFiles& files, const std::string& path);

// Hands the page what came from outside: {"drop": true, "files": [...]} for a
// drop, {"files": [...]} for a file to open as if picked, or {"error": text}.
void offer_to_page(PageWindow& page, const json& offer);

// Opens `shell.start_video` in the editor as a pick would, once the page has
// first loaded; a path that cannot be opened is told in the page's status
// badge instead.
void open_start_video_when_page_loads(Shell& shell);

}  // namespace kv::gtk
