#pragma once
// Planning a save that keeps the source's picture as it is: no crop, the
// source's size, and a picture coded in H.264 or HEVC. Such a save copies the
// coded picture and still cuts at exactly the frames the page chose:
//
//   clip:   |in ···· K1 ························ K2 ···· out|
//            head     copied bit for bit         tail
//
// From a clip's in point up to the first key frame a decoder can start at
// (K1), the frames are re-encoded with the source's own codec and settings;
// from K1 up to the last such key frame before the out point (K2) the coded
// packets are copied; from K2 to the out point is re-encoded again. A clip
// with no such key frame inside is re-encoded whole. The pieces of all clips
// follow one another in the clips' order.
//
// Everything here is a pure function of what ffprobe said; the job that runs
// it is lossless_job.hpp. When copying cannot give a correct file the plan
// says why, in the words the user sees, and the save re-encodes as before.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/save/export_args.hpp"
#include "lib/save/media_probe.hpp"
#include "lib/save/lossless_facts.hpp"

namespace kv {

// Why the source as such cannot be copied (its codec, container, picture),
// or nothing. `encoders`: what `ffmpeg -encoders` lists.
std::optional<std::string> source_refusal(const SourceFacts& facts, const std::vector<std::string>& encoders);

// Why the page's choices need a new picture (a crop, another size), or nothing.
std::optional<std::string> output_refusal(const ExportArgs& args, const MediaInfo& info);

// Packets are listed around each clip's ends only: `reach` seconds after the
// in point and before the out point, plus this much beyond, so that B-frames
// shown before a window's end are still in it.
inline constexpr double kWindowMargin = 1.0;
// A first reach that holds a key frame in camera and phone files; a source
// with longer groups of pictures is listed again with a reach this many times
// as long.
inline constexpr double kFirstReach = 8.0;
inline constexpr double kReachGrowth = 4.0;

// The stretches of the file (its own timestamps) to list packets of.
std::vector<TimeWindow> packet_windows(const std::vector<ExportSegment>& segments, const SourceFacts& facts,
                                       double reach);

enum class PieceKind { encode, copy };

// One stretch of the output picture. Timestamps are the source's ticks.
struct Piece {
    PieceKind kind = PieceKind::encode;
    std::size_t clip = 0;
    std::int64_t start = 0;  // pts of its first frame
    std::int64_t end = 0;    // where its last frame ends: the next frame's pts
    // encode: how many frames, from the one at `start` on.
    std::int64_t frames = 0;
    // copy: the key frame's dts, and the first dts no longer taken (none: to
    // the stream's end); every packet in decode order between them is copied.
    std::int64_t first_dts = 0;
    std::optional<std::int64_t> stop_dts;
    // copy: no packet taken has a dts at or past this.
    std::int64_t dts_bound = 0;
};

// The sound of one clip taken as it is coded: packets from the first whose
// time is at or after `from` to the last before `to` (none: to the end),
// both on the page's clock.
struct AudioCut {
    double from = 0;
    std::optional<double> to;
};

struct LosslessPlan {
    std::vector<Piece> pieces;          // in output order
    std::vector<AudioCut> audio;        // one per clip when the sound is copied
    std::vector<std::int64_t> clip_at;  // where each clip starts in the output, ticks
    std::int64_t length = 0;            // ticks of the whole output picture
    std::int64_t frame_ticks = 1;       // the shortest step between two frames seen
    int reorder = 0;                    // frames the source's dts runs behind its pts
};

struct PlanAttempt {
    std::optional<LosslessPlan> plan;
    std::string refusal;  // set when copying cannot give a correct file
    bool wider = false;   // the packets listed were too few: list again, further
};

// `packets`: what packet_probe_arguments listed for packet_windows(…, reach).
// `copy_audio`: the sound is to be taken as it is coded (AAC that MP4 holds).
PlanAttempt plan_lossless(const std::vector<ExportSegment>& segments, const SourceFacts& facts, const MediaInfo& info,
                          const std::vector<Packet>& packets, double reach, bool copy_audio);

// Why copying from these packets' key frames would refer across them (open
// groups of pictures), or nothing.
std::optional<std::string> open_gop_refusal(const std::vector<Packet>& packets, const SourceFacts& facts);

// Microseconds on the page's clock (what ffmpeg's -ss counts) at which a
// seek takes exactly the frame at pts `ticks` and none before it.
std::int64_t seek_us(std::int64_t ticks, const SourceFacts& facts);

// Where each key frame a decoder must start from for `plan` lies (the file's
// own seconds), so that its picture can be compared with the stream's.
std::vector<double> decode_starts(const LosslessPlan& plan, const SourceFacts& facts);

// Why frames decoded there (in decode_starts' order) cannot be joined with
// the rest, or nothing.
std::optional<std::string> picture_refusal(const std::vector<PictureFormat>& frames, const SourceFacts& facts);

// The packets of an encoded piece, as its own file has them.
struct PieceTiming {
    std::int64_t first_pts = 0;
    std::int64_t first_dts = 0;
    std::int64_t last_dts = 0;
    std::int64_t frames = 0;
};
std::optional<PieceTiming> piece_timing(const std::vector<Packet>& packets);

// Why the pieces, once encoded (`timings` for the encoded ones, in plan
// order), cannot follow one another in one stream, or nothing: every piece
// must start decoding after the one before has ended.
std::optional<std::string> join_refusal(const LosslessPlan& plan, const std::vector<PieceTiming>& timings);

}  // namespace kv
