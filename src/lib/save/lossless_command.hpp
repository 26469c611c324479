#pragma once
// `kayipsiz`: whether a save of a loaded file can keep its picture as it is
// coded, for the page to say so before the user saves.
//
// Takes {"source": {name, size, lastModified}} and answers {"lossless": true}
// or {"lossless": false, "reason": why, in the words the user sees}. What the
// page itself decides (a crop, another size) is not judged here; a save may
// still find a reason further into the file.
#include <string_view>

#include "lib/host.hpp"

namespace kv {

struct CommandContext;

inline constexpr std::string_view kLosslessCommand = "kayipsiz";

// ffprobe and ffmpeg run on a worker thread of their own.
void start_lossless_command(const CommandContext& context, const json& args, Responder respond);

}  // namespace kv
