#pragma once
// ffmpeg and ffprobe for the save tests: making media and reading what a save
// made, through the program runner the shell itself uses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/process/child_process.hpp"
#include "lib/process/program_runner.hpp"

namespace kv::testing {

struct ToolRun {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs ffmpeg or ffprobe with the system's programs; a long standard error
// (framemd5 and PSNR reports) is kept whole.
inline ToolRun tool(const std::string& program, const std::vector<std::string>& args) {
    ProgramOptions options;
    options.keep_stderr = 1024 * 1024;
    auto run = run_program(program, args, environment_with("PATH", "/usr/bin:/bin"), options);
    EXPECT_TRUE(run.ok()) << program << ": " << (run.ok() ? "" : run.error());
    if (!run) return {};
    return ToolRun{run.value().status, run.value().out, run.value().err_tail};
}

inline void make_media(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const ToolRun run = tool("ffmpeg", all);
    ASSERT_TRUE(run.status.success()) << run.err;
}

inline nlohmann::json probe(const std::string& path) {
    const ToolRun run =
        tool("ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    EXPECT_TRUE(run.status.success()) << run.err;
    return nlohmann::json::parse(run.out);
}

}  // namespace kv::testing
