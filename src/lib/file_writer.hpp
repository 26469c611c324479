#pragma once
// Writes that arrive in pieces: the bytes go into a temporary file beside the
// target, which is renamed into place after the last piece. A write that fails
// half-way leaves nothing under the target's name.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "lib/result.hpp"

namespace kv {

class PendingWrites {
public:
    PendingWrites() = default;
    PendingWrites(const PendingWrites&) = delete;
    PendingWrites& operator=(const PendingWrites&) = delete;
    ~PendingWrites();  // removes every temporary file still open

    // Opens the temporary file for a new write to `target`.
    Status begin(const std::string& id, const std::string& target);
    Status append(const std::string& id, const char* data, std::size_t size);
    // Renames the temporary file over the target.
    Status finish(const std::string& id);
    void abort(const std::string& id);
    bool active(const std::string& id) const;

private:
    struct Pending {
        std::string target;
        std::string temp;
        int fd;
    };
    void drop(std::map<std::string, Pending>::iterator it, bool remove_temp);

    mutable std::mutex mu_;
    std::map<std::string, Pending> pending_;
};

}  // namespace kv
