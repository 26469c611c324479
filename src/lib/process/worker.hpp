#pragma once
// Work that blocks (a child process, a long encode) runs off the main loop.
#include <functional>
#include <string>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"

namespace kv {

// Runs `work` on a detached thread and settles `respond` with its result. A
// worker that cannot start or that throws still settles the call, with an
// `internal` error naming the command.
void run_blocking(const std::string& command, std::function<Result<json>()> work, Responder respond);

}  // namespace kv
