/*
 * Encodes a long list of segments as several smaller ffmpeg runs, each into its own part file,
 * then joins the parts with one more run that reads them from a list file. The part objects stay
 * in a vector until that last run has returned, since the list refers to them by path. List lines
 * are added in batch order, which keeps the segments in theirs. The first step that fails ends the
 * save with its error.
 */
#include "lib/save/export_batches.hpp"

#include <algorithm>
#include <vector>

#include "lib/save/ffmpeg_args.hpp"
#include "lib/save/ffmpeg_run.hpp"

namespace kv {
namespace {

Error temporary_failed(const Error& e) { return e.prefixed("geçici dosya oluşturulamadı: "); }

}  // namespace

Status export_in_batches(const ExportArgs& args, const MediaInfo& info, const std::string& source,
                         const TemporaryFile& output, const ExportSettings& settings, ExportProgress& progress,
                         const StopSignal* stop) {
    // A batch size of zero would divide by zero below and keep the loop from advancing.
    const std::size_t batch = std::max<std::size_t>(settings.batch_size, 1);
    std::vector<TemporaryFile> parts;
    // Rounds up: 25 segments in batches of 10 give (25 + 9) / 10 = 3 parts.
    parts.reserve((args.segments.size() + batch - 1) / batch);
    std::string list;
    double offset = 0;  // where this batch starts in the whole, in source seconds
    for (std::size_t first = 0; first < args.segments.size(); first += batch) {
        ExportArgs part_args = args;
        // The last batch may be short: with 25 segments and batches of 10 it runs from 20 to
        // min(30, 25), so it holds 5.
        part_args.segments.assign(
            args.segments.begin() + static_cast<std::ptrdiff_t>(first),
            args.segments.begin() + static_cast<std::ptrdiff_t>(std::min(first + batch, args.segments.size())));
        auto claimed = output.sibling(std::to_string(parts.size() + 1) + ".mov");
        if (!claimed) return temporary_failed(claimed.failure());
        parts.push_back(std::move(claimed.value()));
        if (auto closed = parts.back().close(); !closed) return temporary_failed(closed.failure());
        const std::string& part = parts.back().path();
        auto line = concat_list_line(part);
        if (!line)
            return Error{ErrorCode::io, "geçici dosya oluşturulamadı: Downloads klasörünün yolunda satır sonu var"};
        list += *line;

        // The callback's seconds count from the start of this part, so the earlier batches' length
        // is added: 3 s into the second part, after a first of 12 s, is reported as 15.
        if (auto written = run_ffmpeg(
                encode_arguments(part_args, info, source, part, settings, EncodeTarget::batch_part), part, settings,
                true, [&](double seconds) { progress.at(offset + seconds); }, stop);
            !written)
            return written;
        for (const auto& s : part_args.segments) offset += s.out - s.in;
        progress.at(offset);  // on to the next batch's first segment, however briefly ffmpeg reported
    }

    auto claimed = output.sibling("list");
    if (!claimed) return temporary_failed(claimed.failure());
    TemporaryFile list_file = std::move(claimed.value());
    if (auto written = list_file.write(list); !written) return written.failure().prefixed("geçici dosya yazılamadı: ");
    // Closed before the join starts, since ffmpeg reads the list by its path.
    if (auto closed = list_file.close(); !closed) return closed.failure().prefixed("geçici dosya yazılamadı: ");
    return run_ffmpeg(
        join_arguments(list_file.path(), output.path(), args.audio && info.audio_stream, settings), output.path(),
        settings, false, [&](double seconds) { progress.joining(seconds); }, stop);
}

}  // namespace kv
