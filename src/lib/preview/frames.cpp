#include "lib/preview/frames.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "lib/base/os_error.hpp"
#include "lib/base/output_files.hpp"
#include "lib/base/paths.hpp"
#include "lib/base/private_folder.hpp"
#include "lib/preview/sources.hpp"
#include "lib/process/child_process.hpp"
#include "lib/process/program_runner.hpp"
#include "lib/save/media_probe.hpp"

namespace kv {
namespace {

// Written once an overview pass has gone through the whole file: without it
// the key frames in the folder may be those of a pass that was stopped.
constexpr const char* kOverviewDone = "overview.done";

std::string number_text(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    return buf;
}

// A time the page sends, to whole milliseconds; one past any real file's length stays a number.
long long to_ms(double seconds) { return std::llround(std::clamp(seconds, 0.0, 1e9) * 1000.0); }

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::string scale_filter() { return "scale=-2:" + std::to_string(kFrameHeight); }

json frame_entry(const FrameFolder& folder, long long ms, const std::string& file) {
    return json{{"t", static_cast<double>(ms) / 1000.0}, {"src", frame_url(folder, file)}};
}

// The key frames in the folder, by their time in milliseconds.
std::map<long long, std::string> key_frames_in(const std::string& folder) {
    std::map<long long, std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 6 || name[0] != 'k' || !name.ends_with(".jpg")) continue;
        const std::string digits = name.substr(1, name.size() - 5);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        found[std::stoll(digits)] = name;
    }
    return found;
}

Status run_ffmpeg(const ExportSettings& tools, const std::vector<std::string>& args, const StopSignal* stop,
                  std::function<void(const std::string&)> on_line = {}) {
    ProgramOptions options;
    options.stop = stop;
    options.on_line = std::move(on_line);
    auto run = run_program(tools.ffmpeg, args, environment_with("PATH", tools.path_value), options);
    if (!run)
        return run.failure().code == ErrorCode::start_failed ? run.failure().prefixed("ffmpeg başlatılamadı: ")
                                                             : run.failure();
    const ProgramRun& r = run.value();
    if (!r.status.success())
        return Error{ErrorCode::source_unreadable,
                     "kareler çıkarılamadı: " + program_failure_text("ffmpeg", r.status, r.err_tail)};
    return ok_status();
}

// Pictures named by their frame's time in milliseconds, as the encoder counts it.
void append_keyed_pictures(std::vector<std::string>& args, const std::string& folder) {
    for (const char* a :
         {"-fps_mode", "passthrough", "-enc_time_base", "1:1000", "-q:v", "5", "-f", "image2", "-frame_pts", "1"})
        args.emplace_back(a);
    args.push_back(join_path(folder, "k%d.jpg"));
}

}  // namespace

std::vector<std::string> overview_arguments(const std::string& path, double spacing, const std::string& folder) {
    // The select filter sees only the key frames the decoder made; it keeps
    // one every `spacing` seconds, so a long file costs no more pictures than
    // a short one. The encoder counts in milliseconds, and the image writer
    // names each file by its frame's time in that count.
    const std::string select =
        "select='isnan(prev_selected_t)+gte(t-prev_selected_t\\," + number_text(std::max(0.0, spacing)) + ")'";
    std::vector<std::string> args{
        "-nostdin", "-v",  "error",        "-y",   "-skip_frame",
        "nokey",    "-i",  "file:" + path, "-map", "0:v:0",
        "-an",      "-sn", "-dn",          "-vf",  select + "," + scale_filter(),
    };
    append_keyed_pictures(args, folder);
    return args;
}

std::vector<std::string> key_frame_arguments(const std::string& path, double seconds, const std::string& folder) {
    // Seeking lands on the key frame at or before the time, and only that frame is decoded;
    // its time, counted from the start of the file as the player counts, names the file.
    std::vector<std::string> args{
        "-nostdin",
        "-v",
        "error",
        "-y",
        "-skip_frame",
        "nokey",
        "-noaccurate_seek",
        "-ss",
        number_text(seconds),
        "-copyts",
        "-start_at_zero",
        "-i",
        "file:" + path,
        "-map",
        "0:v:0",
        "-frames:v",
        "1",
        "-an",
        "-sn",
        "-dn",
        "-vf",
        scale_filter(),
    };
    append_keyed_pictures(args, folder);
    return args;
}

std::vector<std::string> exact_frame_arguments(const std::string& path, double seconds, const std::string& out) {
    // Seeking before the input lands on the key frame before the time and
    // decodes from there to the frame itself.
    return {"-nostdin", "-v",           "error", "-y",    "-ss",          number_text(seconds),
            "-i",       "file:" + path, "-map",  "0:v:0", "-frames:v",    "1",
            "-an",      "-sn",          "-dn",   "-vf",   scale_filter(), "-q:v",
            "5",        "-f",           "mjpeg", out};
}

