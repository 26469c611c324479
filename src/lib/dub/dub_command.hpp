#pragma once
// `dublaj`: runs the dubbing pipeline on a video (see dub_job.hpp).
#include <string>
#include <string_view>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"
#include "lib/dub/dub_job.hpp"

namespace kv {

struct CommandContext;

inline constexpr std::string_view kDubCommand = "dublaj";

struct DubArgs {
    DubRequest request;
    std::string job;  // the name `durdur` stops the run by; "" for none
};

// Reads `video`, `voice`, `model` and `burn`, in this order, then the
// optional `job`, `review`, `reuse` and `texts`; the first one missing (of
// the first four) or of the wrong JSON type is named in the rejection.
Result<DubArgs> read_dub_args(const json& args);

// Reads the arguments, answering a fault at once, and runs the job on a
// worker thread, which settles `respond`.
void start_dub_command(const CommandContext& context, const json& args, Responder respond);

}  // namespace kv
