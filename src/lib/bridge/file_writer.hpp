#pragma once
// The page's file writes, which arrive in pieces: the bytes go into a
// temporary file beside the target (see output_files.hpp), which is renamed
// into place after the last piece. A write that fails half-way leaves nothing
// under the target's name.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "lib/base/output_files.hpp"
#include "lib/base/result.hpp"

namespace kv {

class PendingWrites {
public:
    PendingWrites() = default;
    PendingWrites(const PendingWrites&) = delete;
    PendingWrites& operator=(const PendingWrites&) = delete;
    ~PendingWrites() = default;  // every temporary file still open is removed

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
        TemporaryFile file;
    };

    mutable std::mutex mu_;
    std::map<std::string, Pending> pending_;
};

// The answer for a piece of a write that is not under way.
Error write_not_started();

}  // namespace kv
