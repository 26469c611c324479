/*
 * Runs one ffmpeg process and turns its key=value progress lines into positions for the caller and
 * signs of life for the stall watch. After it ends, the exit status, the last frame count and the
 * size of the output together decide whether it succeeded.
 */
#include "lib/save/ffmpeg_run.hpp"

#include <sys/stat.h>

#include <charconv>
#include <string_view>

#include "lib/process/child_process.hpp"
#include "lib/process/program_runner.hpp"

namespace kv {

Status run_ffmpeg(const std::vector<std::string>& ffmpeg_args, const std::string& output,
                  const ExportSettings& settings, bool count_frames, const std::function<void(double)>& on_time,
                  const StopSignal* stop) {
    // -1 means no frame count was reported, which the check at the end does not treat as zero
    // frames.
    long long frames = -1;
    // ffmpeg reports every half second while it runs, also when it gets
    // nowhere (a read that never returns aside); only output that grows in
    // time, frames or bytes counts as progress.
    long long furthest_time = -1, furthest_size = -1;
    StallWatch watch(settings.stall_limit);
    ProgramOptions options;
    options.on_line = [&](const std::string& line) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) return;
        const std::string_view key(line.data(), eq);
        const std::string_view value(line.data() + eq + 1, line.size() - eq - 1);
        long long n = 0;
        // Values that do not start with a number, such as N/A, are skipped.
        if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc()) return;
        auto grows = [&](long long& furthest) {
            if (n <= furthest) return;
            furthest = n;
            watch.moved();
        };
        if (key == "out_time_us") {
            grows(furthest_time);
            on_time(static_cast<double>(n) / 1e6);
        }
        if (key == "total_size") grows(furthest_size);
        if (key == "frame") {
            // Counting starts from -1, so even a first report of frame 0 is movement.
            if (n > frames) watch.moved();
            frames = n;
        }
    };
    options.stop = stop;
    // A limit of zero leaves the run without a watch.
    if (settings.stall_limit.count() > 0) options.stall = &watch;
    auto run = run_program(settings.ffmpeg, ffmpeg_args, environment_with("PATH", settings.path_value), options);
    if (!run) {
        // Passed on without a prefix; run_export_job recognises a stop by its code and words it
        // there.
        if (run.error_code() == ErrorCode::stopped) return run.failure();
        if (run.error_code() == ErrorCode::stalled)
            return Error{ErrorCode::stalled, stall_text("ffmpeg", settings.stall_limit) + "; kaydetme durduruldu"};
        return run.failure().prefixed("ffmpeg başlatılamadı: ");
    }
    if (!run.value().status.success())
        return Error{ErrorCode::program_failed,
                     program_failure_text("ffmpeg", run.value().status, run.value().err_tail)};
    struct stat st;
    // A successful exit is not enough: the save creates its output empty beforehand, so the file
    // existing proves nothing and its size is checked too.
    if ((count_frames && frames == 0) || stat(output.c_str(), &st) != 0 || st.st_size == 0)
        return Error{ErrorCode::program_failed, "ffmpeg hiç görüntü karesi yazmadı; dosya kaydedilmedi"};
    return ok_status();
}

}  // namespace kv
