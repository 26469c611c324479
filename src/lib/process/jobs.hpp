#pragma once
// Jobs that run outside programs (a save, a dubbing run) and can be stopped:
// by the page, under the name it gave the job, or all at once when the window
// closes, which then waits a little for them to tidy up.
//
// A job is in the registry from begin() until its RunningJob handle ends, so
// the worker holds the handle until everything it made is removed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/result.hpp"
#include "lib/base/unique_fd.hpp"

namespace kv {

// Raised once, from any thread. A program runner waiting on its child wakes
// at once: `fd()` turns readable and stays so.
class StopSignal {
public:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise();
    bool raised() const { return raised_.load(); }
    // -1 when the system had no descriptor to spare; a waiter then looks at
    // raised() every few milliseconds instead.
    int fd() const { return fd_.get(); }

private:
    std::atomic<bool> raised_{false};
    UniqueFd fd_;
};

class RunningJob;

class JobRegistry {
public:
    JobRegistry();
    JobRegistry(const JobRegistry&) = delete;
    JobRegistry& operator=(const JobRegistry&) = delete;

    // Enters a job. `id` is the name the page stops it by, or empty for a job
    // only the window's closing stops. Refused (`stopped`) once closing has
    // begun, and (`invalid_argument`) for an id that is already running.
    Result<std::shared_ptr<RunningJob>> begin(const std::string& id);

    // Stops the job `id`. A stop that overtakes its job's start on the way
    // from the page is kept, and the job is stopped as soon as it begins.
    // False when no job by that id runs.
    bool stop(const std::string& id);

    // Stops every job and refuses new ones: the window has closed.
    void stop_all();

    // Waits at most `limit` for every job to end; true when none is left.
    bool wait_idle(std::chrono::milliseconds limit);

    struct State;  // shared with the handles, which may outlive the registry

private:
    std::shared_ptr<State> state_;
};

class RunningJob {
public:
    RunningJob(std::shared_ptr<JobRegistry::State> state, std::uint64_t serial, std::shared_ptr<StopSignal> signal);
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;
    // Leaves the registry.
    ~RunningJob();

    const StopSignal& stop_signal() const { return *signal_; }

private:
    std::shared_ptr<JobRegistry::State> state_;
    std::uint64_t serial_;
    std::shared_ptr<StopSignal> signal_;
};

}  // namespace kv
