// How long the native save takes against the selection's own length.
//
// A save by the web view's recorder lasts as long as the clips play, a
// figure of 1.0. This runs the `kaydet` command itself on 60 s of a 1080p
// source selected as three clips (full-frame crop, source height out, the
// page's bit rate for 1920x1080), with and without sound, and prints
//   wall time / 60 s              (the goal: at most 0.35 on two cores)
//   wall time / baseline          (the baseline: one plain ffmpeg re-encode of
//                                  a contiguous 60 s with the same encoder
//                                  settings, run beside it)
// and the CPU seconds the children used, with CPU / 2 / 60 s beside them: on
// a machine busy with other work the wall figures grow, the CPU ones do not.
//
//   export_bench [--work DIR] [--runs N] [--preset NAME] [--x264-params TEXT]
//
// --preset replaces the production encoder settings with a plain x264 preset.
//
// The source (90 s, 1920x1080, 30 fps, test pattern and tone, H.264 + AAC)
// is made once in DIR (default /tmp/kv-export-bench) and reused.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/process/program_runner.hpp"

namespace {

using bench::children_cpu_seconds;
using bench::load_average;
using bench::median;
using bench::timed;
using bench::Timing;

namespace fs = std::filesystem;
using kv::json;

constexpr double kSelected = 60;
constexpr int kWidth = 1920, kHeight = 1080;
const std::vector<std::pair<double, double>> kClips = {{40, 60}, {5, 25}, {65, 85}};

double target_mbps() { return std::clamp(kWidth * kHeight * 4 / 1e6, 1.0, 30.0); }

bool run_ffmpeg(const std::vector<std::string>& args, const kv::ExportSettings& settings) {
    auto run = kv::run_program(settings.ffmpeg, args, kv::environment_with("PATH", settings.path_value));
    if (!run) {
        std::fprintf(stderr, "ffmpeg: %s\n", run.error().c_str());
        return false;
    }
    if (!run.value().status.success()) {
        std::fprintf(stderr, "ffmpeg failed:\n%s\n", run.value().err_tail.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string work = "/tmp/kv-export-bench";
    int runs = 1;
    kv::ExportSettings settings = kv::production_export_settings();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--preset" && i + 1 < argc) {
            settings.x264_preset = argv[++i];
            settings.x264_params.clear();
        } else if (a == "--x264-params" && i + 1 < argc) {
            settings.x264_params = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--work DIR] [--runs N] [--preset NAME] [--x264-params TEXT]\n", argv[0]);
            return 2;
        }
    }
    fs::create_directories(work);
    const std::string source = work + "/source-1080p30.mp4";
    const std::string downloads = work + "/Downloads";
    if (!fs::exists(source)) {
        std::printf("making the source (90 s of 1080p30 with sound) in %s …\n", work.c_str());
        std::fflush(stdout);
        const std::string partial = work + "/.source.part.mp4";
        std::vector<std::string> make{"-nostdin", "-v", "error", "-y"};
        make.insert(make.end(), {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=90"});
        make.insert(make.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=90"});
        make.insert(make.end(), {"-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p"});
        make.insert(make.end(), {"-c:a", "aac", "-b:a", "128k", "-shortest", partial});
        if (!run_ffmpeg(make, settings)) return 1;
        fs::rename(partial, source);
    }

    kv::SourceRegistry sources;
    kv::MediaServer media;
    kv::JobRegistry jobs;
    sources.record(source);
    struct stat st;
    stat(source.c_str(), &st);
    const json key = {
        {"name", fs::path(source).filename().string()},
        {"size", static_cast<std::uint64_t>(st.st_size)},
        {"lastModified", static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000}};
    json segments = json::array();
    for (const auto& [in, out] : kClips) segments.push_back(json::array({in, out}));
    const double mbps = target_mbps();
    const std::string bits = std::to_string(static_cast<long long>(mbps * 1e6 + 0.5));

    auto save = [&](bool audio) {
        fs::remove_all(downloads);
        const json args = {{"source", key},
                           {"segments", segments},
                           {"crop", {{"x", 0}, {"y", 0}, {"w", kWidth}, {"h", kHeight}}},
                           {"width", kWidth},
                           {"height", kHeight},
                           {"mbps", mbps},
                           {"name", "bench.mp4"},
                           {"audio", audio},
                           {"reencode", true}};  // the picture encoded anew, not kept
        std::promise<kv::Result<json>> answer;
        auto done = answer.get_future();
        kv::UserFolders folders;
        folders.downloads = downloads;
        const kv::CommandContext context{
            [](const std::string&, const json&) {}, sources, media, jobs, folders, {{}, settings}};
        kv::dispatch_command(context, kv::FileScope(folders), "kaydet", args,
                             [&](kv::Result<json> r) { answer.set_value(std::move(r)); });
        const auto result = done.get();
        if (!result) std::fprintf(stderr, "save failed: %s\n", result.error().c_str());
        return result.ok();
    };
    // The same 60 s cut once as one piece, the same encoder settings.
    auto baseline = [&]() {
        std::vector<std::string> args{"-nostdin", "-v", "error", "-ss", "5", "-to", "65", "-i", "file:" + source};
        args.insert(args.end(),
                    {"-c:v", "libx264", "-preset", settings.x264_preset, "-b:v", bits, "-pix_fmt", "yuv420p"});
        if (!settings.x264_params.empty()) args.insert(args.end(), {"-x264-params", settings.x264_params});
        args.insert(args.end(),
                    {"-c:a", "aac", "-b:a", settings.audio_bitrate, "-movflags", "+faststart", "-f", "mp4"});
        args.insert(args.end(), {"-y", "file:" + work + "/baseline.mp4"});
        return run_ffmpeg(args, settings);
    };

    std::printf("x264 preset %s (%s), %.4f Mbit/s, 3 clips = %.0f s of 1920x1080, load average %.2f before\n",
                settings.x264_preset.c_str(), settings.x264_params.c_str(), mbps, kSelected, load_average());
    std::vector<Timing> base, with_sound, without_sound;
    for (int r = 0; r < runs; ++r) {
        base.push_back(timed(baseline));
        with_sound.push_back(timed([&] { return save(true); }));
        without_sound.push_back(timed([&] { return save(false); }));
    }
    const Timing b = median(base), ws = median(with_sound), wo = median(without_sound);
    // CPU / 2 / 60 s: the wall figure the two cores would give if the save
    // had them to itself; on a busy machine the wall figure is inflated.
    std::printf("%-34s %8s %8s %12s %12s %12s\n", "", "wall s", "CPU s", "wall / 60 s", "/ baseline", "CPU/2/60 s");
    std::printf("%-34s %8.2f %8s %12s %12s %12s\n", "recorder (real time)", kSelected, "", "1.000", "", "");
    auto row = [&](const char* label, const Timing& t) {
        std::printf("%-34s %8.2f %8.2f %12.3f %12.2f %12.3f\n", label, t.wall, t.cpu, t.wall / kSelected,
                    t.wall / b.wall, t.cpu / 2 / kSelected);
    };
    row("baseline: one 60 s re-encode", b);
    row("kaydet, 3 clips, with sound", ws);
    row("kaydet, 3 clips, without sound", wo);
    std::printf("load average %.2f after; goal: wall / 60 s at most 0.35 on 2 cores\n", load_average());
    fs::remove_all(downloads);
    fs::remove(work + "/baseline.mp4");
    return 0;
}
