#include "lib/process/program_runner.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/base/text.hpp"

namespace kv {
namespace {

constexpr std::size_t kErrorTailLines = 5;

using Clock = std::chrono::steady_clock;

// Once SIGKILL has gone out, how long the pipes may stay open: a program that
// left the group may hold them, and is not waited for.
constexpr auto kAfterKill = std::chrono::seconds(2);
// How often a stop is looked for when nothing else wakes the waiter: a stop
// signal without a descriptor, or a child that runs on after closing its pipes.
constexpr auto kRecheck = std::chrono::milliseconds(50);

enum class Ending { ran, stopped, stalled };

Error stopped_error() { return Error{ErrorCode::stopped, "durduruldu"}; }

Error stalled_error(const std::string& program, std::chrono::milliseconds limit) {
    return Error{ErrorCode::stalled, stall_text(program.substr(program.rfind('/') + 1), limit)};
}

// Stops a child as ProgramOptions says, a step at a time as time passes:
// SIGTERM to its group, then SIGKILL when the grace is over.
class Stopper {
public:
    Stopper(const ChildProcess& child, const ProgramOptions& options) : child_(child), options_(options) {}

    bool watched() const { return options_.stop || options_.stall; }
    Ending ending() const { return ending_; }

    // Sends whatever is due by `now`.
    void check(Clock::time_point now) {
        if (ending_ == Ending::ran) {
            if (options_.stop && options_.stop->raised())
                begin(Ending::stopped, now);
            else if (options_.stall && now >= options_.stall->deadline())
                begin(Ending::stalled, now);
        } else if (!killed_ && now >= kill_at_) {
            kill(now);
        }
    }

    // The stop signal's descriptor while a stop would still be news; else -1.
    int signal_fd() const { return ending_ == Ending::ran && options_.stop ? options_.stop->fd() : -1; }

    // How long a wait may last before check() has something to do, for
    // poll(): -1 for no limit.
    int poll_timeout(Clock::time_point now) const {
        Clock::time_point due = Clock::time_point::max();
        if (ending_ == Ending::ran) {
            if (options_.stall) due = options_.stall->deadline();
            if (options_.stop && options_.stop->fd() < 0) due = std::min(due, now + kRecheck);
        } else {
            due = killed_ ? give_up_at_ : kill_at_;
        }
        if (due == Clock::time_point::max()) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }

    bool gave_up_on_pipes(Clock::time_point now) const { return killed_ && now >= give_up_at_; }

private:
    void begin(Ending why, Clock::time_point now) {
        ending_ = why;
        if (options_.stop_grace.count() <= 0) return kill(now);
        child_.signal_group(SIGTERM);
        kill_at_ = now + options_.stop_grace;
    }
    void kill(Clock::time_point now) {
        child_.signal_group(SIGKILL);
        killed_ = true;
        give_up_at_ = now + kAfterKill;
    }

    const ChildProcess& child_;
    const ProgramOptions& options_;
    Ending ending_ = Ending::ran;
    bool killed_ = false;
    Clock::time_point kill_at_{};
    Clock::time_point give_up_at_{};
};

// Waits for a child that may be stopped meanwhile: its pipes are closed, so
// nothing but the stop signal and the clock can wake us.
Result<ExitStatus> wait_watched(ChildProcess& child, Stopper& stopper) {
    while (true) {
        auto ended = child.try_wait();
        if (!ended) return ended.failure();
        if (ended.value()) return *ended.value();
        const auto now = Clock::now();
        stopper.check(now);
        int timeout = stopper.poll_timeout(now);
        const int recheck = static_cast<int>(kRecheck.count());
        timeout = timeout < 0 ? recheck : std::min(timeout, recheck);
        pollfd fd{stopper.signal_fd(), POLLIN, 0};
        poll(&fd, fd.fd >= 0 ? 1 : 0, timeout);
    }
}

// Splits a stream into lines as its pieces arrive, however they are cut. A
// piece is looked through once, however long the line it belongs to.
class LineSplitter {
public:
    explicit LineSplitter(const std::function<void(const std::string&)>& on_line) : on_line_(on_line) {}

