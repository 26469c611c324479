#pragma once
// `ceviri`: whether the video the dubbing dialog chose already has its
// Turkish SRT beside it, to be voiced again without a new translation. The
// pipeline knows where that file is and answers without doing any work.
//
// Answers {"srt": path} or {"srt": null}. It tells only whether the file is
// there, never what is in it.
#include "lib/commands/command.hpp"

namespace kv {

Result<json> run_translation_command(const CommandCall& call);

}  // namespace kv
