#pragma once
// Running an outside program with its standard output and standard error piped
// back to us. Every descriptor made here is close-on-exec: jobs run side by
// side, and a child started by another job must not inherit (and so hold open)
// the pipes of this one, or our reader would never see their end.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/base/unique_fd.hpp"

namespace kv {

struct ExitStatus {
    bool signaled = false;
    int code = 0;  // the exit status, or the signal's number when signaled

    bool success() const { return !signaled && code == 0; }
};

class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child that was never waited for is reaped here, after its pipes are
    // closed, so it cannot linger as a zombie.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Blocks until the child has ended.
    Result<ExitStatus> wait();
    // The exit status if the child has ended, without waiting; nothing while
    // it runs.
    Result<std::optional<ExitStatus>> try_wait();
    // Sends `signal` to the child's process group: the child and whatever it
    // started itself. Only before the child is reaped, so the group's number
    // cannot belong to anyone else yet.
    void signal_group(int signal) const;

private:
    friend Result<ChildProcess> spawn_child(const std::string&, const std::vector<std::string>&,
                                            const std::vector<std::string>&);
    ChildProcess(pid_t pid, UniqueFd out, UniqueFd err) : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}
    void reap_quietly();
    Result<std::optional<ExitStatus>> reap(int flags);

    pid_t pid_ = -1;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

// Starts `program` with `args` (after the program's own name) and exactly the
// environment `env` ("NAME=value" entries). Standard output and standard error
// go to pipes; standard input and the working folder are ours. The child leads
// a process group of its own, so that it can be stopped together with the
// programs it starts. A program name
// without a slash is looked up through the PATH of `env`, the child's, not
// ours. On failure (the program missing or not runnable, no pipes, no process)
// the error is a `start_failed` one with the system's text for it.
Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env);

// This process's environment with the variable `name` set to `value`.
std::vector<std::string> environment_with(std::string_view name, std::string_view value);

}  // namespace kv
