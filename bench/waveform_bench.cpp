// The timeline's sound envelope for a long file of real footage, against one
// ffmpeg pass that decodes only the keyframes of the same file, run side by
// side: the envelope should cost no more than a strip of overview frames.
//
//   waveform_bench [--footage FILE] [--minutes N] [--work DIR] [--runs N]
//
// The file is the shared real clip (../shared/media/crystal.mp4 beside the
// project, or --footage) scaled once to 1920x1080 with its sound, then looped
// by stream copy to N minutes (default 60). Printed per run and as medians:
// the envelope's wall time, the keyframe pass's, and their ratio (the goal:
// at most 1.5), with the CPU seconds of the children beside them, which a
// machine busy with other work does not inflate.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/preview/waveform.hpp"
#include "lib/process/child_process.hpp"
#include "lib/process/program_runner.hpp"

namespace fs = std::filesystem;

namespace {

struct Measure {
    double wall = 0;
    double cpu = 0;
};

double children_cpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename F>
Measure measure(F&& work) {
    const double cpu0 = children_cpu();
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), children_cpu() - cpu0};
}

bool ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    auto run = kv::run_program("ffmpeg", all, kv::environment_with("PATH", "/usr/bin:/bin"));
    if (!run || !run.value().status.success()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", run ? run.value().err_tail.c_str() : run.error().c_str());
        return false;
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::absolute(argv[0]).parent_path();
    fs::path footage;
    for (const fs::path& candidate :
         {self.parent_path().parent_path() / "shared" / "media" / "crystal.mp4",
          self.parent_path().parent_path().parent_path() / "shared" / "media" / "crystal.mp4"})
        if (fs::exists(candidate)) footage = candidate;
    int minutes = 60;
    int runs = 3;
    fs::path work = fs::temp_directory_path() / "kv-waveform-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--footage")
            footage = argv[i + 1];
        else if (flag == "--minutes")
            minutes = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--work")
            work = argv[i + 1];
        else if (flag == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (footage.empty() || !fs::exists(footage)) {
        std::fprintf(stderr, "no footage: give --footage FILE\n");
        return 2;
    }
    fs::create_directories(work);
    const fs::path scaled = work / "crystal-1080.mp4";
    const fs::path looped = work / ("crystal-1080-" + std::to_string(minutes) + "min.mp4");
    if (!fs::exists(scaled) && !ffmpeg({"-i", footage.string(), "-vf", "scale=1920:1080", "-c:v", "libx264", "-preset",
                                        "veryfast", "-g", "60", "-c:a", "aac", scaled.string()}))
        return 1;
    if (!fs::exists(looped) && !ffmpeg({"-stream_loop", "-1", "-i", scaled.string(), "-t", std::to_string(minutes * 60),
                                        "-c", "copy", looped.string()}))
        return 1;

    const kv::ExportSettings tools = kv::production_export_settings();
    std::vector<double> envelope, keyframes, ratios;
    std::printf("%d min of 1080p footage: %s\n", minutes, looped.c_str());
    for (int r = 0; r < runs; ++r) {
        std::size_t levels = 0;
        const Measure e = measure([&] {
            auto answer = kv::waveform_of(looped.string(), tools, nullptr);
            if (answer)
                levels = answer.value().at("levels").size();
            else
                std::fprintf(stderr, "envelope failed: %s\n", answer.error().c_str());
        });
        const Measure k = measure([&] {
            ffmpeg({"-skip_frame", "nokey", "-i", looped.string(), "-map", "0:v:0", "-an", "-f", "null", "-"});
        });
        envelope.push_back(e.wall);
        keyframes.push_back(k.wall);
        ratios.push_back(e.wall / k.wall);
        std::printf("run %d: envelope %.2f s (cpu %.2f s, %zu levels), keyframes %.2f s (cpu %.2f s), ratio %.2f\n",
                    r + 1, e.wall, e.cpu, levels, k.wall, k.cpu, e.wall / k.wall);
    }
    std::printf("median: envelope %.2f s, keyframes %.2f s, envelope / keyframes %.2f (goal <= 1.5)\n",
                median(envelope), median(keyframes), median(ratios));
    return 0;
}
