/*
 * Probes the source, checks the cut against it, lets ffmpeg write into a temporary file in the
 * target folder and gives that file a free name only once it is complete. A cut that fits one
 * batch takes a single encode; a longer one goes through export_in_batches, which encodes part
 * files, lists them and joins them. Both ways run ffmpeg through run_ffmpeg, whose time reports
 * drive one shared ExportProgress. The first step that fails ends the save with its error.
 */
#include "lib/export_job.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <vector>

#include "lib/export_progress.hpp"
#include "lib/ffmpeg_args.hpp"
#include "lib/media_probe.hpp"
#include "lib/os_error.hpp"
#include "lib/output_files.hpp"
#include "lib/paths.hpp"
#include "lib/program_runner.hpp"
#include "lib/text.hpp"

namespace kv {
namespace {

// Of the fraction, what joining the batches takes at the end: the picture is
// only copied and the sound alone encoded, quick beside the batches.
constexpr double kJoinShare = 0.02;
constexpr std::string_view kTemporaryStem = "kaydet";

Error temporary_failed(const Error& e) { return e.prefixed("geçici dosya oluşturulamadı: "); }

// Used both before the work and after it, when the last free name went meanwhile. For "klip.mp4"
// the text names "klip.mp4" and the range "klip (1).mp4" … "klip (999).mp4".
Error no_free_name(const std::string& name) {
    return Error{ErrorCode::no_free_name,
                 "Downloads'ta boş ad kalmadı: " + quote(name) + " ve " + quote(numbered_name(name, 1)) + " … " +
                     quote(numbered_name(name, kMaxNameNumber)) + " adlarının hepsi kullanılıyor"};
}

// Runs ffmpeg to its end; `on_time` gets its position in the output, in
// seconds. `count_frames`: a run that reports writing no frame has failed.
Status run_ffmpeg(const std::vector<std::string>& ffmpeg_args, const std::string& output,
                  const ExportSettings& settings, bool count_frames, const std::function<void(double)>& on_time) {
    // Stays -1 when ffmpeg reports no count at all, which is not taken as a failure; only a last
    // reported count of 0 is.
    long long frames = -1;
    ProgramOptions options;
    options.on_line = [&](const std::string& line) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) return;
        const std::string_view key(line.data(), eq);
        const std::string_view value(line.data() + eq + 1, line.size() - eq - 1);
        long long n = 0;
        // Values that do not start with a number, such as "N/A", are passed over, so `on_time`
        // never gets a made-up position. "out_time_us=2500000" gives 2.5 seconds.
        if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc()) return;
        if (key == "out_time_us") on_time(static_cast<double>(n) / 1e6);
        if (key == "frame") frames = n;
    };
    auto run = run_program(settings.ffmpeg, ffmpeg_args, environment_with("PATH", settings.path_value), options);
    if (!run) return run.failure().prefixed("ffmpeg başlatılamadı: ");
    // Starting and succeeding are separate: run_program can answer well for a program that then
    // ended badly, so the exit status needs its own check.
    if (!run.value().status.success())
        return Error{ErrorCode::program_failed,
                     program_failure_text("ffmpeg", run.value().status, run.value().err_tail)};
    struct stat st;
    // A good exit status is not enough: an output that is missing or has zero bytes fails too,
    // even when frames are not counted.
    if ((count_frames && frames == 0) || stat(output.c_str(), &st) != 0 || st.st_size == 0)
        return Error{ErrorCode::program_failed, "ffmpeg hiç görüntü karesi yazmadı; dosya kaydedilmedi"};
    return ok_status();
}

