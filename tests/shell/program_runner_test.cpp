// The one driver behind every outside program: lines as they arrive, the end
// of standard error, and how a run ended.
#include "lib/program_runner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::testing {
namespace {

const std::vector<std::string> kEnv = environment_with("PATH", "/usr/bin:/bin");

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

}  // namespace
}  // namespace kv::testing
