#pragma once
// The fixed values a save runs with; tests and benchmarks put in their own.
#include <chrono>
#include <cstddef>
#include <string>

namespace kv {

// Segments one ffmpeg run takes at most. Every segment is an input of its
// own with its own decoder (about 40 MB at 1080p) and file descriptor, so a
// save of hundreds of clips is written in batches of this many into hidden
// part files, which are then joined, the picture without re-encoding.
inline constexpr std::size_t kExportBatchSize = 8;

// A save's ffmpeg that reports no progress for this long is stopped, and so
// is an ffprobe that has not answered by then: the page must never wait for
// ever on a stuck read.
inline constexpr std::chrono::milliseconds kExportStallLimit{60'000};

struct ExportSettings {
    // A bare name is looked up through `path_value`, the children's PATH.
    std::string ffmpeg;
    std::string ffprobe;
    std::string path_value;
    std::string x264_preset;
    std::string x264_params;  // given as -x264-params unless empty
    std::string audio_bitrate;
    std::size_t batch_size = kExportBatchSize;                  // 0 counts as 1
    std::chrono::milliseconds stall_limit = kExportStallLimit;  // zero: none
};

// ffmpeg and ffprobe by bare name through the same fixed PATH the dubbing job
// gives its child, so a Homebrew or /usr/local build wins over the system's.
// x264 runs its fastest preset with CABAC, the deblocking filter, two
// B-frames and 8x8 transforms switched back on: measured on 1080p, that costs
// about 80 % of the CPU time of "superfast" and keeps most of its quality at
// the page's bit rate, where plain "ultrafast" looks clearly worse; it leaves
// room under the time budget of a third of real time on two cores.
ExportSettings production_export_settings();

}  // namespace kv
