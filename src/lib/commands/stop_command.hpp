#pragma once
// `durdur`: stops a running job by the name the page gave it when it started
// the job (the argument `job` of a command whose row can be stopped).
//
// Answers {"stopped": true} when a job by that name was running,
// {"stopped": false} when none was (it may have just ended); the job itself
// then answers its own call with a `stopped` error.
#include "lib/commands/command.hpp"

namespace kv {

// Answers on the calling thread: a stop only raises the job's signal.
Result<json> run_stop_command(const CommandCall& call);

}  // namespace kv
