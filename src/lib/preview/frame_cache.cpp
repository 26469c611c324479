/*
 * Maps each video to a cache folder named by a hash, keeps the folders' total size under a bound
 * and turns request paths back into file paths. folder_for() makes the folder, refreshes its time
 * and records its name; served_file() answers only for recorded names, and trim() reads those
 * times to decide what goes first. The mutex guards just the set of recorded names.
 */
#include "lib/preview/frame_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "lib/base/os_error.hpp"
#include "lib/base/paths.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Exactly the form frame_folder_name() writes, lowercase included. It limits both what trim() may
// delete and what served_file() may return.
bool is_hex_name(std::string_view name) {
    return name.size() == 16 && std::all_of(name.begin(), name.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "k1234.jpg" (a key frame of the overview) or "e1234.jpg" (a frame at an
// exact time): what the frame commands write, and nothing else.
bool is_frame_name(std::string_view name) {
    if (name.size() < 6 || (name[0] != 'k' && name[0] != 'e') || !name.ends_with(".jpg")) return false;
    // Drops the first letter and the four bytes of ".jpg": "k1234.jpg" has 9 bytes, so 4 digits
    // remain.
    const std::string_view digits = name.substr(1, name.size() - 5);
    return !digits.empty() && digits.size() <= 12 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct FolderUse {
    fs::path path;
    std::string name;
    fs::file_time_type used;
    std::uint64_t bytes = 0;
};

// Adds up the files directly inside each folder. A root that can't be read gives an empty list,
// and a file whose size can't be read counts as nothing.
std::vector<FolderUse> folders_in(const std::string& root) {
    std::vector<FolderUse> found;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Kept apart from ec, which ends the whole scan: trouble with one entry must not hide the
        // others.
        std::error_code kind;
        if (!is_hex_name(name) || !it->is_directory(kind)) continue;
        FolderUse use{it->path(), name, fs::last_write_time(it->path(), kind), 0};
        std::error_code inner;
        for (fs::directory_iterator f(it->path(), inner), fend; !inner && f != fend; f.increment(inner)) {
            std::error_code size_ec;
            const auto size = f->file_size(size_ec);
            if (!size_ec) use.bytes += size;
        }
        found.push_back(std::move(use));
    }
    return found;
}

}  // namespace

std::string frame_cache_root(const GetEnvFn& env) {
    const std::string cache = env("XDG_CACHE_HOME").value_or("");
    // A relative XDG_CACHE_HOME is ignored, as the XDG specification asks. When HOME is no help
    // either, the empty result makes folder_for() fail and trim() do nothing.
    if (!cache.empty() && cache.front() == '/') return join_path(cache, "kavrinvideo");
    const std::string home = env("HOME").value_or("");
    if (home.empty() || home.front() != '/') return {};
    return join_path(home, ".cache/kavrinvideo");
}

std::string frame_folder_name(std::string_view path, std::uint64_t size, std::int64_t mtime_ns) {
    // FNV-1a: the name only has to tell files apart, not resist anyone.
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::string_view bytes) {
        // Unsigned, because a signed char above 127 would be sign-extended and flip the upper bits
        // of the hash too.
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
    };
    mix(path);
    // The length is given because a bare "\0" would make an empty view. The separators keep fields
    // apart: without the colon, size 1 with time 23 would mix the same bytes as size 12 with time
    // 3.
    mix(std::string_view("\0", 1));
    mix(std::to_string(size));
    mix(":");
    mix(std::to_string(mtime_ns));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(16, '0');
    // Fills from the lowest four bits backwards, so leading zeros stay and the name has the 16
    // digits is_hex_name() demands.
    for (int i = 15; i >= 0; --i, h >>= 4) name[static_cast<std::size_t>(i)] = kHex[h & 0xf];
    return name;
}

Result<FrameFolder> FrameCache::folder_for(const std::string& path) {
    if (root_.empty()) return Error{ErrorCode::environment, "önbellek klasörü bilinmiyor (HOME yok)"};
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return io_error(errno);
    const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    FrameFolder folder;
    folder.name = frame_folder_name(path, static_cast<std::uint64_t>(st.st_size), mtime_ns);
    folder.path = join_path(root_, folder.name);
    if (auto made = make_folders(folder.path); !made)
        return made.failure().prefixed("önbellek klasörü oluşturulamadı: ");
    // Its time says when it was last used: trim() removes the oldest first.
    ::utimensat(AT_FDCWD, folder.path.c_str(), nullptr, 0);
    // Taken only now, so the file system work above doesn't hold up served_file().
    std::lock_guard lock(mu_);
    handed_out_.insert(folder.name);
    return folder;
}

void FrameCache::trim(const std::string& keep) {
    if (root_.empty()) return;
    auto folders = folders_in(root_);
    std::uint64_t total = 0;
    for (const auto& f : folders) total += f.bytes;
    if (total <= bound_) return;
    // Oldest first. With a bound of 256 and folders of 100, 120 and 90 the total is 310; removing
    // the first leaves 210 and the loop stops.
    std::sort(folders.begin(), folders.end(), [](const FolderUse& a, const FolderUse& b) { return a.used < b.used; });
    for (const auto& f : folders) {
        if (total <= bound_) break;
        // The caller has just been given frames from this folder. If it alone exceeds the bound,
        // the cache stays above it.
        if (f.name == keep) continue;
        std::error_code ec;
        fs::remove_all(f.path, ec);
        // Only a removal that worked counts; min() keeps the unsigned total from wrapping below
        // zero.
        if (!ec) total -= std::min(total, f.bytes);
    }
}

std::optional<std::string> FrameCache::served_file(std::string_view rest) const {
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string folder(rest.substr(0, slash));
    const std::string_view file = rest.substr(slash + 1);
    // Both parts must match in full, so a second slash or a ".." is refused before a path is
    // built.
    if (!is_hex_name(folder) || !is_frame_name(file)) return std::nullopt;
    {
        std::lock_guard lock(mu_);
        if (!handed_out_.contains(folder)) return std::nullopt;
    }
    // Whether the file exists isn't checked here.
    return join_path(join_path(root_, folder), file);
}

std::string frame_url(const FrameFolder& folder, std::string_view file) {
    // The prefix ends in a slash already; what follows it is the form served_file() takes apart.
    return std::string(kFramePrefix) + folder.name + "/" + std::string(file);
}

}  // namespace kv
