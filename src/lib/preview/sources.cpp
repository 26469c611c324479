/*
 * Remembers which files were loaded and finds their paths again from the name, size and
 * modification time the page reports. record() stores those facts as they are at that moment;
 * locate_source() later matches a key against them and returns a path only if the file on disk
 * still fits. The entries are shared under mu_, which is not held during a stat. The comparisons
 * allow for what a report can lose: undecodable bytes in a name and fractions of a second.
 */
#include "lib/preview/sources.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "lib/base/paths.hpp"
#include "lib/base/text.hpp"

namespace kv {
namespace {

struct FileFacts {
    std::uint64_t size;
    std::int64_t mtime_ms;
};

std::optional<FileFacts> regular_file_facts(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileFacts{static_cast<std::uint64_t>(st.st_size), modification_time_ms(st)};
}

}  // namespace

std::string display_file_name(std::string_view name) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const std::string lossy = utf8_lossy(name);
    std::string out;
    for (std::size_t i = 0; i < lossy.size();) {
        if (lossy.compare(i, kReplacement.size(), kReplacement) == 0) {
            // A run of replacements shrinks to one, so decoders that emit a different number of
            // them for the same bad bytes still give equal names.
            if (!std::string_view(out).ends_with(kReplacement)) out += kReplacement;
            i += kReplacement.size();
        } else {
            out += lossy[i++];
        }
    }
    return out;
}

bool same_file_name(std::string_view reported, std::string_view actual) {
    if (reported == actual) return true;
    // The loose comparison is kept for on-disk names that are not valid UTF-8; any other must
    // match byte for byte.
    return !valid_utf8(actual) && display_file_name(reported) == display_file_name(actual);
}

// For an mtime of 5999, reports of 5998 to 6000 match, and so does 5000; 4000 is too far off and
// 5500 is not a whole second.
bool same_modification_time(std::int64_t reported_ms, std::int64_t mtime_ms) {
    if (reported_ms >= mtime_ms - 1 && reported_ms <= mtime_ms + 1) return true;
    // Whole seconds, possibly rounded down once more by a clock conversion.
    return reported_ms % 1000 == 0 && reported_ms <= mtime_ms && mtime_ms - reported_ms <= 1000;
}

void SourceRegistry::record(const std::string& path) {
    const auto facts = regular_file_facts(path);
    if (!facts) return;
    Entry entry{path, base_name(path), facts->size, facts->mtime_ms};
    std::lock_guard lock(mu_);
    // Keeps one entry per path with the latest at the end, where find() starts.
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
    entries_.push_back(std::move(entry));
}

bool SourceRegistry::was_recorded(const SourceKey& key) const {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_)
        if (same_file_name(key.name, e.name) && e.size == key.size &&
            same_modification_time(key.last_modified_ms, e.mtime_ms))
            return true;
    return false;
}

std::optional<std::string> SourceRegistry::find(const SourceKey& key) const {
    std::vector<std::string> candidates;
    {
        std::lock_guard lock(mu_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (same_file_name(key.name, it->name) && it->size == key.size &&
                same_modification_time(key.last_modified_ms, it->mtime_ms))
                candidates.push_back(it->path);
        }
    }
    // The file is looked at again outside the lock: it may have changed since
    // the page loaded it, and a stat may be slow on a network folder.
    for (const auto& path : candidates) {
        const auto now = regular_file_facts(path);
        if (now && now->size == key.size && same_modification_time(key.last_modified_ms, now->mtime_ms)) return path;
    }
    return std::nullopt;
}

SourceKey source_key_of(const CommandArgs& source) {
    return SourceKey{source.text("name"), static_cast<std::uint64_t>(source.integer("size")),
                     source.integer("lastModified")};
}

Result<std::string> locate_source(const SourceRegistry& sources, const SourceKey& key) {
    if (auto path = sources.find(key)) return *path;
    // Reached only when no candidate still fits on disk, so a recorded key means the file has
    // since gone or changed.
    if (sources.was_recorded(key))
        return Error{ErrorCode::source_gone,
                     "kaynak dosya bulunamadı: " + quote(key.name) +
                         " (taşınmış, silinmiş ya da değiştirilmiş olabilir; videoyu yeniden açın)"};
    return Error{ErrorCode::source_unknown, "kaynak dosyanın yeri bilinmiyor: " + quote(key.name) +
                                                " (pencereye dosya seçilerek ya da bırakılarak açılmadı)"};
}

}  // namespace kv
