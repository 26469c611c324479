#pragma once
// The program's own commands, called from the page through the host bridge as
// `hostBridge.command.call(name, args)`. One table routes every command; each
// row names the command and the function that starts it, and each command
// lives in a file of its own:
//
//   dublaj  dub_command.cpp         dubbing pipeline run, `dublaj-progress`
//   kaydet  export_command.cpp      native save into Downloads, `kaydet-progress`
//   kaynak  source_url_command.cpp  URL the preview plays a loaded file from
//   durdur  stop_command.cpp        stops a running job by its name
//   ceviri  translation_command.cpp whether a video has its Turkish SRT beside it
//   modeller, model-indir, model-ekle   model_commands.cpp   speech models
//   anahtar-kaydet, anahtar-sil, anahtar-sina   key_commands.cpp   services' keys
//
// A command reads its arguments at once; work that blocks runs on a worker
// thread of its own, so that the main loop never waits for it.
#include <string>

#include "lib/base/host.hpp"
#include "lib/bridge/scope.hpp"
#include "lib/dub/dub_job.hpp"
#include "lib/preview/media_server.hpp"
#include "lib/preview/sources.hpp"
#include "lib/process/jobs.hpp"
#include "lib/save/export_settings.hpp"

namespace kv {

// The fixed values the commands run with; tests replace them with their own.
struct CommandSettings {
    DubJobSettings dub = production_dub_settings();
    ExportSettings save = production_export_settings();
};

// Everything a command may use, built once by the window layer. The
// registries and the media server outlive every command.
struct CommandContext {
    EmitFn emit;              // events to the page, from any thread
    SourceRegistry& sources;  // the files the page loaded
    MediaServer& media;       // plays those files to the preview
    JobRegistry& jobs;        // running jobs, to stop them
    UserFolders folders;      // Downloads is where saves land
    CommandSettings settings;
};

// Starts the command `name` and returns at once; `respond` is then called
// exactly once, from whichever thread finishes the work. False, with `respond`
// left alone, for a name that is not one of ours.
bool dispatch_command(const CommandContext& context, const std::string& name, const json& args, Responder respond);

}  // namespace kv
