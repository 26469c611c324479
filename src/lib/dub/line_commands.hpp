#pragma once
// The review's per-line commands, each one run of the dubbing pipeline that
// writes nothing beside the video:
//
// `dublaj-olc` (`video`, `voice`, `index`, `texts`): how line `index` will
// fit its slot with the texts as they stand in the review. Answers the
// pipeline's figures {"slot", "clip", "speed", "fits", "chars"}.
//
// `dublaj-dinle` (the same arguments): the line as the dub will play it,
// fitted to its slot. Answers {"type": "audio/mpeg", "audio": base64}: the
// clip travels in the answer, so nothing new is served from disk.
//
// `dublaj-kisalt` (`lines`: [{index, source, tr, target_chars}]): shorter
// texts from the translation service. Answers {"lines": [{index, tr}]}; an
// answer the pipeline does not trust is its error, and nothing changes.
//
// The request reaches the pipeline in a file of the job's private folder.
#include <string>
#include <vector>

#include "lib/commands/command.hpp"

namespace kv {

Result<json> run_measure_line_command(const CommandCall& call);
Result<json> run_play_line_command(const CommandCall& call);
Result<json> run_shorten_command(const CommandCall& call);

}  // namespace kv
