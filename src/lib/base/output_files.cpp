#include "lib/base/output_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

#include "lib/base/os_error.hpp"
#include "lib/base/paths.hpp"

namespace kv {
namespace {

// What marks a part file as one of ours: a hidden name of our own.
constexpr std::string_view kPrefix = ".kv-";
constexpr std::string_view kSuffix = ".part";
// Enough of the target's name to tell what a part file was for.
constexpr std::size_t kStemMax = 48;
constexpr int kAttempts = 16;

std::string_view cut_stem(std::string_view stem) {
    if (stem.size() <= kStemMax) return stem;
    std::size_t end = kStemMax;
    while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;  // not inside a letter
    return stem.substr(0, end);
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// 0, or the error number; never opens a file that was already there. The new
// file is locked, and where the file system allows it is made unnamed,
// locked, and only then linked under `path`, so that no other instance's
// clean-up can ever find it unlocked.
int create_new(const std::string& path, UniqueFd& fd, mode_t mode = 0666) {
    UniqueFd unnamed(open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (unnamed) {
        flock(unnamed.get(), LOCK_EX | LOCK_NB);
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            fd = std::move(unnamed);
            return 0;
        }
        if (errno == EEXIST) return EEXIST;
        // No /proc, or links refused: the plain way below.
    }
    fd.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) return errno;
    flock(fd.get(), LOCK_EX | LOCK_NB);
    return 0;
}

bool lower_hex(std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool name_taken(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

Result<TemporaryFile> TemporaryFile::create(const std::string& dir, std::string_view stem, mode_t mode) {
    std::random_device random;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "-%08x", static_cast<unsigned>(random()));
        std::string base = join_path(dir, std::string(kPrefix) + std::string(cut_stem(stem)) + hex);
        std::string path = base + std::string(kSuffix);
        UniqueFd fd;
        const int e = create_new(path, fd, mode);
        if (e == 0) return TemporaryFile(std::move(base), std::move(path), std::move(fd));
        if (e != EEXIST) return io_error(e);
    }
    return io_error(EEXIST);
}

Result<TemporaryFile> TemporaryFile::sibling(std::string_view tag) const {
    std::string path = base_ + "." + std::string(tag) + std::string(kSuffix);
    UniqueFd fd;
    if (const int e = create_new(path, fd); e != 0) return io_error(e);
    return TemporaryFile(base_, std::move(path), std::move(fd));
}

TemporaryFile::TemporaryFile(std::string base, std::string path, UniqueFd fd)
    : base_(std::move(base)), path_(std::move(path)), fd_(std::move(fd)) {
    // A descriptor of our own for the lock: the write descriptor is closed
    // before ffmpeg writes the file by its path.
    lock_.reset(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : base_(std::move(other.base_)),
      path_(std::exchange(other.path_, std::string())),
      fd_(std::move(other.fd_)),
      lock_(std::move(other.lock_)) {}

TemporaryFile::~TemporaryFile() {
    fd_.reset();
    if (!path_.empty()) unlink(path_.c_str());
    lock_.reset();  // only once the name is gone
}

void TemporaryFile::keep() {
    path_.clear();
    lock_.reset();
}

Status TemporaryFile::write(std::string_view bytes) {
    if (!fd_) return io_error(EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_error(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
}

Status TemporaryFile::close() {
    if (fd_ && ::close(fd_.release()) != 0) return io_error(errno);
    return ok_status();
}

Status TemporaryFile::replace(const std::string& target) {
    if (auto closed = close(); !closed) return closed;
    if (rename(path_.c_str(), target.c_str()) != 0) return io_error(errno);
    keep();
    return ok_status();
}

Result<std::optional<std::string>> TemporaryFile::place_under_free_name(const std::string& dir, const std::string& name,
                                                                        int max_number) {
    if (auto closed = close(); !closed) return closed.failure();
    for (int n = 0; n <= max_number; ++n) {
        const std::string candidate = n == 0 ? name : numbered_name(name, n);
        const int e = move_without_replacing(path_, join_path(dir, candidate));
        if (e == EEXIST) continue;
        if (e != 0) return io_error(e);
        keep();
        return std::optional<std::string>(candidate);
    }
    return std::optional<std::string>();
}

bool is_temporary_name(std::string_view name) {
    constexpr std::size_t kHex = 8;
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
    name.remove_suffix(kSuffix.size());
    // ".kv-<stem>-<hex>" or ".kv-<stem>-<hex>.<tag>"; the stem itself may
    // hold dashes and dots, and is never empty.
    for (std::size_t dash = name.find('-', kPrefix.size() + 1); dash != std::string_view::npos;
         dash = name.find('-', dash + 1)) {
        const std::size_t end = dash + 1 + kHex;
        if (end > name.size() || !lower_hex(name.substr(dash + 1, kHex))) continue;
        if (end == name.size() || (name[end] == '.' && end + 1 < name.size())) return true;
    }
    return false;
}

std::size_t remove_abandoned_temporaries(const std::string& dir, std::chrono::seconds min_age) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
    if (!listing) return 0;
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    const int dir_fd = dirfd(listing.get());
    while (const dirent* entry = readdir(listing.get())) {
        if (!is_temporary_name(entry->d_name)) continue;
        UniqueFd file(openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held, named;
        if (!file || fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(held.st_mtim.tv_sec) +
                                                                   std::chrono::nanoseconds(held.st_mtim.tv_nsec));
        if (now - written < min_age) continue;
        // Held by a running instance (or a file system without locks): left alone.
        if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino ||
            named.st_dev != held.st_dev)
            continue;
        if (unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

int move_without_replacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return e;
    // A file system that cannot refuse a rename over a file: a new hard link
    // fails on a taken name instead.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    e = errno;
    if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS) return e;
    // Nor hard links (FAT and its kin): claim the name with an exclusive
    // create, then rename over our own claim.
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    if (rename(from.c_str(), to.c_str()) == 0) return 0;
    e = errno;
    unlink(to.c_str());
    return e;
}

std::string numbered_name(const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string base = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    return base + " (" + std::to_string(n) + ")" + extension;
}

std::optional<std::string> first_free_name(const std::string& dir, const std::string& name, int max_number) {
    for (int n = 0; n <= max_number; ++n) {
        const std::string candidate = n == 0 ? name : numbered_name(name, n);
        if (!name_taken(join_path(dir, candidate))) return candidate;
    }
    return std::nullopt;
}

}  // namespace kv
