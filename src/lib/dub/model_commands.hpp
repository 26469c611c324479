#pragma once
// The speech models, from the dubbing dialog. The pipeline does the work
// (see pipeline_task.hpp); these commands check what the page sends and
// pass on what the pipeline answers.
//
//   modeller     {}                  → {"models": [{"name", "size", "installed",
//                                        "partial", "path"}], "keys": {service: saved},
//                                        "folder"}
//   model-indir  {"model", "job"?}   → {"model", "path", "size", "verified"}; each
//                                       progress line is a `model-progress` event
//                                       {"model", "done", "total", "rate", "eta"};
//                                       `durdur` stops it by `job`, and the next
//                                       download goes on where it stopped
//   model-ekle   {"path", "model"}   → the same answer; `path` is a file in the
//                                       home folder, copied in once checked
#include <string_view>

#include "lib/base/host.hpp"

namespace kv {

struct CommandContext;

inline constexpr std::string_view kModelStatusCommand = "modeller";
inline constexpr std::string_view kModelDownloadCommand = "model-indir";
inline constexpr std::string_view kModelImportCommand = "model-ekle";
inline constexpr std::string_view kModelProgressEvent = "model-progress";
// A model's name is a word of the pipeline's table.
inline constexpr std::size_t kMaxModelName = 64;

void start_model_status_command(const CommandContext& context, const json& args, Responder respond);
void start_model_download_command(const CommandContext& context, const json& args, Responder respond);
void start_model_import_command(const CommandContext& context, const json& args, Responder respond);

}  // namespace kv