// Writes the segments batch after batch into part files beside `output`, then
// joins the parts into `output` (see join_arguments for how the sound stays
// with the picture).
Status export_in_batches(const ExportArgs& args, const MediaInfo& info, const std::string& source,
                         const TemporaryFile& output, const ExportSettings& settings, ExportProgress& progress) {
    // A batch size of 0 would keep the loop below from ever advancing, hence the minimum of 1.
    const std::size_t batch = std::max<std::size_t>(settings.batch_size, 1);
    // Holds every part's TemporaryFile until the join has returned, since the join reads the parts
    // by the paths in the list.
    std::vector<TemporaryFile> parts;
    // Division rounded up: 20 segments in batches of 8 give (20 + 7) / 8 = 3 parts.
    parts.reserve((args.segments.size() + batch - 1) / batch);
    std::string list;
    double offset = 0;  // where this batch starts in the whole, in source seconds
    for (std::size_t first = 0; first < args.segments.size(); first += batch) {
        ExportArgs part_args = args;
        // The end is capped at the segment count. With 20 segments and batches of 8 the ranges are
        // 0–8, 8–16 and 16–20, the end excluded.
        part_args.segments.assign(
            args.segments.begin() + static_cast<std::ptrdiff_t>(first),
            args.segments.begin() + static_cast<std::ptrdiff_t>(std::min(first + batch, args.segments.size())));
        // Parts are numbered from 1 in the order of the cut, and their list lines are added in
        // that same order, which is the order of the joined file.
        auto claimed = output.sibling(std::to_string(parts.size() + 1) + ".mov");
        if (!claimed) return temporary_failed(claimed.failure());
        parts.push_back(std::move(claimed.value()));
        // ffmpeg writes the part by its path, so our own descriptor is not needed beyond claiming
        // the name.
        if (auto closed = parts.back().close(); !closed) return temporary_failed(closed.failure());
        const std::string& part = parts.back().path();
        auto line = concat_list_line(part);
        // The list holds one path per line, so a path with a line break in it cannot be listed and
        // the save ends here.
        if (!line)
            return Error{ErrorCode::io, "geçici dosya oluşturulamadı: Downloads klasörünün yolunda satır sonu var"};
        list += *line;

        // ffmpeg's time counts within this part alone; adding `offset` turns it into a position in
        // the whole cut.
        if (auto written =
                run_ffmpeg(encode_arguments(part_args, info, source, part, settings, EncodeTarget::batch_part), part,
                           settings, true, [&](double seconds) { progress.at(offset + seconds); });
            !written)
            return written;
        // Moves on by the lengths of the segments just written: 10–14 and 30–33 add 4 + 3 = 7
        // seconds, so the next batch reports from 7 onwards.
        for (const auto& s : part_args.segments) offset += s.out - s.in;
        progress.at(offset);  // on to the next batch's first segment, however briefly ffmpeg reported
    }

    // Written only now that every part is complete, and closed before ffmpeg starts, so that
    // ffmpeg reads the full list.
    auto claimed = output.sibling("list");
    if (!claimed) return temporary_failed(claimed.failure());
    TemporaryFile list_file = std::move(claimed.value());
    if (auto written = list_file.write(list); !written) return written.failure().prefixed("geçici dosya yazılamadı: ");
    if (auto closed = list_file.close(); !closed) return closed.failure().prefixed("geçici dosya yazılamadı: ");
    // The join does not count frames; it is judged by its exit status and by a non-empty output.
    // Sound is asked for only when the page wants it and the source has an audio stream.
    return run_ffmpeg(join_arguments(list_file.path(), output.path(), args.audio && info.audio_stream, settings),
                      output.path(), settings, false, [&](double seconds) { progress.joining(seconds); });
}

}  // namespace

// The order matters: everything that can refuse the save cheaply comes before the first temporary
// file, and the final name is taken after the last ffmpeg run.
Result<json> run_export_job(const EmitFn& emit, const ExportArgs& args, const std::string& source,
                            const std::string& downloads_dir, const ExportSettings& settings) {
    auto probed = probe_media(source, settings.ffprobe, settings.path_value);
    if (!probed) return probed.failure();
    const MediaInfo& info = probed.value();
    if (auto fits = check_against_source(args, info); !fits) return fits.failure();

    if (downloads_dir.empty()) return Error{ErrorCode::environment, "Downloads klasörü bilinmiyor"};
    std::error_code ec;
    // Made absolute because the answer's "path" is built from it; normalising also folds parts
    // such as "a/../b" into "b".
    const std::string dir = std::filesystem::absolute(downloads_dir, ec).lexically_normal().string();
    if (ec) return io_error(ec.value()).prefixed("Downloads klasörü bulunamadı: ");
    if (auto made = make_folders(dir); !made) return made.failure().prefixed("Downloads klasörü oluşturulamadı: ");
    // Refused before any work when every name is taken; the name itself is
    // chosen only once the file is complete.
    if (!first_free_name(dir, args.name, kMaxNameNumber)) return no_free_name(args.name);

    // Created in the target folder itself, so that placing the finished file is a move within one
    // folder and not a copy between file systems.
    auto temporary = TemporaryFile::create(dir, kTemporaryStem);
    if (!temporary) return temporary_failed(temporary.failure());
    TemporaryFile output = std::move(temporary.value());
    if (auto closed = output.close(); !closed) return temporary_failed(closed.failure());

    // Exactly one full batch still goes in a single run: with a batch size of 8, 8 segments are
    // encoded directly and 9 are split into 8 and 1.
    const bool batched = args.segments.size() > std::max<std::size_t>(settings.batch_size, 1);
    // In a batched save the encodes fill the fraction up to 0.98 and the join takes the rest; a
    // single run has the whole range.
    ExportProgress progress(emit, args.segments, batched ? 1 - kJoinShare : 1.0);
    progress.start();
    const Status written =
        batched ? export_in_batches(args, info, source, output, settings, progress)
                : run_ffmpeg(encode_arguments(args, info, source, output.path(), settings), output.path(), settings,
                             true, [&](double seconds) { progress.at(seconds); });
    if (!written) return written.failure();
    progress.finish();

    // Names are tried afresh, as another program may have taken the one found free before the
    // encode. An error here means the move failed; a result without a name means that all were
    // taken.
    auto placed = output.place_under_free_name(dir, args.name, kMaxNameNumber);
    if (!placed) return placed.failure().prefixed("dosya Downloads'a taşınamadı: ");
    if (!placed.value()) return no_free_name(args.name);
    const std::string& name = *placed.value();
    return json{{"ok", true}, {"name", name}, {"path", join_path(dir, name)}};
}

}  // namespace kv