    void take(const char* data, std::size_t size) {
        std::size_t start = 0;
        std::size_t from = partial_.size();
        partial_.append(data, size);
        for (std::size_t nl; (nl = partial_.find('\n', from)) != std::string::npos; start = from = nl + 1) {
            std::string line = partial_.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            on_line_(line);
        }
        partial_.erase(0, start);
    }
    void end() {
        if (!partial_.empty()) on_line_(partial_);
        partial_.clear();
    }

private:
    const std::function<void(const std::string&)>& on_line_;
    std::string partial_;
};

}  // namespace

Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const ProgramOptions& options) {
    if (options.stop && options.stop->raised()) return stopped_error();
    auto spawned = spawn_child(program, args, env);
    if (!spawned) return spawned.failure();
    ChildProcess child = std::move(spawned.value());
    UniqueFd out = child.take_stdout();
    UniqueFd err = child.take_stderr();
    Stopper stopper(child, options);

    ProgramRun run;
    LineSplitter lines(options.on_line);
    char buffer[8192];
    while (out || err) {
        stopper.check(Clock::now());
        if (stopper.gave_up_on_pipes(Clock::now())) break;
        pollfd fds[3];
        UniqueFd* owners[3] = {nullptr, nullptr, nullptr};
        nfds_t count = 0;
        for (UniqueFd* fd : {&out, &err}) {
            if (!*fd) continue;
            fds[count] = pollfd{fd->get(), POLLIN, 0};
            owners[count++] = fd;
        }
        if (stopper.signal_fd() >= 0) fds[count++] = pollfd{stopper.signal_fd(), POLLIN, 0};
        if (poll(fds, count, stopper.poll_timeout(Clock::now())) < 0) {
            if (errno == EINTR) continue;
            break;  // closing our ends below makes the child's writes fail instead of block
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0 || owners[i] == nullptr) continue;  // the stop is seen at the top
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {  // the end, or a read error: either way nothing more comes
                owners[i]->reset();
                continue;
            }
            const auto size = static_cast<std::size_t>(n);
            if (owners[i] == &err) {
                run.err_tail.append(buffer, size);
                if (run.err_tail.size() > options.keep_stderr)
                    run.err_tail.erase(0, run.err_tail.size() - options.keep_stderr);
            } else if (options.on_line) {
                lines.take(buffer, size);
            } else if (run.out.size() < options.keep_stdout) {
                run.out.append(buffer, std::min(size, options.keep_stdout - run.out.size()));
            }
        }
    }
    if (options.on_line) lines.end();
    out.reset();
    err.reset();

    auto status = stopper.watched() ? wait_watched(child, stopper) : child.wait();
    if (!status) return status.failure();
    if (stopper.ending() == Ending::stopped && !options.keep_stopped_run) return stopped_error();
    if (stopper.ending() == Ending::stalled) return stalled_error(program, options.stall->limit());
    run.status = status.value();
    run.stopped = stopper.ending() == Ending::stopped;
    return run;
}

std::string stall_text(const std::string& name, std::chrono::milliseconds limit) {
    const long long seconds = std::max<long long>(1, (limit.count() + 500) / 1000);
    return name + " " + std::to_string(seconds) + " saniye boyunca ilerlemedi";
}

std::string program_failure_text(const std::string& program, const ExitStatus& status, const std::string& err_tail) {
    std::string tail = last_lines(err_tail, kErrorTailLines);
    if (!tail.empty()) return tail;
    if (status.signaled) return program + " " + std::to_string(status.code) + " numaralı sinyalle durdu";
    return program + " başarısız oldu (çıkış kodu " + std::to_string(status.code) + ")";
}

}  // namespace kv
