#pragma once
// Handing a file the user gave the window to the preview. A file picked in the
// chooser, dropped on the window or named on the command line becomes
// playable in exactly one place, here: it is noted among the files the page
// loaded (so that saving finds it) and the media server mints the URL the
// preview plays it from.
#include <cstdint>
#include <string>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"
#include "lib/preview/media_server.hpp"
#include "lib/preview/sources.hpp"

namespace kv {

// A file as the page's load path takes it in place of a File: what a File
// made from it would report, and where the preview plays it from.
struct PreviewSource {
    std::string name;  // base name, as on disk
    std::uint64_t size = 0;
    std::int64_t last_modified_ms = 0;
    std::string url;
};

// The file at `path` as the page will know it, or why it cannot be opened
// ("video açılamadı: …", the text the page shows as it comes): a path that does
// not exist, that is not a regular file, or that cannot be read. Starts the
// media server on first use; the file published before stops being served.
Result<PreviewSource> publish_source(SourceRegistry& sources, MediaServer& media, const std::string& path);

// {name, size, lastModified, type, url}: the description the page loads,
// with the name as the page shows it (display_file_name).
// `type` is the file's MIME type, "" when unknown.
json describe_source(const PreviewSource& source, const std::string& type);

}  // namespace kv
