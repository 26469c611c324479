/*
 * Decides which files and links a request may touch. user_folders finds the home, Downloads and
 * Desktop from the environment, and resolve_base_path joins a name to one of them without granting
 * anything. FileScope::check does the granting: it resolves links in a path and compares it with
 * the roots, made of those folders and the dialog's picks. The picks sit behind a mutex, while the
 * folders are resolved anew on each check.
 */
#include "lib/bridge/scope.hpp"

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv {
namespace fs = std::filesystem;

namespace {

// Reads one XDG_*_DIR entry of user-dirs.dirs; "$HOME/x" or an absolute path.
std::optional<std::string> xdg_user_dir(const std::string& config_home, const std::string& home,
                                        const std::string& key) {
    // A missing file simply yields no lines, and the caller falls back to its default folder.
    std::ifstream in(config_home + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        // The key must start the line, so a commented-out entry does not count; the first match
        // decides and later ones are not read.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string v = line.substr(key.size() + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // With home "/home/a", the entry "$HOME/x" becomes "/home/a/x".
        if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
        if (v.empty() || v.front() != '/') return std::nullopt;
        // A folder set to home itself means "not set" in this format.
        auto trimmed = [](std::string p) {
            p = fs::path(p).lexically_normal().string();
            while (p.size() > 1 && p.back() == '/') p.pop_back();
            return p;
        };
        // "$HOME/" trims to the home itself, so Downloads becomes the default folder below the
        // home rather than the whole home.
        if (trimmed(v) == trimmed(home)) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

// Looks at whole parts: "a/../b" has a parent step, "a..b" has none.
bool has_parent_step(const fs::path& p) {
    for (const auto& part : p)
        if (part == "..") return true;
    return false;
}

// Is `path` equal to or below `root`; the parts below must not start with a dot.
bool inside(const fs::path& path, const fs::path& root, bool recursive) {
    auto pi = path.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // trailing separator
        // Comparing part by part keeps "/home/ab" out of the root "/home/a", which a plain text
        // prefix would let in.
        if (pi == path.end() || *pi != *ri) return false;
    }
    // The root itself matches, even when it is not recursive or its own name starts with a dot.
    if (pi == path.end()) return true;
    // A root that is not recursive covers that one path, such as a single picked file.
    if (!recursive) return false;
    // Only the parts below the root are tested for dots: under "/home/a", "x/.y" is refused, but a
    // picked "/home/a/.x" still covers its file "f".
    for (; pi != path.end(); ++pi) {
        const std::string name = pi->string();
        if (name.empty()) continue;
        if (name.front() == '.') return false;
    }
    return true;
}

// Also true for an empty string, since no character other than a slash is found in it.
bool names_root(const std::string& path) { return path.find_first_not_of('/') == std::string::npos; }

// HOME when it names a folder of its own: unset, empty, relative or the root
// itself names none, and then there is no home to grant.
std::string home_of(const GetEnvFn& env) {
    const std::string home = env("HOME").value_or("");
    if (home.empty() || home.front() != '/' || home.find('\0') != std::string::npos) return {};
    // Normalizing first catches spellings such as "/.." and "/./", which also mean the root.
    if (names_root(fs::path(home).lexically_normal().string())) return {};
    return home;
}

}  // namespace

UserFolders user_folders(const GetEnvFn& env) {
    UserFolders f;
    f.home = home_of(env);
    // Downloads and Desktop are folders of the home; without one there are none.
    if (f.home.empty()) return f;
    std::string config = env("XDG_CONFIG_HOME").value_or("");
    // A relative setting is ignored like an unset one, so the lookup does not depend on the
    // current directory.
    if (config.empty() || config.front() != '/') config = f.home + "/.config";
    f.downloads = xdg_user_dir(config, f.home, "XDG_DOWNLOAD_DIR").value_or(f.home + "/Downloads");
    f.desktop = xdg_user_dir(config, f.home, "XDG_DESKTOP_DIR").value_or(f.home + "/Desktop");
    return f;
}

Result<std::string> resolve_base_path(const UserFolders& folders, const std::string& base, const std::string& name) {
    const fs::path rel(name);
    // This must come before the normalizing at the end, which would fold the ".." away unseen.
    if (has_parent_step(rel)) return Error{ErrorCode::not_allowed, kTraversalText};
    fs::path root;
    const char* label = nullptr;
    if (base == "downloads") {
        root = folders.downloads;
        label = "Downloads";
    } else if (base == "desktop") {
        root = folders.desktop;
        label = "Desktop";
    } else if (base == "home") {
        root = folders.home;
        label = "ev";
    } else if (base.empty()) {
        if (!rel.is_absolute())
            return Error{ErrorCode::invalid_argument, "path must be absolute when no base folder is given: " + name};
    } else
        return Error{ErrorCode::invalid_argument, "unknown base folder: " + base};
    // `label` is null only for an empty base, whose path is already known to be absolute. Without
    // this test an unknown folder would leave a bare relative name as the result.
    if (label && (root.empty() || names_root(root.string())))
        return Error{ErrorCode::environment, std::string(label) + " klasörü bilinmiyor (HOME ayarlı değil)"};
    // An absolute `name` replaces the root when joined, so the result is not bound to the base
    // folder; the file scope judges it.
    fs::path joined = root.empty() ? rel : root / rel;
    return joined.lexically_normal().string();
}

// Lets a file that does not exist yet be compared with the roots. If "/a" links to "/d" and holds
// no "b", then "/a/b/n.txt" gives "/d/b/n.txt".
std::string canonical_as_far_as_exists(const std::string& path) {
    fs::path p = fs::absolute(fs::path(path)).lexically_normal();
    // Find the longest prefix that exists, resolve it, and put the rest back.
    fs::path existing = p;
    fs::path rest;
    std::error_code ec;
    while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
        // Joining onto an empty `rest` leaves a trailing slash ("n.txt/"), which is taken off at
        // the end.
        rest = existing.filename() / rest;
        if (existing == existing.parent_path()) break;
        existing = existing.parent_path();
    }
    fs::path resolved = fs::canonical(existing, ec);
    if (ec) resolved = existing;
    fs::path out = rest.empty() ? resolved : resolved / rest;
    std::string s = out.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

void FileScope::allow_picked(const std::string& path, bool is_directory) {
    // Resolved before the lock is taken, so slow disk access does not hold up other users of the
    // picks.
    Root root{canonical_as_far_as_exists(path), is_directory};
    std::lock_guard lock(picked_->mu);
    picked_->roots.push_back(std::move(root));
}

std::vector<FileScope::Root> FileScope::roots() const {
    std::vector<Root> r;
    // A folder that is not known, or that resolves to the root of the file
    // system, grants nothing: the scope fails closed.
    for (const std::string* folder : {&folders_.downloads, &folders_.desktop, &folders_.home}) {
        if (folder->empty() || folder->front() != '/') continue;
        std::string resolved = canonical_as_far_as_exists(*folder);
        // Tested after resolving, so a home that is a link to "/" is dropped as well.
        if (!names_root(resolved)) r.push_back({std::move(resolved), true});
    }
    std::lock_guard lock(picked_->mu);
    r.insert(r.end(), picked_->roots.begin(), picked_->roots.end());
    return r;
}

Result<std::string> FileScope::check(const std::string& absolute_path) const {
    // Refused on the raw text: if "l" is a link, "/a/l/../x" need not be the "/a/x" that
    // normalizing makes of it.
    if (has_parent_step(fs::path(absolute_path))) return Error{ErrorCode::not_allowed, kTraversalText};
    // The resolved form serves only for the comparison; a granted path is returned as it was
    // given.
    const fs::path resolved(canonical_as_far_as_exists(absolute_path));
    for (const Root& root : roots())
        if (inside(resolved, fs::path(root.path), root.recursive)) return absolute_path;
    return Error{ErrorCode::not_allowed, "forbidden path: " + absolute_path};
}

// Refuses every path, so a grant with the OpenPath scope opens nothing through this check.
Status check_open_path(const std::string& path) {
    return Error{ErrorCode::not_allowed, "Not allowed to open path " + path};
}

Status check_open_link(const std::string& link) {
    for (const char* prefix : {"mailto:", "tel:", "http://", "https://"})
        if (link.rfind(prefix, 0) == 0) return ok_status();
    return Error{ErrorCode::not_allowed, "Not allowed to open url " + link};
}

}  // namespace kv
