/*
 * Joins and splits path strings, creates folder chains and turns a stat result into the
 * millisecond time a web page reports. The string helpers never touch the file system.
 * make_folders climbs by recursion towards a parent that exists or can be made, then creates the
 * missing levels on the way back down.
 */
#include "lib/base/paths.hpp"

#include <cerrno>

#include "lib/base/os_error.hpp"

namespace kv {
namespace {

// C++ division truncates toward zero, so an inexact quotient with mixed signs is lowered by one:
// -1 / 1000 gives 0, while this gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

std::string join_path(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    if (out.back() != '/') out += '/';
    return out.append(name);
}

std::string base_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status make_folders(const std::string& path) {
    if (path.empty() || mkdir(path.c_str(), 0777) == 0) return ok_status();
    if (errno == ENOENT) {
        std::string parent = path;
        while (!parent.empty() && parent.back() == '/') parent.pop_back();
        const std::size_t slash = parent.rfind('/');
        // "/a" has its slash at 0 and keeps it, giving "/"; "a/b" gives "a"; a bare "a" gives an
        // empty parent, which stops the recursion.
        parent = slash == std::string::npos ? std::string() : parent.substr(0, slash == 0 ? 1 : slash);
        if (!parent.empty() && parent != path) {
            if (auto made = make_folders(parent); !made) return made;
        }
        if (mkdir(path.c_str(), 0777) == 0) return ok_status();
    }
    // Saved before is_directory runs, because its stat call may overwrite errno.
    const int err = errno;
    if (is_directory(path)) return ok_status();
    return io_error(err);
}

std::int64_t modification_time_ms(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
           floor_div(static_cast<std::int64_t>(st.st_mtim.tv_nsec), 1'000'000);
}

}  // namespace kv
