#include "lib/save/ffmpeg_args.hpp"

#include <cmath>

#include "lib/base/text.hpp"

namespace kv {
namespace {

// Quiet, with machine-readable progress on standard output.
std::vector<std::string> common_start() {
    return {"-nostdin", "-hide_banner", "-nostats", "-v", "error", "-progress", "pipe:1"};
}

}  // namespace

std::vector<std::string> encode_arguments(const ExportArgs& a, const MediaInfo& info, const std::string& source,
                                          const std::string& output, const ExportSettings& settings,
                                          EncodeTarget target) {
    const bool with_audio = a.audio && info.audio_stream.has_value();
    std::vector<std::string> args = common_start();
    // One input per segment, each sought on its own: ffmpeg decodes from the
    // key frame before the in point and drops what lies outside [in, out), so
    // every cut is frame-accurate and only the parts asked for are decoded.
    for (const auto& s : a.segments) {
        args.insert(args.end(), {"-ss", decimal(s.in, 6), "-to", decimal(s.out, 6), "-i", "file:" + source});
    }
    // Each segment starts its own clock at zero, so the joins leave no gap and
    // no frame is repeated or dropped to fill one; the picture can then move
    // at most one frame against the sound. Source frames pass through as they
    // are timed (-fps_mode passthrough), variable frame rates included.
    std::string graph;
    std::string joined_inputs;
    for (std::size_t k = 0; k < a.segments.size(); ++k) {
        const std::string n = std::to_string(k);
        graph += "[" + n + ":" + std::to_string(info.video_stream) + "]setpts=PTS-STARTPTS[v" + n + "];";
        joined_inputs += "[v" + n + "]";
        if (with_audio) {
            graph += "[" + n + ":" + std::to_string(*info.audio_stream) + "]asetpts=PTS-STARTPTS[a" + n + "];";
            joined_inputs += "[a" + n + "]";
        }
    }
    graph += joined_inputs;
    graph += "concat=n=" + std::to_string(a.segments.size()) + ":v=1:a=" + (with_audio ? "1" : "0") + "[joined]";
    if (with_audio) graph += "[sound]";
    const auto& c = a.crop;
    graph += ";[joined]crop=w=" + std::to_string(c.w) + ":h=" + std::to_string(c.h) + ":x=" + std::to_string(c.x) +
             ":y=" + std::to_string(c.y) + ":exact=1,scale=" + std::to_string(a.width) + ":" +
             std::to_string(a.height) + ",setsar=1,format=yuv420p[picture]";
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[picture]"});
    if (with_audio) args.insert(args.end(), {"-map", "[sound]"});
    const auto bits = static_cast<long long>(std::llround(a.mbps * 1'000'000));
    args.insert(args.end(), {"-map_chapters", "-1", "-fps_mode", "passthrough", "-c:v", "libx264", "-preset",
                             settings.x264_preset, "-b:v", std::to_string(bits), "-pix_fmt", "yuv420p"});
    if (!settings.x264_params.empty()) args.insert(args.end(), {"-x264-params", settings.x264_params});
    if (target == EncodeTarget::batch_part) {
        // MOV, unlike MP4, takes uncompressed sound (see join_arguments).
        if (with_audio) args.insert(args.end(), {"-c:a", "pcm_f32le"});
        args.insert(args.end(), {"-f", "mov", "-y", "file:" + output});
        return args;
    }
    if (with_audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", settings.audio_bitrate});
    args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", "-y", "file:" + output});
    return args;
}

// The picture of the parts is joined by stream copy, so the cuts stay
// frame-accurate. The sound is not encoded per part: every AAC stream starts
// with the encoder's priming samples (1024, 21 ms at 48 kHz), which a file
// played on its own skips through its edit list but a stream-copied join
// keeps, so each part pushed all sound after it that much later (measured:
// 21, 43, 64 ms after one, two, three parts, a lip-sync error that grows
// without bound over hundreds of clips). The parts keep it uncompressed and
// the join encodes it once, as one run would.
std::vector<std::string> join_arguments(const std::string& list_file, const std::string& output, bool with_audio,
                                        const ExportSettings& settings) {
    std::vector<std::string> args = common_start();
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", "file:" + list_file, "-map", "0", "-map_chapters",
                             "-1", "-c:v", "copy"});
    if (with_audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", settings.audio_bitrate});
    args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", "-y", "file:" + output});
    return args;
}

// Inside single quotes nothing is special but the quote itself, which closes,
// is escaped and opens again. The list is read line by line, so a line break
// cannot be written at all.
std::optional<std::string> concat_list_line(const std::string& path) {
    if (path.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    std::string line = "file 'file:";
    for (const char c : path) {
        if (c == '\'')
            line += "'\\''";
        else
            line += c;
    }
    return line + "'\n";
}

}  // namespace kv
