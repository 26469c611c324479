#pragma once
// What a save that keeps the source's picture needs to know beyond MediaInfo:
// how the picture is coded, where its frames and key frames lie, what a
// decoded frame looks like, and which encoders ffmpeg has. Each comes from
// ffprobe's or ffmpeg's own output, read by a pure function here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/save/media_probe.hpp"
#include "lib/base/result.hpp"

namespace kv {

// Timestamps count ticks of num/den seconds.
struct TimeBase {
    std::int64_t num = 1;
    std::int64_t den = 1;
};

// The decoded picture's make-up, as a frame or the stream reports it. Empty
// texts stand for "not said".
struct PictureFormat {
    std::int64_t width = 0;  // coded, before any turn on display
    std::int64_t height = 0;
    std::string pixel_format;
    std::string aspect;  // sample aspect ratio, "1:1" when not said
    std::string color_range;
    std::string color_space;
    std::string color_transfer;
    std::string color_primaries;
};

struct VideoFacts {
    int index = -1;
    std::string codec;    // ffprobe's codec_name: "h264", "hevc", "vp9", …
    std::string profile;  // "High", "Main 10", …
    int level = 0;        // as the stream says it: 40 for H.264 4.0, 120 for HEVC 4.0
    std::string field_order;
    TimeBase time_base;
    PictureFormat picture;
};

struct AudioFacts {
    int index = -1;
    std::string codec;
    TimeBase time_base;
};

struct SourceFacts {
    std::string container;           // ffprobe's format_name: "mov,mp4,m4a,3gp,3g2,mj2"
    std::int64_t start_time_us = 0;  // the page's clock starts here (as ffmpeg's -ss counts)
    VideoFacts video;
    std::optional<AudioFacts> audio;
};

// From ffprobe's -show_format -show_streams JSON, for the streams `info` chose.
Result<SourceFacts> parse_source_facts(const std::string& probe_json, const MediaInfo& info);

struct Packet {
    int stream = -1;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    bool key = false;
};

// A stretch of the file, in seconds of its own timestamps, whose packets are
// to be listed.
struct TimeWindow {
    double from = 0;
    double to = 0;
};

// ffprobe's arguments listing the packets of every stream that lie in
// `windows` (each read from the key frame before its start).
std::vector<std::string> packet_probe_arguments(const std::string& path, const std::vector<TimeWindow>& windows);

// Packets without a timestamp are left out: nothing can be placed by them.
Result<std::vector<Packet>> parse_packets(const std::string& probe_json);

// ffprobe's arguments decoding the first frame of the video stream after each
// of `times` (seconds of the file's own timestamps).
std::vector<std::string> frame_probe_arguments(const std::string& path, int video_index,
                                               const std::vector<double>& times);

// One PictureFormat per decoded frame, in the order ffprobe gives them.
Result<std::vector<PictureFormat>> parse_frames(const std::string& probe_json);

// ffprobe's stream facts of a file the save wrote itself.
std::vector<std::string> piece_probe_arguments(const std::string& path);

// The encoders `ffmpeg -encoders` lists.
std::vector<std::string> encoder_list_arguments();
std::vector<std::string> parse_encoder_names(const std::string& listing);

}  // namespace kv
