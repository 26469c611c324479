/*
 * Keeps the writes under way in a map from id to target and open temporary file, with a mutex held
 * around each use of the map. A write runs from begin through any number of appends to finish or
 * abort.
 */
#include "lib/bridge/file_writer.hpp"

#include <filesystem>

namespace kv {

Error write_not_started() { return Error{ErrorCode::not_found, "write was not started or has already ended"}; }

Status PendingWrites::begin(const std::string& id, const std::string& target) {
    const std::filesystem::path t(target);
    // For "/a/b.txt" this passes "/a" and "b.txt". It runs before the lock, so creating a file
    // does not hold up other writes.
    auto file = TemporaryFile::create(t.parent_path().string(), t.filename().string());
    std::lock_guard lock(mu_);
    // A reused id drops its earlier write, even when the new file could not be created; emplace
    // alone would keep the old entry.
    pending_.erase(id);
    if (!file) return file.failure();
    pending_.emplace(id, Pending{target, std::move(file.value())});
    return ok_status();
}

Status PendingWrites::append(const std::string& id, const char* data, std::size_t size) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return write_not_started();
    auto written = it->second.file.write(std::string_view(data, size));
    // A failed piece ends the whole write, so later pieces get write_not_started.
    if (!written) pending_.erase(it);
    return written;
}

Status PendingWrites::finish(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return write_not_started();
    auto placed = it->second.file.replace(it->second.target);
    // The entry goes whether or not the rename worked, so finish cannot be repeated.
    pending_.erase(it);
    return placed;
}

void PendingWrites::abort(const std::string& id) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
}

bool PendingWrites::active(const std::string& id) const {
    std::lock_guard lock(mu_);
    return pending_.count(id) != 0;
}

}  // namespace kv
