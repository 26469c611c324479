#pragma once
// The values of the native save `kaydet`, and every check on them that comes
// before any work. Its row in the command table declares the arguments and
// their JSON types (the first one missing or mistyped is named in the
// refusal, with the command):
//
//   source    {"name": string, "size": integer, "lastModified": integer}
//             what the page's File reports; resolved through the
//             SourceRegistry, never a path
//   segments  [[in, out], ...]  numbers, seconds of the source, in the order
//             they are to follow one another in the file
//   crop      {"x": integer, "y": integer, "w": integer, "h": integer}
//             source pixels, as the page shows the picture
//   width     integer  output width, even, 2 to 16384
//   height    integer  output height, even, 2 to 16384
//   mbps      number   video bit rate in megabits per second
//   name      string   a single file name ending in ".mp4"
//   audio     boolean  keep the source's sound (when it has any)
//   job       string, optional: the name `durdur` stops this save by
//
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/commands/arguments.hpp"
#include "lib/preview/sources.hpp"
#include "lib/save/media_probe.hpp"

namespace kv {

inline constexpr int kMaxOutputSide = 16384;
// The page drops shorter clips; a cut shorter than this may hold no frame.
inline constexpr double kMinSegmentSeconds = 0.1;

struct ExportSegment {
    double in = 0;
    double out = 0;
};

struct ExportCrop {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
};

struct ExportArgs {
    SourceKey source;
    std::vector<ExportSegment> segments;
    ExportCrop crop;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double mbps = 0;
    std::string name;
    bool audio = false;
};

// The values of a call whose arguments its row has read.
ExportArgs export_args_of(const CommandArgs& args);

// Everything that can be judged without looking at the source: the file name,
// the segments' own shape, the crop's shape, the output size and the rate.
Status check_export_args(const ExportArgs& args);

// Segments and crop measured against the source.
Status check_against_source(const ExportArgs& args, const MediaInfo& info);

}  // namespace kv
