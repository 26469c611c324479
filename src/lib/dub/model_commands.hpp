#pragma once
// The speech models, from the dubbing dialog. The pipeline does the work;
// these pass on what it answers.
//
//   modeller     {}                  → {"models": [{"name", "size", "installed",
//                                        "partial", "path"}], "keys": {service: saved},
//                                        "folder"}
//   model-indir  {"model", "job"?}   → {"model", "path", "size", "verified"}; each of
//                                       its progress lines is a `model-progress`
//                                       event {"model", "done", "total", "rate",
//                                       "eta"}; `durdur` stops it by `job`, and the
//                                       next download goes on where it stopped
//   model-ekle   {"path", "model"}   → the same answer; `path` is a model file the
//                                       user has, copied in once checked
#include <string_view>

#include "lib/commands/command.hpp"

namespace kv {

inline constexpr std::string_view kModelProgressEvent = "model-progress";
// A model's name is a word of the pipeline's table.
inline constexpr std::int64_t kMaxModelName = 64;

Result<json> run_model_status_command(const CommandCall& call);
Result<json> run_model_download_command(const CommandCall& call);
Result<json> run_model_import_command(const CommandCall& call);

// A settings task's failure as the page shows it: a dubbing run's words for
// a failure or a stop that left none of its own do not fit these tasks.
Error settings_task_failure(const Error& error);

}  // namespace kv
