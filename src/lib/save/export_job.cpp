/*
 * Turns a checked selection into a finished file in Downloads. The source is probed first because
 * the selection's fit can only be judged against what the probe found; then the folder is made and
 * ffmpeg writes into a temporary file there, in one run or in batches. Only a complete file is
 * given its final name, and the outer function rewords a stop.
 */
#include "lib/save/export_job.hpp"

#include <algorithm>
#include <filesystem>

#include "lib/base/os_error.hpp"
#include "lib/base/output_files.hpp"
#include "lib/base/paths.hpp"
#include "lib/base/text.hpp"
#include "lib/save/export_batches.hpp"
#include "lib/save/export_progress.hpp"
#include "lib/save/ffmpeg_args.hpp"
#include "lib/save/ffmpeg_run.hpp"
#include "lib/save/media_probe.hpp"

namespace kv {
namespace {

// Of the fraction, what joining the batches takes at the end: the picture is
// only copied and the sound alone encoded, quick beside the batches.
constexpr double kJoinShare = 0.02;
constexpr std::string_view kTemporaryStem = "kaydet";

Error temporary_failed(const Error& e) { return e.prefixed("geçici dosya oluşturulamadı: "); }

Error no_free_name(const std::string& name) {
    return Error{ErrorCode::no_free_name,
                 "Downloads'ta boş ad kalmadı: " + quote(name) + " ve " + quote(numbered_name(name, 1)) + " … " +
                     quote(numbered_name(name, kMaxNameNumber)) + " adlarının hepsi kullanılıyor"};
}

Result<json> save(const EmitFn& emit, const ExportArgs& args, const std::string& source,
                  const std::string& downloads_dir, const ExportSettings& settings, const StopSignal* stop) {
    auto probed = probe_media(source, settings.ffprobe, settings.path_value, stop, settings.stall_limit);
    if (!probed) return probed.failure();
    const MediaInfo& info = probed.value();
    if (auto fits = check_against_source(args, info); !fits) return fits.failure();

    if (downloads_dir.empty()) return Error{ErrorCode::environment, "Downloads klasörü bilinmiyor"};
    std::error_code ec;
    // A relative folder is resolved once, here, since the answer promises an absolute path.
    const std::string dir = std::filesystem::absolute(downloads_dir, ec).lexically_normal().string();
    if (ec) return io_error(ec.value()).prefixed("Downloads klasörü bulunamadı: ");
    if (auto made = make_folders(dir); !made) return made.failure().prefixed("Downloads klasörü oluşturulamadı: ");
    // Refused before any work when every name is taken; the name itself is
    // chosen only once the file is complete.
    if (!first_free_name(dir, args.name, kMaxNameNumber)) return no_free_name(args.name);

    auto temporary = TemporaryFile::create(dir, kTemporaryStem);
    if (!temporary) return temporary_failed(temporary.failure());
    TemporaryFile output = std::move(temporary.value());
    // ffmpeg opens the file by its path and overwrites it (-y), so this process gives up its own
    // handle and keeps only the name.
    if (auto closed = output.close(); !closed) return temporary_failed(closed.failure());

    // A batch size of 0 counts as 1. With 8, eight segments still go through one run and nine are
    // batched; the fraction then reaches at most 0.98 before the join.
    const bool batched = args.segments.size() > std::max<std::size_t>(settings.batch_size, 1);
    ExportProgress progress(emit, args.segments, batched ? 1 - kJoinShare : 1.0);
    progress.start();
    const Status written = batched ? export_in_batches(args, info, source, output, settings, progress, stop)
                                   : run_ffmpeg(
                                         encode_arguments(args, info, source, output.path(), settings), output.path(),
                                         settings, true, [&](double seconds) { progress.at(seconds); }, stop);
    if (!written) return written.failure();
    // The page sees fraction 1 before the file has its name, and placing can still fail after
    // that; the answer decides, not the last event.
    progress.finish();

    auto placed = output.place_under_free_name(dir, args.name, kMaxNameNumber);
    if (!placed) return placed.failure().prefixed("dosya Downloads'a taşınamadı: ");
    // Names free at the earlier check may have been taken while ffmpeg ran, so running out of them
    // is answered here once more.
    if (!placed.value()) return no_free_name(args.name);
    const std::string& name = *placed.value();
    return json{{"ok", true}, {"name", name}, {"path", join_path(dir, name)}};
}

}  // namespace

// Whichever step was interrupted, a stop gets one fixed text and keeps its code; other failures
// pass through unchanged.
Result<json> run_export_job(const EmitFn& emit, const ExportArgs& args, const std::string& source,
                            const std::string& downloads_dir, const ExportSettings& settings, const StopSignal* stop) {
    auto saved = save(emit, args, source, downloads_dir, settings, stop);
    if (!saved && saved.error_code() == ErrorCode::stopped) return Error{ErrorCode::stopped, "Kaydetme durduruldu"};
    return saved;
}

}  // namespace kv
