#pragma once
// `dublaj`: runs the dubbing pipeline on a video (see dub_job.hpp).
#include <string>
#include <string_view>

#include "lib/host.hpp"
#include "lib/result.hpp"

namespace kv {

struct CommandContext;

inline constexpr std::string_view kDubCommand = "dublaj";

struct DubArgs {
    std::string video;
    std::string voice;
    std::string model;
    bool burn = false;
};

// Reads `video`, `voice`, `model` and `burn`, in this order; the first one
// missing or of the wrong JSON type is named in the rejection.
Result<DubArgs> read_dub_args(const json& args);

// Reads the arguments, answering a fault at once, and runs the job on a
// worker thread, which settles `respond`.
void start_dub_command(const CommandContext& context, const json& args, Responder respond);

}  // namespace kv
