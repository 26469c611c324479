#pragma once
// A temporary folder of a job's own: made fresh under a given parent with
// mkdtemp(3) (so only this user may enter it, and no one else's file can sit
// there first), and removed with everything in it when the job is done.
#include <string>
#include <string_view>

#include "lib/base/result.hpp"

namespace kv {

class PrivateFolder {
public:
    // "<parent>/<prefix>XXXXXX"; the error is the system's.
    static Result<PrivateFolder> create(const std::string& parent, std::string_view prefix);

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const std::string& path() const { return path_; }

    // Writes `bytes` into a new file `name` here, readable by this user only.
    Result<std::string> write_file(std::string_view name, std::string_view bytes) const;

private:
    explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace kv
