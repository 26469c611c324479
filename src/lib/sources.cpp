/*
 * Remembers files by path, size and modification time, so that a path can be found again from a
 * name, a size and a time. record fills the list, was_recorded answers from it alone, and find
 * also checks the candidates on disk. The mutex guards the list and is not held during any stat.
 */
#include "lib/sources.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace kv {
namespace {

// Rounds down where C++ division rounds toward zero: -1500 by 1000 gives -2, not -1. `b` must not
// be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Trailing slashes come off first, so "/a/b/" gives "b"; "/" alone gives an empty name.
std::string base_name(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

struct FileFacts {
    std::uint64_t size;
    std::int64_t mtime_ms;
};

// stat follows links, so a link to a regular file counts; a folder or a missing file gives
// nothing.
std::optional<FileFacts> regular_file_facts(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                            floor_div(static_cast<std::int64_t>(st.st_mtim.tv_nsec), 1'000'000);
    return FileFacts{static_cast<std::uint64_t>(st.st_size), ms};
}

}  // namespace

// Allows 1 ms either way. A reported time of 5000 also matches a file time up to 6000, but 5001
// gets only the 1 ms.
bool same_modification_time(std::int64_t reported_ms, std::int64_t mtime_ms) {
    if (reported_ms >= mtime_ms - 1 && reported_ms <= mtime_ms + 1) return true;
    // Whole seconds, possibly rounded down once more by a clock conversion.
    return floor_div(reported_ms, 1000) * 1000 == reported_ms && reported_ms <= mtime_ms &&
           mtime_ms - reported_ms <= 1000;
}

void SourceRegistry::record(const std::string& path) {
    const auto facts = regular_file_facts(path);
    if (!facts) return;
    Entry entry{path, base_name(path), facts->size, facts->mtime_ms};
    std::lock_guard lock(mu_);
    // Recording a path again replaces its entry and moves it to the end, so a path is listed once
    // with its latest facts.
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
    entries_.push_back(std::move(entry));
}

bool SourceRegistry::was_recorded(const std::string& name, std::uint64_t size, std::int64_t last_modified_ms) const {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_)
        if (e.name == name && e.size == size && same_modification_time(last_modified_ms, e.mtime_ms)) return true;
    return false;
}

std::optional<std::string> SourceRegistry::find(const std::string& name, std::uint64_t size,
                                                std::int64_t last_modified_ms) const {
    std::vector<std::string> candidates;
    {
        std::lock_guard lock(mu_);
        // Walked from the end, so that among matching files the one recorded last is tried first.
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->name == name && it->size == size && same_modification_time(last_modified_ms, it->mtime_ms))
                candidates.push_back(it->path);
        }
    }
    // The file is looked at again outside the lock: it may have changed since
    // the page loaded it, and a stat may be slow on a network folder.
    for (const auto& path : candidates) {
        const auto now = regular_file_facts(path);
        if (now && now->size == size && same_modification_time(last_modified_ms, now->mtime_ms)) return path;
    }
    return std::nullopt;
}

}  // namespace kv
