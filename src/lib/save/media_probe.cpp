/*
 * Turns what ffprobe prints about a video into a MediaInfo. probe_media runs the program with the
 * list from probe_arguments and hands its standard output to parse_probe, which starts no process
 * and works on the JSON text alone. parse_probe walks the streams once, keeping the first usable
 * picture and the first sound. The small helpers give nothing for a missing or malformed field
 * instead of failing, so parse_probe decides which gaps matter.
 */
#include "lib/save/media_probe.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "lib/base/text.hpp"
#include "lib/process/child_process.hpp"
#include "lib/process/program_runner.hpp"
#include "lib/save/probe_json.hpp"

namespace kv {
namespace {

using json = nlohmann::json;

// ffprobe writes most numbers as strings.
std::optional<double> number_in(const json& object, const char* key) {
    const json* value = probe_member(object, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (!value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    double parsed = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars also accepts "inf" and "nan", which the isfinite test turns into nothing; "N/A"
    // already fails in from_chars.
    if (r.ec != std::errc() || !std::isfinite(parsed)) return std::nullopt;
    return parsed;
}

// "30000/1001" and the like; nothing for "0/0".
std::optional<double> rate_in(const json& stream, const char* key) {
    const json* value = probe_member(stream, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    double num = 0, den = 0;
    if (std::from_chars(text.data(), text.data() + slash, num).ec != std::errc()) return std::nullopt;
    if (std::from_chars(text.data() + slash + 1, text.data() + text.size(), den).ec != std::errc()) return std::nullopt;
    // Written as !(x > 0) so that a NaN is refused along with zero and negative values; "0/0" ends
    // here, while "30000/1001" goes on to give about 29.97.
    if (!(num > 0) || !(den > 0)) return std::nullopt;
    return num / den;
}

// ffmpeg turns a picture whose display matrix says 90 or 270 degrees upright
// before our filters see it, as players do; the crop is given in that frame.
bool quarter_turned(const json& stream) {
    std::optional<double> rotation;
    if (const json* list = probe_member(stream, "side_data_list"); list != nullptr && list->is_array()) {
        // A later entry with a rotation replaces an earlier one. The "rotate" tag is read only
        // when no entry had any.
        for (const auto& item : *list)
            if (auto r = number_in(item, "rotation")) rotation = r;
    }
    if (!rotation) {
        if (const json* tags = probe_member(stream, "tags")) rotation = number_in(*tags, "rotate");
    }
    if (!rotation) return false;
    // Rounded to whole quarter turns: -90 gives -1 and 270 gives 3, both odd, while 180 gives 2
    // and leaves width and height as they are. The remainder of -1 is -1 in C++, hence the
    // comparison with 0 and not with 1.
    const long turns = std::lround(*rotation / 90.0);
    return turns % 2 != 0;
}

// Cover art is listed as a video stream too. Without this test a song with a cover would pass for
// a video, or the cover could be taken instead of the real picture.
bool is_attached_picture(const json& stream) {
    const json* disposition = probe_member(stream, "disposition");
    if (disposition == nullptr) return false;
    const json* flag = probe_member(*disposition, "attached_pic");
    return flag != nullptr && flag->is_number() && flag->get<double>() != 0;
}

Error unreadable(std::string text) { return Error{ErrorCode::source_unreadable, std::move(text)}; }

}  // namespace

std::vector<std::string> probe_arguments(const std::string& path) {
    // The "file:" prefix keeps a path with a colon from being read as a protocol and one with a
    // leading dash from being read as an option.
    return {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", "file:" + path};
}

Result<MediaInfo> parse_probe(const std::string& probe_json, const std::string& file_name) {
    // The false turns exceptions off: broken JSON comes back as a discarded value, tested next.
    const json doc = json::parse(probe_json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return unreadable("kaynak video okunamadı: ffprobe çıktısı anlaşılamadı");

    MediaInfo info;
    double duration = 0;
    if (const json* format = probe_member(doc, "format")) duration = number_in(*format, "duration").value_or(0);
    const json* streams = probe_member(doc, "streams");
    if (streams != nullptr && streams->is_array()) {
        for (const auto& stream : *streams) {
            const json* type = probe_member(stream, "codec_type");
            const auto index = number_in(stream, "index");
            if (type == nullptr || !type->is_string() || !index) continue;
            if (*type == "video" && info.video_stream < 0 && !is_attached_picture(stream)) {
                const auto w = number_in(stream, "width");
                const auto h = number_in(stream, "height");
                // Passed over before video_stream is set, so that a later video stream with a size
                // can still be taken.
                if (!w || !h || *w <= 0 || *h <= 0) continue;
                info.video_stream = static_cast<int>(*index);
                info.width = static_cast<std::int64_t>(*w);
                info.height = static_cast<std::int64_t>(*h);
                // A 1920x1080 stream turned by 90 degrees is shown as 1080x1920, and MediaInfo
                // holds the shown size.
                if (quarter_turned(stream)) std::swap(info.width, info.height);
                const auto rate = rate_in(stream, "avg_frame_rate");
                const auto fallback = rate_in(stream, "r_frame_rate");
                // An average rate of "0/0" falls through to r_frame_rate, and without either 25
                // frames a second are assumed, that is 0.04 s a frame.
                info.frame_time = 1.0 / (rate ? *rate : fallback ? *fallback : 25.0);
                // The longest duration wins: a container of 10.0 s with a picture of 10.4 s gives
                // 10.4.
                duration = std::max(duration, number_in(stream, "duration").value_or(0));
            } else if (*type == "audio" && !info.audio_stream) {
                info.audio_stream = static_cast<int>(*index);
                duration = std::max(duration, number_in(stream, "duration").value_or(0));
            }
        }
    }
    if (info.video_stream < 0) return unreadable("kaynakta görüntü yok: " + quote(file_name) + " bir video değil");
    if (!(duration > 0)) return unreadable("kaynak videonun süresi okunamadı");
    info.duration = duration;
    return info;
}

Result<MediaInfo> probe_media(const std::string& path, const std::string& ffprobe, const std::string& path_value,
                              const StopSignal* stop, std::chrono::milliseconds limit) {
    // The options hold only the address of this watch, so it has to live until run_program
    // returns.
    const StallWatch watch(limit);
    ProgramOptions options;
    options.stop = stop;
    if (limit.count() > 0) options.stall = &watch;
    auto run = run_program(ffprobe, probe_arguments(path), environment_with("PATH", path_value), options);
    if (!run) {
        // A stop is passed on unchanged, without a prefix, since it is the caller's own wish and
        // not a fault of the video.
        if (run.error_code() == ErrorCode::stopped) return run.failure();
        if (run.error_code() == ErrorCode::stalled) return run.failure().prefixed("kaynak video okunamadı: ");
        return run.failure().prefixed("ffprobe başlatılamadı: ");
    }
    const ProgramRun& r = run.value();
    // ffprobe did start but ended with a failure, so the message is built from its status and the
    // end of its error output.
    if (!r.status.success())
        return unreadable("kaynak video okunamadı: " + program_failure_text("ffprobe", r.status, r.err_tail));
    return parse_probe(r.out, std::filesystem::path(path).filename().string());
}

}  // namespace kv
