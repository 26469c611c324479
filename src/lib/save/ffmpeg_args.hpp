#pragma once
// ffmpeg's command lines for a save, as pure functions of what is to be
// saved: arguments after the program's name, numbers written without regard
// to the user's locale.
#include <optional>
#include <string>
#include <vector>

#include "lib/save/export_args.hpp"
#include "lib/save/export_settings.hpp"
#include "lib/save/media_probe.hpp"

namespace kv {

// What one encoding run writes.
enum class EncodeTarget {
    finished_mp4,  // the file the user gets: MP4, AAC sound, index in front
    batch_part,    // one batch of a longer save: MOV with the sound uncompressed
};

// Cuts `args.segments` out of `source`, joins them in their order, crops,
// scales and encodes the picture, and writes `output`.
std::vector<std::string> encode_arguments(const ExportArgs& args, const MediaInfo& info, const std::string& source,
                                          const std::string& output, const ExportSettings& settings,
                                          EncodeTarget target = EncodeTarget::finished_mp4);

// Joins the batch parts named in the concat list `list_file` into `output`:
// the picture copied, the sound (when there is any) encoded once.
std::vector<std::string> join_arguments(const std::string& list_file, const std::string& output, bool with_audio,
                                        const ExportSettings& settings);

// One line of ffmpeg's concat list naming `path`; nothing for a path that
// breaks a line, which the list cannot hold.
std::optional<std::string> concat_list_line(const std::string& path);

}  // namespace kv
