#pragma once
// Where the page may touch files, open paths and follow links.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/environment.hpp"
#include "lib/base/result.hpp"

namespace kv {

struct UserFolders {
    std::string home;
    std::string downloads;
    std::string desktop;
};

// HOME, and the Downloads and Desktop folders as the user's XDG settings name
// them (~/Downloads and ~/Desktop when none is set).
UserFolders user_folders(const GetEnvFn& env = process_env);

inline const char* kTraversalText = "cannot traverse directory, rewrite the path without the use of `../`";

// Joins a name to a base folder ("downloads", "desktop", "home", or none for an
// absolute name). A ".." step anywhere is refused before anything else.
Result<std::string> resolve_base_path(const UserFolders& folders, const std::string& base, const std::string& name);

// Makes the path absolute and follows symbolic links as far as the path exists.
std::string canonical_as_far_as_exists(const std::string& path);

// Copies share the paths picked since, so that a copy taken along by a
// worker can add to them from its thread.
class FileScope {
public:
    explicit FileScope(UserFolders folders) : folders_(std::move(folders)), picked_(std::make_shared<Picked>()) {}

    // A path the user picked in the open dialog: a file by itself, a folder with
    // everything below it, until the application ends. Any thread.
    void allow_picked(const std::string& path, bool is_directory);

    // The absolute path when it lies inside, else "forbidden path: " and the path.
    Result<std::string> check(const std::string& absolute_path) const;

    const UserFolders& folders() const { return folders_; }

private:
    struct Root {
        std::string path;
        bool recursive;
    };
    struct Picked {
        std::mutex mu;
        std::vector<Root> roots;
    };
    std::vector<Root> roots() const;

    UserFolders folders_;
    std::shared_ptr<Picked> picked_;
};

// Opening a path with its default application: nothing is admitted.
Status check_open_path(const std::string& path);
// Following a link: mailto:, tel:, http:// and https:// only.
Status check_open_link(const std::string& link);

}  // namespace kv
