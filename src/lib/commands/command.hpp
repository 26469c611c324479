#pragma once
// What a command of the program is: one row of the command table, carrying
// its whole contract, and what its handler is given. This sits below the
// handlers and the table alike: a handler includes this, never the table
// that dispatches to it.
//
// The dispatcher (command_table.hpp) does everything a row declares before the
// handler runs: it reads and checks the arguments, checks every path argument
// against its scope, enters a job that can be stopped under the name the page
// gave it (the optional argument `job`, which `durdur` stops it by), and
// starts the worker thread. A handler only does its work and returns its
// answer.
#include <span>
#include <string_view>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"
#include "lib/bridge/scope.hpp"
#include "lib/commands/arguments.hpp"
#include "lib/dub/dub_job.hpp"
#include "lib/preview/frame_cache.hpp"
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
// registries and the media server outlive every command; the rest is copied
// into each call.
struct CommandContext {
    EmitFn emit;              // events to the page, from any thread
    SourceRegistry& sources;  // the files the page loaded
    MediaServer& media;       // plays those files to the preview
    FrameCache& frames;       // pictures of their frames, for the timeline
    JobRegistry& jobs;        // running jobs, to stop them
    UserFolders folders;      // Downloads is where saves land
    CommandSettings settings;
};

// One call as its handler gets it, on the thread the row says.
struct CommandCall {
    CommandContext context;
    CommandArgs args;
    // The job's stop signal for a row that can be stopped; null otherwise.
    const StopSignal* stop = nullptr;
};

using CommandHandler = Result<json> (*)(const CommandCall& call);

struct CommandRow {
    std::string_view name;
    std::span<const ArgSpec> args;
    CommandHandler handler;
    bool on_worker = false;  // blocks (a child process, a long encode): runs off the main loop
    bool stoppable = false;  // takes the optional `job` and can be stopped by it
    // The paths of a successful answer's `outputs` join the file scope, as
    // the open dialog's picks do: the files a run made beside a picked video
    // can then be shown in the file manager.
    bool outputs_join_scope = false;
};

// The name a job that can be stopped runs under: the page's own token.
inline constexpr ArgSpec kJobArgument{.name = "job", .type = ArgType::text, .optional = true, .min = 1, .max = 128};

}  // namespace kv
