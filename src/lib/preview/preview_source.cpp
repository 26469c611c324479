/*
 * Checks that a path opens as a regular file, has the media server mint its URL, notes the path in
 * the registry and returns what the page needs to load it. A path refused by the checks never
 * reaches the server, so the file published before stays served; a failed publish leaves the
 * registry as it was.
 */
#include "lib/preview/preview_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "lib/base/os_error.hpp"
#include "lib/base/paths.hpp"
#include "lib/base/text.hpp"
#include "lib/base/unique_fd.hpp"

namespace kv {
namespace {

Error cannot_open(const std::string& path, std::string_view why) {
    return Error{ErrorCode::not_found, "video açılamadı: " + quote(path) + " (" + std::string(why) + ")"};
}

}  // namespace

// O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the S_ISREG test then
// refuses it.
Result<PreviewSource> publish_source(SourceRegistry& sources, MediaServer& media, const std::string& path) {
    // Opened, not only looked at: a file the user cannot read is told apart here,
    // not later as a preview that never starts.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        // Saved at once, before building the message can change it.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return cannot_open(path, "böyle bir dosya yok");
        return cannot_open(path, os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) return cannot_open(path, "bir dosya değil");
    auto url = media.publish(path);
    if (!url) return url.failure().prefixed("önizleme sunucusu başlatılamadı: ");
    sources.record(path);
    return PreviewSource{base_name(path), static_cast<std::uint64_t>(st.st_size), modification_time_ms(st),
                         std::move(url.value())};
}

json describe_source(const PreviewSource& source, const std::string& type) {
    return json{{"name", display_file_name(source.name)},
                {"size", source.size},
                {"lastModified", source.last_modified_ms},
                {"type", type},
                {"url", source.url}};
}

}  // namespace kv
