#pragma once
// Paths and the facts the shell reads about files.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.hpp"

namespace kv {

// `name` under `dir`, with exactly one slash between them.
std::string join_path(std::string_view dir, std::string_view name);

// The last part of a path, trailing slashes aside: "/a/b.mp4" gives "b.mp4".
std::string base_name(std::string_view path);

// Creates `path` and every missing parent with the mode the user's mask
// allows; a folder that is already there is fine. The error is the system's.
Status make_folders(const std::string& path);

bool is_directory(const std::string& path);

// A file's modification time as a web page's File reports it: whole
// milliseconds since the epoch, rounded down.
std::int64_t modification_time_ms(const struct stat& st);

}  // namespace kv
