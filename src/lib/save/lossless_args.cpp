#include "lib/save/lossless_args.hpp"

#include <cmath>

#include "lib/base/text.hpp"

namespace kv {
namespace {

// Quiet, with machine-readable progress on standard output.
std::vector<std::string> common_start() {
    return {"-nostdin", "-hide_banner", "-nostats", "-v", "error", "-progress", "pipe:1"};
}

std::int64_t round_div(__int128 a, __int128 b) {
    const __int128 twice = 2 * a + (a >= 0 ? b : -b);
    return static_cast<std::int64_t>(twice / (2 * b));
}

std::int64_t floor_div(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return static_cast<std::int64_t>(q);
}

// `ticks` of the source's video time base, in microseconds.
std::int64_t nearest_us(std::int64_t ticks, const TimeBase& tb) {
    return round_div(static_cast<__int128>(ticks) * tb.num * 1'000'000, tb.den);
}

std::string us_text(std::int64_t us) {
    const bool negative = us < 0;
    const std::int64_t magnitude = negative ? -us : us;
    std::string fraction = std::to_string(magnitude % 1'000'000);
    fraction.insert(0, 6 - fraction.size(), '0');
    return (negative ? "-" : "") + std::to_string(magnitude / 1'000'000) + "." + fraction;
}

// The x264 and x265 profile names of the profiles ffprobe names.
std::string encoder_profile(const VideoFacts& v) {
    if (v.codec == "hevc") return v.profile == "Main 10" ? "main10" : "main";
    if (v.profile == "Constrained Baseline" || v.profile == "Baseline") return "baseline";
    if (v.profile == "Main") return "main";
    if (v.profile == "High 10") return "high10";
    if (v.profile == "High 4:2:2") return "high422";
    if (v.profile == "High 4:4:4 Predictive") return "high444";
    return "high";
}

// B-frames so that the edges' packets are decoded as far behind their
// display as the source's: a piece whose decoding lagged more or less than
// its neighbours' could not be joined with them in one stream.
std::string reorder_params(const VideoFacts& v, int reorder, bool baseline) {
    const bool hevc = v.codec == "hevc";
    if (baseline || reorder <= 0) return "bframes=0";
    if (reorder == 1) return hevc ? "bframes=2:b-pyramid=0" : "bframes=1";
    return hevc ? "bframes=4:b-pyramid=1" : "bframes=3:b-pyramid=normal";
}

// The options of `params` ("key=value:…") that `profile` allows: x264 takes
// a tool the profile lacks as a reason to raise the profile, and the edges
// must keep the source's.
std::string allowed_in(const std::string& profile, const std::string& params) {
    std::string kept;
    std::size_t at = 0;
    while (at < params.size()) {
        std::size_t end = params.find(':', at);
        if (end == std::string::npos) end = params.size();
        const std::string option = params.substr(at, end - at);
        at = end + 1;
        const std::string key = option.substr(0, option.find('='));
        if (profile == "baseline" && (key == "cabac" || key == "8x8dct")) continue;
        if (profile == "main" && key == "8x8dct") continue;
        if (option.empty()) continue;
        if (!kept.empty()) kept += ":";
        kept += option;
    }
    return kept;
}

}  // namespace

std::vector<std::string> edge_encode_arguments(const Piece& piece, const SourceFacts& facts, const std::string& source,
                                               const std::string& output, const EdgeSettings& edge, int reorder) {
    const VideoFacts& v = facts.video;
    std::vector<std::string> args = common_start();
    // The picture stays as it is coded; a turn on display stays a turn on
    // display, as in the copied frames.
    args.insert(args.end(), {"-noautorotate", "-ss", us_text(seek_us(piece.start, facts)), "-i", "file:" + source});
    args.insert(args.end(), {"-map", "0:" + std::to_string(v.index), "-map_metadata", "-1", "-map_chapters", "-1",
                             "-vf", "setpts=PTS-STARTPTS", "-frames:v", std::to_string(piece.frames), "-fps_mode",
                             "passthrough", "-enc_time_base", "-1"});
    const std::string profile = encoder_profile(v);
    std::string params = reorder_params(v, reorder, profile == "baseline");
    if (v.codec == "hevc") {
        // Parameter sets in front of every key frame: the copied stretches
        // bring their own, and a decoder must switch back at each edge.
        params = "log-level=error:repeat-headers=1:open-gop=0:" + params;
        if (v.level > 0) params += ":level-idc=" + std::to_string(v.level / 3);
        args.insert(args.end(), {"-c:v", "libx265", "-preset", edge.x265_preset});
    } else {
        const std::string extras = allowed_in(profile, edge.x264_params);
        if (!extras.empty()) params = extras + ":" + params;
        if (v.level > 0) params += ":level=" + std::to_string(v.level);
        args.insert(args.end(), {"-c:v", "libx264", "-preset", edge.x264_preset});
    }
    args.insert(args.end(), {"-crf", std::to_string(edge.quality), "-profile:v", profile, "-pix_fmt",
                             v.picture.pixel_format, v.codec == "hevc" ? "-x265-params" : "-x264-params", params});
    const PictureFormat& p = v.picture;
    if (!p.color_range.empty()) args.insert(args.end(), {"-color_range", p.color_range});
    if (!p.color_space.empty()) args.insert(args.end(), {"-colorspace", p.color_space});
    if (!p.color_transfer.empty()) args.insert(args.end(), {"-color_trc", p.color_transfer});
    if (!p.color_primaries.empty()) args.insert(args.end(), {"-color_primaries", p.color_primaries});
    if (v.time_base.num == 1) args.insert(args.end(), {"-video_track_timescale", std::to_string(v.time_base.den)});
    args.insert(args.end(), {"-f", "mov", "-y", "file:" + output});
    return args;
}

bool copies_in_place(const SourceFacts& facts) { return facts.video.codec == "h264" && facts.video.index == 0; }

std::string copy_out_list(const Piece& piece, const std::string& file_line, const SourceFacts& facts) {
    return piece_list_entry(piece, file_line, true, facts, 0);
}

std::vector<std::string> copy_out_arguments(const SourceFacts& facts, const std::string& list,
                                            const std::string& output) {
    std::vector<std::string> args = common_start();
    args.insert(args.end(),
                {"-f", "concat", "-safe", "0", "-i", "file:" + list, "-map", "0:" + std::to_string(facts.video.index),
                 "-map_metadata", "-1", "-map_chapters", "-1", "-c", "copy"});
    if (facts.video.codec == "hevc") args.insert(args.end(), {"-bsf:v", "hevc_mp4toannexb"});
    args.insert(args.end(), {"-f", "mov", "-y", "file:" + output});
    return args;
}

std::string piece_list_entry(const Piece& piece, const std::string& file_line, bool in_source, const SourceFacts& facts,
                             std::int64_t output_at) {
    const TimeBase& tb = facts.video.time_base;
    // Durations from rounded positions, so that rounding never adds up over
    // many pieces.
    const std::int64_t duration = nearest_us(output_at + (piece.end - piece.start), tb) - nearest_us(output_at, tb);
    std::string entry = file_line;
    if (piece.kind == PieceKind::copy && in_source) {
        entry += "inpoint " + us_text(nearest_us(piece.start, tb)) + "\n";
        // Packets whose dts is at or past the out point are left out: the
        // dts of the key frame after the stretch, rounded down.
        if (piece.stop_dts)
            entry += "outpoint " +
                     us_text(floor_div(static_cast<__int128>(*piece.stop_dts) * tb.num * 1'000'000, tb.den)) + "\n";
    }
    entry += "duration " + us_text(duration) + "\n";
    return entry;
}

std::vector<std::string> sound_copy_arguments(const AudioCut& cut, const SourceFacts& facts, const std::string& source,
                                              const std::string& output) {
    std::vector<std::string> args = common_start();
    args.insert(args.end(), {"-ss", decimal(cut.from, 6)});
    if (cut.to) args.insert(args.end(), {"-to", decimal(*cut.to, 6)});
    // A copy keeps the packets between the key frame the seek lands on and
    // the start unless told not to.
    args.insert(args.end(), {"-i", "file:" + source, "-map", "0:" + std::to_string(facts.audio->index), "-c", "copy",
                             "-copypriorss", "0", "-f", "adts", "-y", "file:" + output});
    return args;
}

std::vector<std::string> final_join_arguments(const SourceFacts& facts, const std::string& list, const JoinSound& sound,
                                              const std::string& source, const std::string& output,
                                              std::optional<std::int64_t> moov_room, const ExportSettings& settings) {
    std::vector<std::string> args = common_start();
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", "file:" + list});
    std::string graph;
    if (sound.kind == JoinSound::Kind::copied) {
        args.insert(args.end(), {"-f", "aac", "-i", "file:" + sound.copied_file});
    } else if (sound.kind == JoinSound::Kind::encoded) {
        std::string inputs;
        for (std::size_t k = 0; k < sound.stretches.size(); ++k) {
            const auto& [from, to] = sound.stretches[k];
            args.insert(args.end(), {"-ss", decimal(from, 6), "-to", decimal(to, 6), "-i", "file:" + source});
            const std::string n = std::to_string(k + 1);
            graph += "[" + n + ":" + std::to_string(facts.audio->index) + "]asetpts=PTS-STARTPTS[a" + n + "];";
            inputs += "[a" + n + "]";
        }
        graph += inputs + "concat=n=" + std::to_string(sound.stretches.size()) + ":v=0:a=1[sound]";
    }
    // The file as a whole says what the source said of itself (its date, its
    // title), as a save that encodes anew does; an input of its own, of which
    // nothing is read, when the sound does not come from it.
    std::size_t described_by = 1;
    if (sound.kind != JoinSound::Kind::encoded) {
        described_by = sound.kind == JoinSound::Kind::copied ? 2 : 1;
        args.insert(args.end(), {"-t", "0", "-i", "file:" + source});
    }
    args.insert(args.end(), {"-map", "0:0"});
    if (sound.kind == JoinSound::Kind::copied) args.insert(args.end(), {"-map", "1:0"});
    if (sound.kind == JoinSound::Kind::encoded) args.insert(args.end(), {"-filter_complex", graph, "-map", "[sound]"});
    args.insert(args.end(), {"-map_metadata", std::to_string(described_by), "-map_chapters", "-1", "-c:v", "copy"});
    // The pieces carry their parameter sets in front of their key frames,
    // which an "hvc1" file must not.
    if (facts.video.codec == "hevc") args.insert(args.end(), {"-tag:v", "hev1"});
    if (sound.kind == JoinSound::Kind::copied) args.insert(args.end(), {"-c:a", "copy"});
    if (sound.kind == JoinSound::Kind::encoded)
        args.insert(args.end(), {"-c:a", "aac", "-b:a", settings.audio_bitrate});
    if (moov_room)
        args.insert(args.end(), {"-moov_size", std::to_string(*moov_room)});
    else
        args.insert(args.end(), {"-movflags", "+faststart"});
    args.insert(args.end(), {"-f", "mp4", "-y", "file:" + output});
    return args;
}

// An index holds per picture at most a size, a duration, a display offset, a
// sync mark, a chunk offset and a chunk entry; per sound packet all of those
// but the two picture-only ones.
std::int64_t moov_room_for(std::int64_t frames, std::int64_t sound_packets) {
    return 48 * frames + 40 * sound_packets + 256 * 1024;
}

}  // namespace kv
