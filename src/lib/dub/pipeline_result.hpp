#pragma once
// The pipeline's result line, the last line of a run that went well:
//   {"result": {"outputs": [paths, in the order written], "warnings": [texts],
//               "segments": [{"start": ms, "end": ms, "text": …, "tr": …}, …]}}
// ("segments" for a review run only), or for a question it answers without
// doing any work, {"result": {"srt": path or null}}. Every other line the
// pipeline prints is a progress line for the user.
#include <string_view>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"

namespace kv {

bool is_result_line(std::string_view line);

// The `result` object of a result line; a line that is not one is the
// unknown failure.
Result<json> read_result_line(std::string_view line);

// `dublaj`'s answer from a result: {"ok": true, "outputs": [...],
// "warnings": [...]}, with "segments" for a review. A result without its
// outputs (or a review without its segments) is the unknown failure.
Result<json> dub_answer(const json& result, bool review);

// `ceviri`'s answer: {"srt": path or null}.
Result<json> translation_answer(const json& result);

}  // namespace kv
