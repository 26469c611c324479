#pragma once
// ffmpeg's command lines and concat lists for a save that keeps the source's
// picture (see lossless_plan.hpp), as pure functions of the plan: arguments
// after the program's name, numbers written without regard to the locale.
#include <optional>
#include <string>
#include <vector>

#include "lib/save/export_settings.hpp"
#include "lib/save/edge_settings.hpp"
#include "lib/save/lossless_plan.hpp"

namespace kv {

// Re-encodes the frames of an encode piece into `output` (MOV, the source's
// time base), with the source's codec, profile, level, pixel format, colour
// and B-frame delay (`reorder`, frames), so that its packets can stand
// between copied ones.
std::vector<std::string> edge_encode_arguments(const Piece& piece, const SourceFacts& facts, const std::string& source,
                                               const std::string& output, const EdgeSettings& edge, int reorder);

// A copied stretch of HEVC, or of a picture that is not the source's first
// stream, written into a file of its own (MOV) with its parameter sets in
// front of every key frame, from the one-entry concat list `list`.
std::vector<std::string> copy_out_arguments(const SourceFacts& facts, const std::string& list,
                                            const std::string& output);

// Whether a copied piece is read straight from the source when the pieces
// are joined, rather than written out first: ffmpeg's concat reader puts each
// H.264 file's parameter sets in front of its key frames by itself, and
// takes the picture from the first stream of every file.
bool copies_in_place(const SourceFacts& facts);

// The concat list entry of a piece starting `output_at` ticks into the
// output. `file_line` names the file (concat_list_line): the source for a
// copied piece read in place, which is then cut by in and out points, else
// the piece's own file.
std::string piece_list_entry(const Piece& piece, const std::string& file_line, bool in_source, const SourceFacts& facts,
                             std::int64_t output_at);

// The one-entry list that copy_out_arguments reads a copied piece through.
std::string copy_out_list(const Piece& piece, const std::string& file_line, const SourceFacts& facts);

// Takes one clip's sound as it is coded into `output` (ADTS).
std::vector<std::string> sound_copy_arguments(const AudioCut& cut, const SourceFacts& facts, const std::string& source,
                                              const std::string& output);

// How the finished file's sound is made.
struct JoinSound {
    enum class Kind { none, copied, encoded } kind = Kind::none;
    std::string copied_file;  // copied: the clips' ADTS sound, one after another
    // encoded: each clip's stretch of the source, on the page's clock
    std::vector<std::pair<double, double>> stretches;
};

// Joins the pieces listed in `list` (and the sound) into the MP4 `output`.
// `moov_room`: bytes kept free in front for the index (none: ffmpeg moves
// the index to the front in a second pass).
std::vector<std::string> final_join_arguments(const SourceFacts& facts, const std::string& list, const JoinSound& sound,
                                              const std::string& source, const std::string& output,
                                              std::optional<std::int64_t> moov_room, const ExportSettings& settings);

// Bytes that hold the finished file's index for `frames` pictures and
// `sound_packets` packets of sound, with room to spare.
std::int64_t moov_room_for(std::int64_t frames, std::int64_t sound_packets);

}  // namespace kv