Result<json> overview_frames(const std::string& path, const FrameFolder& folder, const ExportSettings& tools,
                             const StopSignal* stop, const FramesMade& made) {
    const std::string done = join_path(folder.path, kOverviewDone);
    if (::access(done.c_str(), F_OK) != 0) {
        auto info = probe_media(path, tools.ffprobe, tools.path_value, stop, tools.stall_limit);
        if (!info) return info.failure();
        if (info.value().video_stream < 0) return json{{"frames", json::array()}};
        // A hair under the even share: key frames at whole seconds would otherwise miss the
        // mark by a rounding and leave gaps twice as wide.
        const double spacing = info.value().duration / kOverviewFrames * 0.99;
        // ffmpeg reports its progress twice a second; each report hands on the key frames
        // written since, all but the newest, which may still be being written.
        std::vector<std::string> args = overview_arguments(path, spacing, folder.path);
        args.insert(args.begin() + 1, {"-progress", "pipe:1"});
        long long announced = -1;
        auto report = [&](const std::string& line) {
            if (!made || !line.starts_with("progress=")) return;
            const auto found = key_frames_in(folder.path);
            if (found.size() < 2) return;
            const long long newest = found.rbegin()->first;
            json fresh = json::array();
            for (auto it = found.upper_bound(announced); it != found.end() && it->first < newest; ++it) {
                fresh.push_back(frame_entry(folder, it->first, it->second));
                announced = it->first;
            }
            if (!fresh.empty()) made(fresh);
        };
        if (auto ran = run_ffmpeg(tools, args, stop, report); !ran) return ran.failure();
        auto marker = TemporaryFile::create(folder.path, kOverviewDone);
        if (!marker) return marker.failure();
        if (auto closed = marker.value().close(); !closed) return closed.failure();
        if (auto placed = marker.value().replace(done); !placed) return placed.failure();
    }
    json frames = json::array();
    for (const auto& [ms, name] : key_frames_in(folder.path)) frames.push_back(frame_entry(folder, ms, name));
    return json{{"frames", std::move(frames)}};
}

std::vector<long long> wanted_ms(const std::vector<double>& times) {
    std::vector<long long> wanted;
    for (double t : times) wanted.push_back(to_ms(t));
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    return wanted;
}

Result<json> key_frames_at(const std::string& path, const FrameFolder& folder, const std::vector<double>& times,
                           const ExportSettings& tools, const StopSignal* stop) {
    std::map<long long, std::string> chosen;
    if (::access(join_path(folder.path, kOverviewDone).c_str(), F_OK) == 0) {
        // The overview has them all: the one at or before each time.
        const auto found = key_frames_in(folder.path);
        for (long long ms : wanted_ms(times)) {
            auto it = found.upper_bound(ms);
            if (it != found.begin()) --it;
            if (it != found.end()) chosen.insert(*it);
        }
    } else {
        // Each seek writes into a folder of its own, named by the frame's time only once it is
        // whole, so a half-written picture never stands under a name that is served.
        auto scratch = PrivateFolder::create(folder.path, ".keys-");
        if (!scratch) return scratch.failure();
        for (long long ms : wanted_ms(times)) {
            if (stop && stop->raised()) return Error{ErrorCode::stopped, "durduruldu"};
            auto ran = run_ffmpeg(
                tools, key_frame_arguments(path, static_cast<double>(ms) / 1000.0, scratch.value().path()), stop);
            if (!ran) return ran.failure();
            for (const auto& [key_ms, name] : key_frames_in(scratch.value().path())) {
                if (::rename(join_path(scratch.value().path(), name).c_str(), join_path(folder.path, name).c_str()) !=
                    0)
                    return io_error(errno);
                chosen[key_ms] = name;
            }
        }
    }
    json frames = json::array();
    for (const auto& [ms, name] : chosen) frames.push_back(frame_entry(folder, ms, name));
    return json{{"frames", std::move(frames)}};
}

Result<json> exact_frames(const std::string& path, const FrameFolder& folder, const std::vector<double>& times,
                          const ExportSettings& tools, const StopSignal* stop) {
    const std::vector<long long> wanted = wanted_ms(times);
    json frames = json::array();
    for (long long ms : wanted) {
        if (stop && stop->raised()) return Error{ErrorCode::stopped, "durduruldu"};
        const std::string name = "e" + std::to_string(ms) + ".jpg";
        const std::string target = join_path(folder.path, name);
        if (!file_exists(target)) {
            auto part = TemporaryFile::create(folder.path, "e" + std::to_string(ms));
            if (!part) return part.failure();
            if (auto closed = part.value().close(); !closed) return closed.failure();
            auto ran = run_ffmpeg(
                tools, exact_frame_arguments(path, static_cast<double>(ms) / 1000.0, part.value().path()), stop);
            if (!ran) return ran.failure();
            // A time past the end makes no picture: nothing to show there.
            if (!file_exists(part.value().path())) continue;
            if (auto placed = part.value().replace(target); !placed) return placed.failure();
        }
        frames.push_back(frame_entry(folder, ms, name));
    }
    return json{{"frames", std::move(frames)}};
}

Result<json> run_frames_command(const CommandCall& call) {
    const CommandContext& context = call.context;
    auto path = locate_source(context.sources, source_key_of(call.args.member("source")));
    if (!path) return path.failure();
    auto folder = context.frames.folder_for(path.value());
    if (!folder) return folder.failure();
    auto answer = [&]() {
        if (!call.args.has("times")) {
            const std::string job = call.args.has("job") ? call.args.text("job") : std::string();
            const EmitFn emit = context.emit;
            return overview_frames(path.value(), folder.value(), context.settings.save, call.stop,
                                   [&emit, &job](const json& frames) {
                                       emit(std::string(kFramesProgressEvent), json{{"job", job}, {"frames", frames}});
                                   });
        }
        std::vector<double> times;
        for (const json& t : call.args.items("times")) times.push_back(t.get<double>());
        if (call.args.flag("keys"))
            return key_frames_at(path.value(), folder.value(), times, context.settings.save, call.stop);
        return exact_frames(path.value(), folder.value(), times, context.settings.save, call.stop);
    }();
    context.frames.trim(folder.value().name);
    return answer;
}

}  // namespace kv
