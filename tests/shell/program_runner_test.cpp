// The one driver behind every outside program: lines as they arrive, the end
// of standard error, how a run ended, and how it is ended from outside.
#include "lib/process/program_runner.hpp"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace kv::testing {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kEnv = environment_with("PATH", "/usr/bin:/bin");

// Whether the process `pid` has ended: gone, or a zombie for its parent to reap.
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'Z';
}

// Waits for `pid` to end, as a process that got SIGKILL soon does.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!has_ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(ProgramRunner, LinesWhateverTheirEndingsAndLengths) {
    std::vector<std::string> lines;
    ProgramOptions options;
    options.on_line = [&](const std::string& line) { lines.push_back(line); };
    // A line longer than one read, a blank line, a "\r\n" line, and a last
    // line without a line feed, written in pieces.
    const std::string script =
        "head -c 20000 /dev/zero | tr '\\0' x; printf '\\n\\nbir\\r\\n'; sleep 0.05; printf 'i'; printf 'ki'";
    auto run = run_program("/bin/sh", {"-c", script}, kEnv, options);
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run.value().status.success());
    EXPECT_EQ(run.value().out, "");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(20000, 'x'));
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "bir");
    EXPECT_EQ(lines[3], "iki");
}

TEST(ProgramRunner, KeepsOnlyTheEndOfStandardErrorAndBoundsOutput) {
    ProgramOptions options;
    options.keep_stderr = 10;
    options.keep_stdout = 4;
    // Far more than a pipe holds on both at once: neither may stall the child.
    const std::string script = "head -c 200000 /dev/zero >&2 & head -c 200000 /dev/zero; wait; printf 'sonu' >&2";
    auto run = run_program("/bin/sh", {"-c", script}, kEnv, options);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run.value().err_tail, std::string(6, '\0') + "sonu");
    EXPECT_EQ(run.value().out, std::string(4, '\0'));
}

TEST(ProgramRunner, HowARunEnded) {
    auto failed = run_program("/bin/sh", {"-c", "echo 'ilk\n\n son satır  ' >&2; exit 3"}, kEnv);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed.value().status.code, 3);
    EXPECT_EQ(program_failure_text("ffmpeg", failed.value().status, failed.value().err_tail), "ilk\n son satır");

    auto silent = run_program("/bin/sh", {"-c", "exit 4"}, kEnv);
    ASSERT_TRUE(silent);
    EXPECT_EQ(program_failure_text("ffmpeg", silent.value().status, ""), "ffmpeg başarısız oldu (çıkış kodu 4)");
    auto killed = run_program("/bin/sh", {"-c", "kill -9 $$"}, kEnv);
    ASSERT_TRUE(killed);
    EXPECT_EQ(program_failure_text("ffprobe", killed.value().status, ""), "ffprobe 9 numaralı sinyalle durdu");

    auto missing = run_program("/yok/program", {}, kEnv);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_code(), ErrorCode::start_failed);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A stop ends the child and what it started (its process group), at once
// without a grace and else once the grace is over or the child has ended.
TEST(ProgramRunner, AStopEndsTheChildAndEverythingItStarted) {
    struct Case {
        const char* what;
        const char* script;  // prints the pid of a program it started, then "hazır"
        std::chrono::milliseconds grace;
        bool cleans_up;  // prints "temizlendi" on SIGTERM and ends
    };
    const std::vector<Case> cases = {
        {"no grace", "sleep 300 & echo $!; echo hazır; wait", 0ms, false},
        {"a child that uses its grace",
         "trap 'echo temizlendi; exit 0' TERM; sleep 300 & echo $!; echo hazır; while :; do sleep 0.05; done", 60s,
         true},
        {"a child that ignores SIGTERM", "trap '' TERM; sleep 300 & echo $!; echo hazır; wait", 300ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopSignal stop;
        std::vector<std::string> lines;
        ProgramOptions options;
        options.stop = &stop;
        options.stop_grace = c.grace;
        options.on_line = [&](const std::string& line) {
            lines.push_back(line);
            if (line == "hazır") stop.raise();
        };
        auto run = run_program("/bin/sh", {"-c", c.script}, kEnv, options);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error_code(), ErrorCode::stopped);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(ends_within(std::stoi(lines[0]), 10s)) << "the program the child started runs on";
        EXPECT_EQ(lines.back() == "temizlendi", c.cleans_up);
    }
}

TEST(ProgramRunner, AStopBeforeTheStartStartsNothing) {
    TempDir dir;
    StopSignal stop;
    stop.raise();
    ProgramOptions options;
    options.stop = &stop;
    auto run = run_program("/bin/sh", {"-c", "touch " + dir.path() + "/ran"}, kEnv, options);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error_code(), ErrorCode::stopped);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/ran"));
}

// Only what its caller counts as progress keeps a watched child going.
TEST(ProgramRunner, AChildWithoutProgressIsStoppedAsStalled) {
    // A line every 0.4 s for 3.2 s, well past the limit of 2 s.
    const std::string ticking = "for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.4; done";
    struct Case {
        const char* what;
        std::string script;
        bool lines_count;
        bool stalls;
    };
    for (const Case& c : std::vector<Case>{{"lines that count", ticking, true, false},
                                           {"lines that do not count", ticking, false, true},
                                           {"silence", "sleep 300", true, true}}) {
        SCOPED_TRACE(c.what);
        StallWatch watch(2s);
        ProgramOptions options;
        options.stall = &watch;
        options.on_line = [&](const std::string&) {
            if (c.lines_count) watch.moved();
        };
        auto run = run_program("/bin/sh", {"-c", c.script}, kEnv, options);
        if (!c.stalls) {
            ASSERT_TRUE(run) << run.error();
            EXPECT_TRUE(run.value().status.success());
            continue;
        }
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error_code(), ErrorCode::stalled);
        EXPECT_EQ(run.error(), "sh 2 saniye boyunca ilerlemedi");
    }
}

}  // namespace
}  // namespace kv::testing
