/*
 * Writes output under a temporary dot-name and renames it once the bytes are down, so a failed
 * write leaves the final name alone. A TemporaryFile owns a descriptor and a path: create() or
 * sibling() opens it, write() fills it, and replace() or place_under_free_name() closes and then
 * moves it. Until such a move succeeds, the destructor removes the file.
 */
#include "lib/output_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "lib/os_error.hpp"
#include "lib/paths.hpp"

namespace kv {
namespace {

// Leaves room in a file name of at most 255 bytes for the rest of the scheme.
constexpr std::size_t kStemMax = 200;
constexpr int kAttempts = 16;

// Cuts by bytes but keeps UTF-8 letters whole: if a two-byte letter sits at bytes 199 and 200,
// byte 200 is a continuation byte, so the cut moves back to 199.
std::string_view cut_stem(std::string_view stem) {
    if (stem.size() <= kStemMax) return stem;
    std::size_t end = kStemMax;
    while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;  // not inside a letter
    return stem.substr(0, end);
}

// 0, or the error number; never opens a file that was already there.
int create_new(const std::string& path, UniqueFd& fd) {
    fd.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return fd ? 0 : errno;
}

bool name_taken(const std::string& path) {
    struct stat st;
    // lstat rather than stat, so a symbolic link that points nowhere still counts as a taken name.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

Result<TemporaryFile> TemporaryFile::create(const std::string& dir, std::string_view stem) {
    std::random_device random;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "-%08x", static_cast<unsigned>(random()));
        // At most 1 + 200 + 9 bytes, and 5 more for ".part": 215 of 255, which leaves a sibling 40
        // for its dot and tag.
        std::string base = join_path(dir, "." + std::string(cut_stem(stem)) + hex);
        std::string path = base + ".part";
        UniqueFd fd;
        const int e = create_new(path, fd);
        if (e == 0) return TemporaryFile(std::move(base), std::move(path), std::move(fd));
        // Only a name clash is worth another random number; a full disk or a missing folder would
        // fail the same way again.
        if (e != EEXIST) return io_error(e);
    }
    return io_error(EEXIST);
}

// Shares the random base, so there is no retry: asking for the same tag again while its file
// exists fails with EEXIST.
Result<TemporaryFile> TemporaryFile::sibling(std::string_view tag) const {
    std::string path = base_ + "." + std::string(tag) + ".part";
    UniqueFd fd;
    if (const int e = create_new(path, fd); e != 0) return io_error(e);
    return TemporaryFile(base_, std::move(path), std::move(fd));
}

// The exchange guarantees an empty path in the moved-from object; a plain string move doesn't
// promise that, and its destructor could then unlink the new owner's file.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : base_(std::move(other.base_)), path_(std::exchange(other.path_, std::string())), fd_(std::move(other.fd_)) {}

TemporaryFile::~TemporaryFile() {
    fd_.reset();
    if (!path_.empty()) unlink(path_.c_str());
}

Status TemporaryFile::write(std::string_view bytes) {
    if (!fd_) return io_error(EBADF);
    while (!bytes.empty()) {
        // A write may take fewer bytes than asked, so the loop goes on with the rest; a signal
        // before any byte was written just repeats the call.
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_error(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
}

Status TemporaryFile::close() {
    // release() comes first, so a descriptor whose close failed isn't closed again by the
    // destructor. A second call finds none and succeeds.
    if (fd_ && ::close(fd_.release()) != 0) return io_error(errno);
    return ok_status();
}

Status TemporaryFile::replace(const std::string& target) {
    // Some write errors surface only at close, so it has to succeed before the target is touched.
    if (auto closed = close(); !closed) return closed;
    if (rename(path_.c_str(), target.c_str()) != 0) return io_error(errno);
    keep();
    return ok_status();
}

// Tries max_number + 1 names: with "a.mp4" and 2, these are "a.mp4", "a (1).mp4" and "a (2).mp4".
// An empty optional means all were taken, and the file keeps its temporary name.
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

int move_without_replacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    // These errors mean the flag isn't supported here; others, EEXIST among them, are the real
    // answer.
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
    // Saved before unlink, which may overwrite errno; the unlink takes back the empty claim.
    e = errno;
    unlink(to.c_str());
    return e;
}

std::string numbered_name(const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".notes" becomes ".notes (1)", while
    // "a.tar.gz" becomes "a.tar (1).gz".
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string base = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    return base + " (" + std::to_string(n) + ")" + extension;
}

// Only reports a name and reserves nothing, so another process may take it before it is used.
std::optional<std::string> first_free_name(const std::string& dir, const std::string& name, int max_number) {
    for (int n = 0; n <= max_number; ++n) {
        const std::string candidate = n == 0 ? name : numbered_name(name, n);
        if (!name_taken(join_path(dir, candidate))) return candidate;
    }
    return std::nullopt;
}

}  // namespace kv
