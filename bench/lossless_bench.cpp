// How long a save that keeps the picture as it is coded takes: 10 minutes
// kept out of a one-hour 1080p file of real footage, as two clips cut between
// key frames, against the selection's own length and against ffmpeg
// stream-copying the same two ranges snapped to key frames (the most a save
// can do without cutting exactly), measured side by side in one run:
//
//   wall time / 600 s      (the goal: at most 0.03)
//   wall time / baseline   (the goal: at most 3)
//
// and the CPU seconds the children used beside them: on a machine busy with
// other work the wall figures grow, the CPU ones much less.
//
//   lossless_bench [--footage FILE] [--work DIR] [--runs N] [--gop SECONDS]
//
// The footage defaults to the shared real clip (crystal.mp4, 720x480, 12 s)
// found beside the checkout (../shared/media/). It is scaled to 1920x1080
// once (H.264 High, B-frames, a key frame every --gop seconds as cameras
// write them, default 1) and looped by stream copy to an hour; both are kept
// in DIR (default: the system's temporary folder) and reused.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/process/program_runner.hpp"
#include "lib/save/ffmpeg_args.hpp"
#include "lib/save/lossless_facts.hpp"

namespace {

using bench::children_cpu_seconds;
using bench::load_average;
using bench::median;
using bench::timed;
using bench::Timing;

namespace fs = std::filesystem;
using kv::json;

constexpr double kHour = 3600;
// Two clips of five minutes, in and out between key frames.
const std::vector<std::pair<double, double>> kClips = {{600.37, 900.37}, {1800.71, 2100.71}};

double kept_seconds() {
    double total = 0;
    for (const auto& [in, out] : kClips) total += out - in;
    return total;
}

std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) {
    auto r = kv::run_program(program, args, kv::environment_with("PATH", "/usr/local/bin:/usr/bin:/bin"));
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), r.error().c_str());
        return std::nullopt;
    }
    if (!r.value().status.success()) {
        std::fprintf(stderr, "%s failed:\n%s\n", program.c_str(), r.value().err_tail.c_str());
        return std::nullopt;
    }
    return r.value().out;
}

std::string default_footage() {
    const fs::path root = KV_SOURCE_DIR;
    for (const fs::path& up : {root.parent_path(), root.parent_path().parent_path()}) {
        const fs::path candidate = up / "shared" / "media" / "crystal.mp4";
        if (fs::exists(candidate)) return candidate.string();
    }
    return (root.parent_path() / "shared" / "media" / "crystal.mp4").string();
}

double duration_of(const std::string& path) {
    const auto out = run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    return out ? std::atof(out->c_str()) : 0;
}

