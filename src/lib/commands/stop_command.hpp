#pragma once
// `durdur`: stops a running job by the name the page gave it when it started
// the job (the argument `job` of `kaydet` and `dublaj`).
//
// Takes {"job": string} and answers {"stopped": true} when a job by that name
// was running, {"stopped": false} when none was (it may have just ended); the
// job itself then answers its own call with a `stopped` error.
#include <string>
#include <string_view>

#include "lib/base/host.hpp"
#include "lib/base/json_args.hpp"
#include "lib/base/result.hpp"

namespace kv {

struct CommandContext;

inline constexpr std::string_view kStopCommand = "durdur";
// A job's name is the page's own token; nothing longer is needed.
inline constexpr std::size_t kMaxJobName = 128;

// The optional argument `job` of a command that can be stopped: "" when absent.
Result<std::string> read_job_name(const ArgumentReader& args);

// Answers on the calling thread: a stop only raises the job's signal.
void start_stop_command(const CommandContext& context, const json& args, Responder respond);

}  // namespace kv
