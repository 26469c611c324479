/*
 * Turns the first sound stream of a file the page loaded into levels from 0 to 255. The command
 * finds the path by the page's key, a probe tells whether there is sound, and ffmpeg then writes
 * the envelope as raw floats, which are scaled to the loudest. A failure in the lookup, the probe
 * or ffmpeg is returned in place of the levels.
 */
#include "lib/preview/waveform.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/preview/sources.hpp"
#include "lib/process/child_process.hpp"
#include "lib/process/program_runner.hpp"
#include "lib/save/media_probe.hpp"

namespace kv {

std::vector<std::string> waveform_arguments(const std::string& path) {
    // Down to 8 kHz first, so that the magnitude is taken of few samples; the
    // last resampling's low-pass filter averages it into the envelope.
    const std::string filter = "aformat=channel_layouts=mono,aresample=8000,aeval=exprs=abs(val(0)),aresample=" +
                               std::to_string(kWaveformRate);
    // The "file:" prefix makes ffmpeg take the path as a plain file even when it holds a colon,
    // and -nostdin keeps it off the standard input it shares with us.
    return {"-nostdin", "-v",  "error", "-i",   "file:" + path, "-map",  "0:a:0", "-vn",
            "-sn",      "-dn", "-af",   filter, "-f",           "f32le", "-"};
}

std::vector<int> envelope_levels(std::string_view f32le) {
    const std::size_t n = f32le.size() / sizeof(float);
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t bits = 0;
        // Built from the highest byte down, so the host's own byte order does not matter: 00 00 80
        // 3F gives 0x3F800000, which is 1.0.
        for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<unsigned char>(f32le[i * 4 + b]);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        // The resampler's filter rings a little below zero around silence.
        values[i] = std::isfinite(value) ? std::max(0.0f, value) : 0.0f;
    }
    const float loudest = values.empty() ? 0.0f : *std::max_element(values.begin(), values.end());
    std::vector<int> levels(n, 0);
    // Silence and empty input end here, before a division by zero.
    if (!(loudest > 0)) return levels;
    // With a loudest value of 0.5, a value of 0.25 gives 0.5 * 255 = 127.5, rounded to 128.
    for (std::size_t i = 0; i < n; ++i)
        levels[i] = static_cast<int>(std::lround(std::clamp(values[i] / loudest, 0.0f, 1.0f) * 255));
    return levels;
}

Result<json> waveform_of(const std::string& path, const ExportSettings& tools, const StopSignal* stop) {
    auto info = probe_media(path, tools.ffprobe, tools.path_value, stop, tools.stall_limit);
    if (!info) return info.failure();
    json answer{{"rate", kWaveformRate}, {"levels", json::array()}};
    // Without a sound stream, mapping 0:a:0 would make ffmpeg fail.
    if (!info.value().audio_stream) return answer;
    ProgramOptions options;
    options.stop = stop;
    auto run = run_program(tools.ffmpeg, waveform_arguments(path), environment_with("PATH", tools.path_value), options);
    if (!run) return run.failure().prefixed("ffmpeg başlatılamadı: ");
    const ProgramRun& r = run.value();
    if (!r.status.success())
        return Error{ErrorCode::source_unreadable,
                     "ses okunamadı: " + program_failure_text("ffmpeg", r.status, r.err_tail)};
    answer["levels"] = envelope_levels(r.out);
    return answer;
}

Result<json> run_waveform_command(const CommandCall& call) {
    auto path = locate_source(call.context.sources, source_key_of(call.args.member("source")));
    if (!path) return path.failure();
    return waveform_of(path.value(), call.context.settings.save, call.stop);
}

}  // namespace kv
