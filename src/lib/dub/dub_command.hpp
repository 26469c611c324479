#pragma once
// `dublaj`: one run of the dubbing pipeline on a video (see dub_job.hpp).
//
// Arguments (declared in the command table): `video`, `voice`, `model`,
// `burn`, and the optional `review` (stop once the translation is written,
// answering with its cues), `reuse` (voice the Turkish SRT beside the video
// as it stands) and `texts` (the reviewed Turkish texts, one per cue, to
// voice instead). The texts reach the pipeline in a file of the job's own
// private folder, never beside the video and never on its command line.
//
// Answers {"ok": true, "outputs": [...], "warnings": [...]} and, for a
// review, "segments": the cues voicing would use.
#include <optional>
#include <string>
#include <vector>

#include "lib/commands/command.hpp"

namespace kv {

Result<json> run_dub_command(const CommandCall& call);

// The pipeline's command line after its own path; `texts_file` is where the
// reviewed texts were written, when the call has them.
std::vector<std::string> dub_pipeline_arguments(const CommandArgs& args, const std::optional<std::string>& texts_file);

}  // namespace kv
