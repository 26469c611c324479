#pragma once
// The subtitle files the dubbing pipeline writes beside a video, read and
// written the way the pipeline does, so that what the page is shown for
// review and the edited file it sends back mean the same to the pipeline.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.hpp"

namespace kv {

struct SrtCue {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text;
};

// Every block with a timing line ("00:00:01,000 --> 00:00:02,500"), in file
// order; the text is the block's lines after the timing line joined by one
// space. Blocks without a timing line are left out: a file the pipeline
// accepts has none.
std::vector<SrtCue> parse_srt(std::string_view text);

// Numbered blocks, an empty line after each, as the pipeline writes them.
std::string build_srt(const std::vector<SrtCue>& cues);

// "01:02:03,045".
std::string srt_time(std::int64_t ms);

// A whole file, parsed; `not_found` when there is none, `io` when it cannot
// be read, both with the system's text.
Result<std::vector<SrtCue>> read_srt_file(const std::string& path);

}  // namespace kv