// The key frame times (the file's own clock) around `at`.
std::vector<double> key_frames_near(const std::string& path, double at) {
    const auto out = run("ffprobe", kv::packet_probe_arguments(path, {{std::max(0.0, at - 15), at + 15}}));
    std::vector<double> keys;
    if (!out) return keys;
    auto packets = kv::parse_packets(*out);
    if (!packets) return keys;
    for (const auto& p : packets.value())
        if (p.stream == 0 && p.key) keys.push_back(static_cast<double>(p.pts) / 15360);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

int main(int argc, char** argv) {
    std::string footage = default_footage();
    std::string work = (fs::temp_directory_path() / "kv-lossless-bench").string();
    int runs = 1;
    double gop = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--footage" && i + 1 < argc) {
            footage = argv[++i];
        } else if (a == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--gop" && i + 1 < argc) {
            gop = std::max(0.1, std::atof(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--footage FILE] [--work DIR] [--runs N] [--gop SECONDS]\n", argv[0]);
            return 2;
        }
    }
    if (!fs::exists(footage)) {
        std::fprintf(stderr, "no footage at %s (give --footage)\n", footage.c_str());
        return 2;
    }
    fs::create_directories(work);
    char gop_text[32];
    std::snprintf(gop_text, sizeof gop_text, "%g", gop);
    const std::string scaled = work + "/footage-1080p-gop" + gop_text + ".mp4";
    const std::string hour = work + "/hour-1080p-gop" + gop_text + ".mp4";
    const std::string downloads = work + "/Downloads";
    if (!fs::exists(scaled)) {
        std::printf("scaling %s to 1920x1080 once …\n", footage.c_str());
        std::fflush(stdout);
        const std::string partial = work + "/.scaled.part.mp4";
        // 15360 ticks a second: what ffmpeg gives 30 fps H.264 in MP4.
        if (!run("ffmpeg", {"-nostdin",
                            "-v",
                            "error",
                            "-y",
                            "-i",
                            footage,
                            "-vf",
                            "scale=1920:1080",
                            "-c:v",
                            "libx264",
                            "-preset",
                            "medium",
                            "-crf",
                            "20",
                            "-bf",
                            "3",
                            "-g",
                            std::to_string(static_cast<int>(std::lround(gop * 30))),
                            "-keyint_min",
                            std::to_string(static_cast<int>(std::lround(gop * 30))),
                            "-sc_threshold",
                            "0",
                            "-pix_fmt",
                            "yuv420p",
                            "-video_track_timescale",
                            "15360",
                            "-c:a",
                            "copy",
                            partial}))
            return 1;
        fs::rename(partial, scaled);
    }
    if (!fs::exists(hour)) {
        const double once = duration_of(scaled);
        const int loops = static_cast<int>(std::ceil(kHour / once));
        std::printf("looping it %d times by stream copy …\n", loops);
        std::fflush(stdout);
        const std::string partial = work + "/.hour.part.mp4";
        if (!run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-stream_loop", std::to_string(loops - 1), "-i", scaled,
                            "-c", "copy", partial}))
            return 1;
        fs::rename(partial, hour);
    }

    // The baseline's ranges: each clip from its first key frame to its last.
    std::string list;
    for (const auto& [in, out] : kClips) {
        const auto near_in = key_frames_near(hour, in), near_out = key_frames_near(hour, out);
        const auto from = std::find_if(near_in.begin(), near_in.end(), [&](double t) { return t >= in; });
        double to = -1;
        for (double t : near_out)
            if (t <= out) to = t;
        if (from == near_in.end() || to < 0) {
            std::fprintf(stderr, "no key frames near the cuts\n");
            return 1;
        }
        char entry[64];
        std::snprintf(entry, sizeof entry, "inpoint %.6f\noutpoint %.6f\n", *from, to);
        list += *kv::concat_list_line(hour) + entry;
    }
    const std::string list_file = work + "/baseline.list";
    std::ofstream(list_file) << list;

    kv::SourceRegistry sources;
    kv::MediaServer media;
    kv::JobRegistry jobs;
    sources.record(hour);
    struct stat st;
    stat(hour.c_str(), &st);
    const json key = {
        {"name", fs::path(hour).filename().string()},
        {"size", static_cast<std::uint64_t>(st.st_size)},
        {"lastModified", static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000}};
    json segments = json::array();
    for (const auto& [in, out] : kClips) segments.push_back(json::array({in, out}));

    std::string how;
    auto save = [&](bool audio) {
        fs::remove_all(downloads);
        const json args = {
            {"source", key},       {"segments", segments}, {"crop", {{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}}},
            {"width", 1920},       {"height", 1080},       {"mbps", 8.2944},
            {"name", "bench.mp4"}, {"audio", audio}};
        std::promise<kv::Result<json>> answer;
        auto done = answer.get_future();
        kv::UserFolders folders;
        folders.downloads = downloads;
        const kv::CommandContext context{[](const std::string&, const json&) {}, sources, media, jobs, folders, {}};
        kv::dispatch_command(context, kv::FileScope(folders), "kaydet", args,
                             [&](kv::Result<json> r) { answer.set_value(std::move(r)); });
        const auto result = done.get();
        if (!result) {
            std::fprintf(stderr, "save failed: %s\n", result.error().c_str());
            return false;
        }
        how = result.value().value("lossless", false) ? "picture kept"
                                                      : "re-encoded: " + result.value().value("reason", std::string());
        return true;
    };
    auto baseline = [&]() {
        return run("ffmpeg",
                   {"-nostdin", "-v", "error", "-f", "concat", "-safe", "0", "-i", "file:" + list_file, "-map", "0:v:0",
                    "-map", "0:a:0", "-c", "copy", "-f", "mp4", "-y", "file:" + work + "/baseline.mp4"})
            .has_value();
    };

    const double kept = kept_seconds();
    std::printf("%s: %.0f s of 1920x1080 (key frame every %s s); keeping %.0f s in 2 clips; load average %.2f before\n",
                fs::path(hour).filename().c_str(), duration_of(hour), gop_text, kept, load_average());
    // A first copy reads the hour into the page cache, as the user's own
    // preview would have; neither side pays for the disk then.
    timed(baseline);
    std::vector<Timing> base, with_sound, without_sound;
    for (int r = 0; r < runs; ++r) {
        base.push_back(timed(baseline));
        with_sound.push_back(timed([&] { return save(true); }));
        without_sound.push_back(timed([&] { return save(false); }));
    }
    const Timing b = median(base), ws = median(with_sound), wo = median(without_sound);
    std::printf("%-44s %8s %8s %12s %12s\n", "", "wall s", "CPU s", "wall / kept", "/ baseline");
    auto row = [&](const char* label, const Timing& t) {
        std::printf("%-44s %8.2f %8.2f %12.4f %12.2f\n", label, t.wall, t.cpu, t.wall / kept, t.wall / b.wall);
    };
    row("baseline: stream copy snapped to key frames", b);
    row("kaydet, picture kept, with sound", ws);
    row("kaydet, picture kept, without sound", wo);
    std::printf("the save: %s\n", how.c_str());
    std::printf("load average %.2f after; goals: wall / kept at most 0.03, / baseline at most 3\n", load_average());
    fs::remove_all(downloads);
    fs::remove(work + "/baseline.mp4");
    return 0;
}
