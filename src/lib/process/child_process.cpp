#include "lib/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lib/base/os_error.hpp"

extern char** environ;

namespace kv {
namespace {

Error start_error(int err) { return Error{ErrorCode::start_failed, os_error_text(err)}; }

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Moves a descriptor above the three standard ones, so that wiring the child's
// standard output and error can never overwrite a pipe end still to be wired.
Status lift_above_standard(UniqueFd& fd) {
    if (fd.get() > STDERR_FILENO) return ok_status();
    const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return start_error(errno);
    fd.reset(moved);
    return ok_status();
}

Result<Pipe> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return start_error(errno);
    Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
    if (auto s = lift_above_standard(p.read); !s) return s.failure();
    if (auto s = lift_above_standard(p.write); !s) return s.failure();
    return p;
}

// The places where exec looks for the program, worked out before fork: after
// fork only async-signal-safe calls are allowed, so nothing may allocate there.
std::vector<std::string> exec_candidates(const std::string& program, const std::vector<std::string>& env) {
    if (program.find('/') != std::string::npos) return {program};
    std::string search = "/bin:/usr/bin";  // the C library's default when PATH is unset
    for (const auto& entry : env) {
        if (entry.rfind("PATH=", 0) == 0) {
            search = entry.substr(5);
            break;
        }
    }
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = search.find(':', start);
        const std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        paths.push_back(dir.empty() ? program : dir + "/" + program);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return paths;
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void exec_child(int out_fd, int err_fd, int report_fd, char* const* paths, std::size_t path_count,
                             char* const* argv, char* const* envp) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    setpgid(0, 0);
    // Outside the terminal's foreground group, a child that touched a
    // terminal on standard input would be stopped by the terminal, and hang.
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);

    int failure = 0;
    if (dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) {
        failure = errno;
    } else {
        // The search rules of execvp: keep looking past folders that do not
        // hold the program, remember a denied one, stop at any other error.
        bool denied = false;
        failure = ENOENT;
        for (std::size_t i = 0; i < path_count; ++i) {
            execve(paths[i], argv, envp);
            const int e = errno;
            if (e == EACCES) {
                denied = true;
                continue;
            }
            if (e == ENOENT || e == ENOTDIR || e == ESTALE || e == ENODEV || e == ETIMEDOUT || e == ELOOP ||
                e == ENAMETOOLONG) {
                failure = e;
                continue;
            }
            failure = e;
            denied = false;
            break;
        }
        if (denied) failure = EACCES;
    }
    const char* bytes = reinterpret_cast<const char*>(&failure);
    std::size_t left = sizeof failure;
    while (left > 0) {
        const ssize_t n = write(report_fd, bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        reap_quietly();
        pid_ = std::exchange(other.pid_, -1);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

ChildProcess::~ChildProcess() { reap_quietly(); }

void ChildProcess::reap_quietly() {
    stdout_.reset();
    stderr_.reset();
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

Result<std::optional<ExitStatus>> ChildProcess::reap(int flags) {
    if (pid_ <= 0) return io_error(ECHILD);
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int err = errno;
        if (err == ECHILD) pid_ = -1;  // nothing left to reap
        return io_error(err);
    }
    if (got == 0) return std::optional<ExitStatus>();
    pid_ = -1;
    if (WIFSIGNALED(status)) return std::optional<ExitStatus>(ExitStatus{true, WTERMSIG(status)});
    return std::optional<ExitStatus>(ExitStatus{false, WEXITSTATUS(status)});
}

Result<ExitStatus> ChildProcess::wait() {
    auto ended = reap(0);
    if (!ended) return ended.failure();
    return *ended.value();
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() { return reap(WNOHANG); }

void ChildProcess::signal_group(int signal) const {
    if (pid_ <= 0) return;
    // Without a group of its own (setpgid refused), the child alone.
    if (kill(-pid_, signal) != 0) kill(pid_, signal);
}

Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) {
    // A NUL would silently cut an argument short and run on something else.
    if (has_nul(program)) return start_error(EINVAL);
    for (const auto& a : args)
        if (has_nul(a)) return start_error(EINVAL);
    for (const auto& e : env)
        if (has_nul(e)) return start_error(EINVAL);

    auto out = make_pipe();
    if (!out) return out.failure();
    auto err = make_pipe();
    if (!err) return err.failure();
    auto report = make_pipe();
    if (!report) return report.failure();

    std::vector<std::string> argv_storage;
    argv_storage.reserve(args.size() + 1);
    argv_storage.push_back(program);
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<std::string> env_storage = env;
    std::vector<std::string> path_storage = exec_candidates(program, env);
    const std::vector<char*> argv = c_strings(argv_storage);
    const std::vector<char*> envp = c_strings(env_storage);
    const std::vector<char*> paths = c_strings(path_storage);

    const pid_t pid = fork();
    if (pid < 0) return start_error(errno);
    if (pid == 0) {
        exec_child(out.value().write.get(), err.value().write.get(), report.value().write.get(), paths.data(),
                   path_storage.size(), argv.data(), envp.data());
    }

    // Also here: the group must exist before anyone may signal it, whichever
    // of the two runs first (the child's own call fails harmlessly after exec).
    setpgid(pid, pid);
    out.value().write.reset();
    err.value().write.reset();
    report.value().write.reset();

    // The report pipe closes without a word when exec succeeds; otherwise the
    // child sends the error number before it exits.
    int failure = 0;
    std::size_t got = 0;
    char* bytes = reinterpret_cast<char*>(&failure);
    while (got < sizeof failure) {
        const ssize_t n = read(report.value().read.get(), bytes + got, sizeof failure - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ChildProcess child(pid, std::move(out.value().read), std::move(err.value().read));
    if (got == 0) return child;
    child.reap_quietly();
    return start_error(got == sizeof failure ? failure : EIO);
}

std::vector<std::string> environment_with(std::string_view name, std::string_view value) {
    const std::string prefix = std::string(name) + "=";
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0) continue;
        env.emplace_back(*entry);
    }
    env.push_back(prefix + std::string(value));
    return env;
}

}  // namespace kv
