/*
 * Collects each write under an id in a hidden temporary file beside its target and renames it into
 * place at the end. The calls go begin, any number of appends, then finish or abort; a failed
 * append or finish also ends the write and removes its file. One mutex guards the map and is held
 * during the disk work, so writes under different ids wait for each other.
 */
#include "lib/file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "lib/child_process.hpp"

namespace kv {

PendingWrites::~PendingWrites() {
    std::lock_guard lock(mu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Taken before drop erases the entry, which invalidates `it`.
        auto next = std::next(it);
        drop(it, true);
        it = next;
    }
}

// The caller must hold `mu_`, and `it` is invalid afterwards.
void PendingWrites::drop(std::map<std::string, Pending>::iterator it, bool remove_temp) {
    if (it->second.fd >= 0) ::close(it->second.fd);
    if (remove_temp) ::unlink(it->second.temp.c_str());
    pending_.erase(it);
}

Status PendingWrites::begin(const std::string& id, const std::string& target) {
    std::lock_guard lock(mu_);
    // Beginning again under an active id discards what the earlier write had collected.
    if (auto it = pending_.find(id); it != pending_.end()) drop(it, true);
    const std::filesystem::path t(target);
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".part-%08x", static_cast<unsigned>(rd()));
        const std::string temp = (t.parent_path() / ("." + t.filename().string() + suffix)).string();
        // O_EXCL refuses a name that exists, so no other file is overwritten; a clash draws a new
        // suffix, up to 16 times. For "a.mp4" a name looks like ".a.mp4.part-0000002a".
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            pending_[id] = Pending{target, temp, fd};
            return ok_status();
        }
        if (errno != EEXIST) return Error{os_error_text(errno)};
    }
    return Error{os_error_text(EEXIST)};
}

Status PendingWrites::append(const std::string& id, const char* data, std::size_t size) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return Error{"write was not started or has already ended"};
    while (size > 0) {
        ssize_t n = ::write(it->second.fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because the close and unlink in drop can change errno.
            int err = errno;
            drop(it, true);
            return Error{os_error_text(err)};
        }
        // A write may take only part of the data: if 4 of 10 bytes went out, the next round sends
        // the remaining 6.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ok_status();
}

Status PendingWrites::finish(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return Error{"write was not started or has already ended"};
    int fd = it->second.fd;
    // Marks the descriptor as gone, so that drop does not close it a second time when an error
    // follows.
    it->second.fd = -1;
    if (::close(fd) != 0) {
        int err = errno;
        drop(it, true);
        return Error{os_error_text(err)};
    }
    // Replaces an existing target in one step; both names are in the same folder, as rename cannot
    // cross file systems.
    if (::rename(it->second.temp.c_str(), it->second.target.c_str()) != 0) {
        int err = errno;
        drop(it, true);
        return Error{os_error_text(err)};
    }
    // The temporary name no longer exists after the rename, so only the entry is removed.
    drop(it, false);
    return ok_status();
}

void PendingWrites::abort(const std::string& id) {
    std::lock_guard lock(mu_);
    if (auto it = pending_.find(id); it != pending_.end()) drop(it, true);
}

bool PendingWrites::active(const std::string& id) const {
    std::lock_guard lock(mu_);
    return pending_.count(id) != 0;
}

}  // namespace kv
