#pragma once
// Saving the editor's selection natively: the page names its loaded video and
// describes the cut (clips, crop, output size, bit rate, file name, sound);
// ffmpeg cuts, crops, scales and joins it into one H.264 MP4 that lands in
// Downloads under a name that collides with nothing already there.
//
// The command `kaydet` takes one JSON object; every key is required, read in
// this order, and must have exactly this JSON type (the first one missing or
// mistyped is named in the rejection, with the command):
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
//
// An integer may arrive as a JSON number with a fraction of zero.
//
// While ffmpeg runs, the event `kaydet-progress` carries
//   {"i": 2, "n": 3, "in": 12.5, "out": 20.0, "fraction": 0.41}
// i and n: the segment being written (1-based) and the number of segments;
// in and out: that segment's bounds in source seconds; fraction: 0 to 1 of
// the whole file. The first event (i 1, fraction 0) comes before ffmpeg
// starts, the last (i n, fraction 1) once it has ended well. Events only ever
// move forward. A save in batches keeps the last few hundredths of the
// fraction for joining the batches.
//
// Success answers {"ok": true, "name": final file name, "path": absolute
// path}. Failure answers a Turkish text without a prefix (the page adds its
// own); after any failure nothing of this save is left in Downloads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/host.hpp"
#include "lib/result.hpp"
#include "lib/sources.hpp"

namespace kv {

inline constexpr std::string_view kExportCommand = "kaydet";
inline constexpr std::string_view kExportProgressEvent = "kaydet-progress";

// Numbered names go up to "base (999).ext"; beyond that the save is refused.
inline constexpr int kMaxNameNumber = 999;
inline constexpr int kMaxOutputSide = 16384;
// The page drops shorter clips; a cut shorter than this may hold no frame.
inline constexpr double kMinSegmentSeconds = 0.1;
// Segments one ffmpeg run takes at most. Every segment is an input of its
// own with its own decoder (about 40 MB at 1080p) and file descriptor, so a
// save of hundreds of clips is written in batches of this many into hidden
// part files, which are then joined, the picture without re-encoding.
inline constexpr std::size_t kExportBatchSize = 8;

struct ExportSettings {
    // A bare name is looked up through `path_value`, the children's PATH.
    std::string ffmpeg;
    std::string ffprobe;
    std::string path_value;
    std::string x264_preset;
    std::string x264_params;  // given as -x264-params unless empty
    std::string audio_bitrate;
    std::size_t batch_size = kExportBatchSize;  // 0 counts as 1
};

// ffmpeg and ffprobe by bare name through the same fixed PATH the dubbing job
// gives its child, so a Homebrew or /usr/local build wins over the system's.
// x264 runs its fastest preset with CABAC, the deblocking filter, two
// B-frames and 8x8 transforms switched back on: measured on 1080p, that costs
// about 80 % of the CPU time of "superfast" and keeps most of its quality at
// the page's bit rate, where plain "ultrafast" looks clearly worse; it leaves
// room under the time budget of a third of real time on two cores.
ExportSettings production_export_settings();

struct ExportSource {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t last_modified_ms = 0;
};

struct ExportSegment {
    double in = 0;
    double out = 0;
};

struct ExportCrop {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
};

struct ExportArgs {
    ExportSource source;
    std::vector<ExportSegment> segments;
    ExportCrop crop;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double mbps = 0;
    std::string name;
    bool audio = false;
};

// Types only, in the fixed order above.
Result<ExportArgs> read_export_args(const json& args);

// The `source` argument ({name, size, lastModified}) of a command that names
// a file the page loaded; errors name `command`.
Result<ExportSource> read_source_argument(const json& args, std::string_view command);

// The path of a file the page loaded, or why there is none: a file this window
// never saw ("kaynak dosyanın yeri bilinmiyor: …"), or one moved, changed or
// deleted since ("kaynak dosya bulunamadı: …").
Result<std::string> locate_source(const SourceRegistry& sources, const ExportSource& key);

// Everything that can be judged without looking at the source: the file name,
// the segments' own shape, the crop's shape, the output size and the rate.
Status check_export_args(const ExportArgs& args);

// What ffprobe tells about the source.
struct MediaInfo {
    double duration = 0;     // seconds, the longest of container and streams
    double frame_time = 0;   // seconds per frame
    std::int64_t width = 0;  // as displayed, after any rotation
    std::int64_t height = 0;
    int video_stream = -1;
    std::optional<int> audio_stream;
};

Result<MediaInfo> probe_media(const std::string& path, const ExportSettings& settings);

// Segments and crop measured against the source.
Status check_against_source(const ExportArgs& args, const MediaInfo& info);

// "base (n).ext": the number goes before the last dot, and a dot in first
// place does not count as one.
std::string numbered_name(const std::string& name, int n);

// The first of `name`, "base (1).ext" … "base (999).ext" that does not exist
// in `dir`.
Result<std::string> first_free_name(const std::string& dir, const std::string& name);

// ffmpeg's arguments (after the program's name) for writing `output`.
std::vector<std::string> export_arguments(const ExportArgs& args, const MediaInfo& info, const std::string& source,
                                          const std::string& output, const ExportSettings& settings);

// Blocks for the whole save; emits `kaydet-progress` on the calling thread.
// `args` must have passed check_export_args and `source` be the resolved path.
Result<json> run_export_job(const EmitFn& emit, const ExportArgs& args, const std::string& source,
                            const std::string& downloads_dir, const ExportSettings& settings);

// Takes `kaydet` and declines every other name (false, `respond` untouched).
// Arguments, values and the source are checked at once and a fault answered
// on this thread; the save itself runs on a worker thread of its own, which
// settles `respond`. Neither `sources` nor `settings` is used after return.
bool dispatch_export_command(const std::string& name, const json& args, const EmitFn& emit, Responder respond,
                             const SourceRegistry& sources, const std::string& downloads_dir,
                             const ExportSettings& settings = production_export_settings());

}  // namespace kv
