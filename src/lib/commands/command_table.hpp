#pragma once
// The program's own commands, called from the page through the host bridge as
// `hostBridge.command.call(name, args)`: one table of rows (see command.hpp),
// one dispatcher.
//
//   dublaj  dub/dub_command.cpp              dubbing pipeline run, `dublaj-progress`
//   ceviri  dub/translation_command.cpp      the Turkish SRT beside a video, if any
//   dublaj-olc, dublaj-dinle, dublaj-kisalt  dub/line_commands.cpp: a reviewed line's fit,
//                                            its voice as dubbed, shorter lines
//   kaydet  save/export_command.cpp          native save into Downloads, `kaydet-progress`
//   kayipsiz save/lossless_command.cpp       whether a save can keep the picture as coded
//   dalga   preview/waveform.cpp             the sound's envelope, drawn under the timeline
//   kareler preview/frames.cpp               pictures of frames, drawn in a strip along the timeline
//   kaynak  preview/source_url_command.cpp   URL the preview plays a loaded file from
//   durdur  commands/stop_command.cpp        stops a running job by its name
//   modeller, model-indir, model-ekle        dub/model_commands.cpp: speech models, `model-progress`
//   anahtar-kaydet, anahtar-sil, anahtar-sina  dub/key_commands.cpp: the services' keys
#include <span>
#include <string>

#include "lib/base/host.hpp"
#include "lib/bridge/scope.hpp"
#include "lib/commands/command.hpp"

namespace kv {

std::span<const CommandRow> command_rows();

// Starts the command `name` and returns at once; `respond` is then called
// exactly once, from whichever thread finishes the work. Arguments, paths
// and the job are checked here, on the calling thread, and a refusal is
// answered before anything runs. False, with `respond` left alone, for a
// name that is not one of ours.
bool dispatch_command(const CommandContext& context, const FileScope& scope, const std::string& name, const json& args,
                      Responder respond);

}  // namespace kv
