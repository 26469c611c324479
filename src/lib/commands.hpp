#pragma once
// The program's own commands, called from the page through the host bridge.
// Each command reads its arguments, then does its work on a worker thread of
// its own so that the main loop never waits for it.
#include <string>

#include "lib/dub_job.hpp"
#include "lib/host.hpp"
#include "lib/result.hpp"

namespace kv {

inline constexpr std::string_view kDubCommand = "dublaj";

// The fixed values the commands run with; tests replace them with their own.
struct CommandSettings {
    DubJobSettings dub = production_dub_settings();
};

// Starts the command `name` and returns at once; `respond` is then called
// exactly once, from whichever thread finishes the work. False, with `respond`
// left alone, for a name that is not one of ours.
bool dispatch_command(const std::string& name, const json& args, const EmitFn& emit, Responder respond);
bool dispatch_command(const std::string& name, const json& args, const EmitFn& emit, Responder respond,
                      const CommandSettings& settings);

struct DubArgs {
    std::string video;
    std::string voice;
    std::string model;
    bool burn = false;
};

// Reads `video`, `voice`, `model` and `burn`, in this order; the first one
// missing or of the wrong JSON type is named in the rejection.
Result<DubArgs> read_dub_args(const json& args);

// Runs `work` on a detached thread and settles `respond` with its result. A
// worker that cannot start or that throws still settles the call, with a text
// naming the command.
void run_blocking(const std::string& command, std::function<Result<json>()> work, Responder respond);

}  // namespace kv
