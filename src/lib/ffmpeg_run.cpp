/*
 * Runs ffmpeg to its end, passes its progress on while it works and judges the result by exit
 * status, frame count and output file.
 */
#include "lib/ffmpeg_run.hpp"

#include <sys/stat.h>

#include <charconv>
#include <string_view>

#include "lib/child_process.hpp"
#include "lib/program_runner.hpp"

namespace kv {

// Blocks until ffmpeg has ended. `on_time` gets seconds of output; with `count_frames` set, a last
// reported count of 0 fails the run.
Status run_ffmpeg(const std::vector<std::string>& ffmpeg_args, const std::string& output,
                  const ExportSettings& settings, bool count_frames, const std::function<void(double)>& on_time) {
    // -1 means that no count was reported, which is kept apart from a reported 0.
    long long frames = -1;
    ProgramOptions options;
    options.on_line = [&](const std::string& line) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) return;
        const std::string_view key(line.data(), eq);
        const std::string_view value(line.data() + eq + 1, line.size() - eq - 1);
        long long n = 0;
        // Drops values without a leading number, such as "N/A"; "out_time_us=1500000" becomes 1.5
        // seconds.
        if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc()) return;
        if (key == "out_time_us") on_time(static_cast<double>(n) / 1e6);
        if (key == "frame") frames = n;
    };
    auto run = run_program(settings.ffmpeg, ffmpeg_args, environment_with("PATH", settings.path_value), options);
    if (!run) return run.failure().prefixed("ffmpeg başlatılamadı: ");
    if (!run.value().status.success())
        return Error{ErrorCode::program_failed,
                     program_failure_text("ffmpeg", run.value().status, run.value().err_tail)};
    struct stat st;
    // Catches runs that exit well but leave no file or an empty one.
    if ((count_frames && frames == 0) || stat(output.c_str(), &st) != 0 || st.st_size == 0)
        return Error{ErrorCode::program_failed, "ffmpeg hiç görüntü karesi yazmadı; dosya kaydedilmedi"};
    return ok_status();
}

}  // namespace kv
