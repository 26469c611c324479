#pragma once
// Where the frames shown along the timeline are kept between runs: one folder
// per video under "$XDG_CACHE_HOME/kavrinvideo" (by default
// "~/.cache/kavrinvideo"), named by a hash of the video's path, size and
// modification time, so that a changed file gets fresh frames. The whole
// cache is held under a bound; the folders used least recently go first.
//
// The page reads frames through the private scheme ("/__kare/<folder>/<file>");
// only a folder this process made or used for a loaded file is served, and in
// it only names of the two forms the frame commands write.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/base/environment.hpp"
#include "lib/base/result.hpp"

namespace kv {

// 256 MiB: at a few kilobytes a frame, tens of thousands of frames, which is
// hundreds of videos' worth of overviews with their zoomed-in frames.
inline constexpr std::uint64_t kFrameCacheBound = 256ull * 1024 * 1024;

// The prefix of the scheme path under which frames are served.
inline constexpr std::string_view kFramePrefix = "/__kare/";

// "$XDG_CACHE_HOME/kavrinvideo" when that names an absolute folder, else
// "$HOME/.cache/kavrinvideo"; empty when neither is known.
std::string frame_cache_root(const GetEnvFn& env = process_env);

// The folder name for a video: 16 hex digits of a hash of its path, size and
// modification time (nanoseconds).
std::string frame_folder_name(std::string_view path, std::uint64_t size, std::int64_t mtime_ns);

// A folder of the cache as a frame command uses it.
struct FrameFolder {
    std::string name;  // frame_folder_name
    std::string path;  // root/name
};

class FrameCache {
public:
    explicit FrameCache(std::string root, std::uint64_t bound = kFrameCacheBound)
        : root_(std::move(root)), bound_(bound) {}
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    // The folder for the video at `path`, made when missing and marked as just
    // used; from now on its frames may be served.
    Result<FrameFolder> folder_for(const std::string& path);

    // Removes the folders used least recently until the cache is within its
    // bound; `keep` (a folder name) stays whatever its age.
    void trim(const std::string& keep);

    // The file behind a scheme path's rest ("<folder>/<file>"), or nothing
    // when it is not one of ours: a folder not handed out by folder_for, or a
    // file name other than "k<digits>.jpg" or "e<digits>.jpg".
    std::optional<std::string> served_file(std::string_view rest) const;

    const std::string& root() const { return root_; }

private:
    const std::string root_;
    const std::uint64_t bound_;
    mutable std::mutex mu_;
    std::set<std::string> handed_out_;
};

// The scheme path of a frame in `folder`: "/__kare/<folder>/<file>".
std::string frame_url(const FrameFolder& folder, std::string_view file);

}  // namespace kv
