#pragma once
// Files that appear whole or not at all. Everything the shell writes for the
// user (a page's download, a save, the installed script) is first written
// into a hidden temporary file beside its target, in the same folder so that
// putting it in place is a rename, and the temporary file is removed on every
// path that does not put it in place.
//
// One naming scheme for all of them: ".kv-<stem>-<8 hex digits>.part", and
// for the files that belong with one (the parts of a save in batches)
// ".kv-<stem>-<8 hex digits>.<tag>.part": hidden, and plainly ours. The stem
// is cut short, so a part name is never what makes a name too long.
//
// Each holds an exclusive flock(2) on its file for as long as it lives, taken
// before the file can be seen under its name where the file system allows:
// the files a crashed run left behind are removed at a later start, and the
// lock tells them from the ones another running instance is still writing.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.hpp"
#include "lib/base/unique_fd.hpp"

namespace kv {

class TemporaryFile {
public:
    // A new file in `dir`, open for writing, with permissions 0666 through
    // the user's mask as any saved file gets (or `mode`, for a file that only
    // its user may read). The error is the system's.
    static Result<TemporaryFile> create(const std::string& dir, std::string_view stem, mode_t mode = 0666);

    // A new file that belongs with this one, removed with it unless kept.
    Result<TemporaryFile> sibling(std::string_view tag) const;

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const std::string& path() const { return path_; }

    Status write(std::string_view bytes);
    // Closes our descriptor; a program that writes the file by its path does
    // not need it, and a failed close is a failed write.
    Status close();
    // Puts the file in place under `target`, replacing what is there.
    Status replace(const std::string& target);
    // Puts the file in place under the first of `name`, "base (1).ext" …
    // "base (max_number).ext" that is free in `dir`, never replacing
    // anything: the name taken, or nothing when every one is taken. The
    // error is the system's.
    Result<std::optional<std::string>> place_under_free_name(const std::string& dir, const std::string& name,
                                                             int max_number);
    // Leaves the file where it is when this object ends, unlocked.
    void keep();

private:
    TemporaryFile(std::string base, std::string path, UniqueFd fd);

    std::string base_;  // ".../.<stem>-<hex>", what siblings are named from
    std::string path_;
    UniqueFd fd_;
    UniqueFd lock_;  // holds the lock on after close()
};

// Moves `from` to `to` unless something exists under `to`, in one step where
// the file system allows. 0, EEXIST when `to` is taken, or the error number.
int move_without_replacing(const std::string& from, const std::string& to);

// Whether `name` is one of the scheme's above.
bool is_temporary_name(std::string_view name);

// Part files younger than this are left alone whatever else holds: a file
// system without locks, or a file whose writer has not locked it yet.
inline constexpr std::chrono::seconds kAbandonedAfter{3600};

// Removes from `dir` the scheme's files that nobody holds locked and that
// were last written `min_age` ago or longer: what runs that ended without
// tidying up (a crash, a power cut) left behind. Answers how many went.
std::size_t remove_abandoned_temporaries(const std::string& dir, std::chrono::seconds min_age = kAbandonedAfter);

// "base (n).ext": the number goes before the last dot, and a dot in first
// place does not count as one.
std::string numbered_name(const std::string& name, int n);

// The first of `name`, "base (1).ext" … "base (max_number).ext" under which
// nothing exists in `dir` (a dangling link counts as something).
std::optional<std::string> first_free_name(const std::string& dir, const std::string& name, int max_number);

}  // namespace kv
