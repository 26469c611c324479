#pragma once
// The files the page has loaded, by the only key the page knows them by.
//
// The page never sees a path: a file picked in the chooser or dropped on the
// window reaches it as a File with a name, a size and a last-modified time.
// The window layer records the path of every such file here; a command that
// works on "the page's current video" then asks for it by that key, so the
// page can name a file the user gave it but can never make the shell open
// any other path.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/commands/arguments.hpp"

namespace kv {

// What a page's File reports about a file: the only key it knows it by. A
// name that is not UTF-8 reaches the page as text with replacement
// characters (U+FFFD) in place of the bytes it cannot read, and comes back so.
struct SourceKey {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t last_modified_ms = 0;
};

class SourceRegistry {
public:
    SourceRegistry() = default;
    SourceRegistry(const SourceRegistry&) = delete;
    SourceRegistry& operator=(const SourceRegistry&) = delete;

    // Notes `path` with what a File made from it would report: its base name,
    // its size in bytes and its modification time in whole milliseconds since
    // the epoch. A path that cannot be read as a regular file is not noted; a
    // path noted again replaces its earlier entry.
    void record(const std::string& path);

    // The path of a recorded file whose name (see same_file_name), size and
    // modification time match the key, both as recorded and as the file
    // stands now: a file changed,
    // replaced or removed since it was loaded is not found. The most recently
    // recorded match wins.
    //
    // The time matches when it lies within 1 ms of the file's time in whole
    // milliseconds, or when it is a whole number of seconds at most one second
    // before it: web engines differ in how they round a file's time, and some
    // report whole seconds only.
    std::optional<std::string> find(const SourceKey& key) const;

    // Whether a file with this key was ever recorded, whatever became of it
    // since: tells "moved, changed or deleted" apart from "never seen here".
    bool was_recorded(const SourceKey& key) const;

private:
    struct Entry {
        std::string path;
        std::string name;
        std::uint64_t size = 0;
        std::int64_t mtime_ms = 0;
    };

    mutable std::mutex mu_;
    std::vector<Entry> entries_;  // oldest first
};

// The `source` argument ({name, size, lastModified}) of a command that names
// a file the page loaded, as its row has read it.
SourceKey source_key_of(const CommandArgs& source);

// The path of a file the page loaded, or why there is none: a file this window
// never saw (`source_unknown`: the page may still have the file itself), or
// one moved, changed or deleted since (`source_gone`).
Result<std::string> locate_source(const SourceRegistry& sources, const SourceKey& key);

// A file's name as the page shows it: every run of bytes that are not UTF-8
// as one U+FFFD.
std::string display_file_name(std::string_view name);

// True when `reported`, a name as the page has it, stands for the file name
// `actual`: the same bytes, or the same once each is shown as the page shows
// names (web engines differ in how many replacement characters they make of
// a run of bytes that are not UTF-8).
bool same_file_name(std::string_view reported, std::string_view actual);

// True when a File's `lastModified` of `reported_ms` stands for a file whose
// modification time is `mtime_ms` (whole milliseconds, rounded down).
bool same_modification_time(std::int64_t reported_ms, std::int64_t mtime_ms);

}  // namespace kv
