#pragma once
// What ffprobe tells about a video, read from its JSON.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/process/jobs.hpp"

namespace kv {

struct MediaInfo {
    double duration = 0;     // seconds, the longest of container and streams
    double frame_time = 0;   // seconds per frame
    std::int64_t width = 0;  // as displayed, after any rotation
    std::int64_t height = 0;
    int video_stream = -1;
    std::optional<int> audio_stream;
};

// ffprobe's arguments (after the program's name) for `path`.
std::vector<std::string> probe_arguments(const std::string& path);

// MediaInfo from ffprobe's JSON for the file named `file_name`; errors are
// `source_unreadable` ones in the words the page shows.
Result<MediaInfo> parse_probe(const std::string& probe_json, const std::string& file_name);

// Runs `ffprobe` (a bare name is looked up through `path_value`) on `path`.
// It is stopped when `stop` is raised, and after `limit` (zero: no limit),
// since it reports nothing until it is done.
Result<MediaInfo> probe_media(const std::string& path, const std::string& ffprobe, const std::string& path_value,
                              const StopSignal* stop = nullptr, std::chrono::milliseconds limit = {});

}  // namespace kv
