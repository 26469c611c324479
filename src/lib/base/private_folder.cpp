/*
 * Makes a uniquely named folder, writes new files into it and deletes the whole tree when the
 * owning object ends. An empty path_ marks an object that owns nothing, so after a move exactly
 * one destructor does the removal.
 */
#include "lib/base/private_folder.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "lib/base/os_error.hpp"
#include "lib/base/paths.hpp"
#include "lib/base/unique_fd.hpp"

namespace kv {

Result<PrivateFolder> PrivateFolder::create(const std::string& parent, std::string_view prefix) {
    std::string pattern = join_path(parent, std::string(prefix) + "XXXXXX");
    // mkdtemp replaces the six X characters in this buffer, so `pattern` holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) return io_error(errno);
    return PrivateFolder(std::move(pattern));
}

// A moved-from string need not be empty, so exchange empties it explicitly.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Result<std::string> PrivateFolder::write_file(std::string_view name, std::string_view bytes) const {
    const std::string path = join_path(path_, name);
    // O_EXCL makes a name that already exists fail with EEXIST instead of being overwritten.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return io_error(errno);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_error(errno);
        // write may take fewer bytes than offered, so the loop continues with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd.release()) != 0) return io_error(errno);
    return path;
}

}  // namespace kv
