#pragma once
// Runs an outside program to its end: the one driver behind every program the
// shell starts (the dubbing script, ffmpeg, ffprobe). Both pipes are drained
// as they fill, on the calling thread, so that neither can stall the child;
// standard output is kept whole or handed over line by line as it arrives,
// and of standard error only the end is kept.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "lib/child_process.hpp"
#include "lib/result.hpp"

namespace kv {

struct ProgramOptions {
    // Each line of standard output as soon as it is complete, without its "\n"
    // (or "\r\n"); a last line without a line feed still counts. When set,
    // standard output is not kept.
    std::function<void(const std::string& line)> on_line;
    std::size_t keep_stdout = 32 * 1024 * 1024;  // bytes of standard output kept at most
    std::size_t keep_stderr = 64 * 1024;         // the last this many bytes of standard error
};

struct ProgramRun {
    ExitStatus status;
    std::string out;       // standard output, unless it went to `on_line`
    std::string err_tail;  // the end of standard error
};

// Starts `program` as spawn_child does and waits for it. A program that
// cannot be started is a `start_failed` error with the system's text; a wait
// that fails, an `io` one.
Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const ProgramOptions& options = {});

// What a failed run of `program` tells the user: the last few lines of its
// standard error that say something, or else how it ended.
std::string program_failure_text(const std::string& program, const ExitStatus& status, const std::string& err_tail);

}  // namespace kv
