#pragma once
// `kayipsiz`: whether a save of a loaded file can keep its picture as it is
// coded, for the page to say so before the user saves.
//
// Takes {"source": {name, size, lastModified}} and answers {"lossless": true}
// or {"lossless": false, "reason": why, in the words the user sees}. What the
// page itself decides (a crop, another size) is not judged here; a save may
// still find a reason further into the file. ffprobe and ffmpeg run on the
// row's worker.
#include "lib/commands/command.hpp"

namespace kv {

Result<json> run_lossless_command(const CommandCall& call);

}  // namespace kv
