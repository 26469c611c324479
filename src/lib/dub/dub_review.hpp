#pragma once
// The translation of a dubbing run between the page and the subtitle files
// beside the video: the cues shown for review, the reviewed texts written
// back, and whether a video already has a translation to voice again.
//
// The page names only the video; the files read and written are always the
// two the pipeline names after it, so the page cannot read or write any
// other file through these.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"

namespace kv {

std::string source_srt_path(const std::string& video);   // "<stem>.orijinal.srt"
std::string turkish_srt_path(const std::string& video);  // "<stem>.turkce.srt"

// The Turkish SRT beside `video` when it is there as a regular file.
std::optional<std::string> existing_translation(const std::string& video);

// The cues of the Turkish SRT as [{"start", "end", "text", "tr"}]: times in
// milliseconds, `tr` the Turkish text and `text` the source text of the cue
// with the same timing in the source SRT ("" when it has none).
Result<json> review_segments(const std::string& video);

// A reviewed text as one cue line: the reader joins a cue's lines with a
// space anyway, and a blank line inside would split the cue.
std::string cue_line(std::string_view text);

// Replaces the texts of the Turkish SRT beside `video`, one per cue in
// order, keeping its timings; the file is replaced whole or not at all.
// Refused when the number of texts is not the number of cues.
Status write_edited_translation(const std::string& video, const std::vector<std::string>& texts);

}  // namespace kv
