#pragma once
// Runs an outside program to its end: the one driver behind every program the
// shell starts (the dubbing script, ffmpeg, ffprobe). Both pipes are drained
// as they fill, on the calling thread, so that neither can stall the child;
// standard output is kept whole or handed over line by line as it arrives,
// and of standard error only the end is kept. A run can be stopped from
// outside, or when the program stops making progress.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/process/child_process.hpp"
#include "lib/process/jobs.hpp"

namespace kv {

// How long a program may go without making progress. What counts as
// progress is for its caller to say, by calling moved(); a watch nobody moves
// limits the whole run.
class StallWatch {
public:
    using Clock = std::chrono::steady_clock;
    explicit StallWatch(std::chrono::milliseconds limit) : limit_(limit), last_(Clock::now()) {}

    void moved() { last_ = Clock::now(); }
    Clock::time_point deadline() const { return last_ + limit_; }
    std::chrono::milliseconds limit() const { return limit_; }

private:
    std::chrono::milliseconds limit_;
    Clock::time_point last_;
};

struct ProgramOptions {
    // Each line of standard output as soon as it is complete, without its "\n"
    // (or "\r\n"); a last line without a line feed still counts. When set,
    // standard output is not kept.
    std::function<void(const std::string& line)> on_line;
    std::size_t keep_stdout = 32 * 1024 * 1024;  // bytes of standard output kept at most
    std::size_t keep_stderr = 64 * 1024;         // the last this many bytes of standard error

    // Raised before or while the child runs: the child's process group gets
    // SIGTERM, and SIGKILL once `stop_grace` has passed (at once when it is
    // zero); the run ends as a `stopped` error.
    const StopSignal* stop = nullptr;
    std::chrono::milliseconds stop_grace{0};
    // Past the watch's deadline the child is stopped the same way and the run
    // ends as a `stalled` error.
    const StallWatch* stall = nullptr;
    // A stopped run answers with what it has, `stopped` set, instead of the
    // `stopped` error: for a program whose last words on a stop are its own.
    bool keep_stopped_run = false;
};

struct ProgramRun {
    ExitStatus status;
    std::string out;       // standard output, unless it went to `on_line`
    std::string err_tail;  // the end of standard error
    bool stopped = false;  // ended by a stop (only with keep_stopped_run)
};

// Starts `program` as spawn_child does and waits for it. A program that
// cannot be started is a `start_failed` error with the system's text; a wait
// that fails, an `io` one; a stopped run a `stopped` one, and one stopped for
// making no progress a `stalled` one that names the program.
Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const ProgramOptions& options = {});

// What a run stopped for making no progress tells the user:
// "ffmpeg 60 saniye boyunca ilerlemedi".
std::string stall_text(const std::string& name, std::chrono::milliseconds limit);

// What a failed run of `program` tells the user: the last few lines of its
// standard error that say something, or else how it ended.
std::string program_failure_text(const std::string& program, const ExitStatus& status, const std::string& err_tail);

}  // namespace kv
