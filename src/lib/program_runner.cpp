/*
 * Starts a child, polls its two output pipes in one loop until both have ended or polling fails,
 * and only then waits for its exit status. Standard output goes through the line splitter to the
 * callback or into a capped string, while standard error is trimmed from the front. The exit
 * status is passed on unjudged; a caller can turn it and the error tail into a message for the
 * user.
 */
#include "lib/program_runner.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/text.hpp"

namespace kv {
namespace {

constexpr std::size_t kErrorTailLines = 5;

// Splits a stream into lines as its pieces arrive, however they are cut.
class LineSplitter {
public:
    explicit LineSplitter(const std::function<void(const std::string&)>& on_line) : on_line_(on_line) {}

    void take(const char* data, std::size_t size) {
        partial_.append(data, size);
        std::size_t start = 0;
        // Pieces "a\r\nb" and "c\n" come out as "a" and "bc": the first call leaves "b" in
        // partial_ for the next. The "\r" is stripped only once its "\n" has arrived, so a pair
        // split between two pieces is still recognised.
        for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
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
    // Held by reference, so the function has to outlive the splitter.
    const std::function<void(const std::string&)>& on_line_;
    std::string partial_;
};

}  // namespace

Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const ProgramOptions& options) {
    auto spawned = spawn_child(program, args, env);
    if (!spawned) return spawned.failure();
    ChildProcess child = std::move(spawned.value());
    UniqueFd out = child.take_stdout();
    UniqueFd err = child.take_stderr();

    ProgramRun run;
    LineSplitter lines(options.on_line);
    char buffer[8192];
    while (out || err) {
        pollfd fds[2];
        UniqueFd* owners[2];
        nfds_t count = 0;
        // A pipe that has ended is left out, so positions shift: with standard output gone,
        // standard error sits at index 0. owners maps each slot back to its descriptor.
        for (UniqueFd* fd : {&out, &err}) {
            if (!*fd) continue;
            fds[count] = pollfd{fd->get(), POLLIN, 0};
            owners[count++] = fd;
        }
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;  // closing our ends below makes the child's writes fail instead of block
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Tests for any event, not just POLLIN: a hang-up may come alone, and without a read
            // to find the end the loop would spin on it.
            if (fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {  // the end, or a read error: either way nothing more comes
                owners[i]->reset();
                continue;
            }
            const auto size = static_cast<std::size_t>(n);
            if (owners[i] == &err) {
                run.err_tail.append(buffer, size);
                // With 65536 to keep, 65000 held and 8192 read, 73192 bytes lose their first 7656.
                if (run.err_tail.size() > options.keep_stderr)
                    run.err_tail.erase(0, run.err_tail.size() - options.keep_stderr);
            } else if (options.on_line) {
                lines.take(buffer, size);
            } else if (run.out.size() < options.keep_stdout) {
                // Past the cap the pipe is still read and the bytes dropped, so that the child
                // does not block on a full pipe.
                run.out.append(buffer, std::min(size, options.keep_stdout - run.out.size()));
            }
        }
    }
    if (options.on_line) lines.end();
    out.reset();
    err.reset();

    auto status = child.wait();
    if (!status) return status.failure();
    run.status = status.value();
    return run;
}

std::string program_failure_text(const std::string& program, const ExitStatus& status, const std::string& err_tail) {
    std::string tail = last_lines(err_tail, kErrorTailLines);
    if (!tail.empty()) return tail;
    // The code field holds the signal number here and the exit code below.
    if (status.signaled) return program + " " + std::to_string(status.code) + " numaralı sinyalle durdu";
    return program + " başarısız oldu (çıkış kodu " + std::to_string(status.code) + ")";
}

}  // namespace kv
