/*
 * Carries out a save that copies the source's coded picture and re-encodes only the pieces the
 * plan marks for it, and can also say beforehand whether a source allows this. save_lossless works
 * in a fixed order: refusals, plan, check of the decoder starts, encoded edges, copied stretches,
 * sound, concat list, join. Each step uses the plan and the files left by the steps before it, so
 * the objects holding those files live until the join is over. An Error means that something went
 * wrong, while a refused outcome means that the picture cannot be kept and says why.
 */
#include "lib/save/lossless_job.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/process/child_process.hpp"
#include "lib/save/ffmpeg_args.hpp"
#include "lib/save/ffmpeg_run.hpp"
#include "lib/process/program_runner.hpp"
#include "lib/save/lossless_args.hpp"
#include "lib/save/lossless_facts.hpp"
#include "lib/save/lossless_plan.hpp"

namespace kv {
namespace {

// Of the work, how much one second of encoded edge weighs against one second
// of copied picture: measured on 1080p, an edge costs a hundred times the
// copy of the same length.
constexpr double kEdgeWeight = 100;
// The first seconds of a source looked at for key frames that later frames
// refer across, when the page asks before saving.
constexpr double kPeekSeconds = 10;

Error temporary_failed(const Error& e) { return e.prefixed("geçici dosya oluşturulamadı: "); }

// ffprobe or ffmpeg run for what it prints; errors as probe_media words them.
Result<std::string> output_of(const std::string& program, const std::vector<std::string>& args,
                              const ExportSettings& settings, const StopSignal* stop) {
    const StallWatch watch(settings.stall_limit);
    ProgramOptions options;
    options.stop = stop;
    // A stall limit of zero leaves the run unwatched.
    if (settings.stall_limit.count() > 0) options.stall = &watch;
    auto run = run_program(program, args, environment_with("PATH", settings.path_value), options);
    const std::string name = program == settings.ffmpeg ? "ffmpeg" : "ffprobe";
    if (!run) {
        // A stop is passed on without any prefix, as it says nothing about the source or the
        // program.
        if (run.error_code() == ErrorCode::stopped) return run.failure();
        if (run.error_code() == ErrorCode::stalled) return run.failure().prefixed("kaynak video okunamadı: ");
        return run.failure().prefixed(name + " başlatılamadı: ");
    }
    // What a failed run printed is thrown away, because a listing cut short could pass for a
    // complete one.
    if (!run.value().status.success())
        return Error{ErrorCode::source_unreadable,
                     "kaynak video okunamadı: " + program_failure_text(name, run.value().status, run.value().err_tail)};
    return std::move(run.value().out);
}

// Reads what MediaInfo does not carry; `info` only says which streams to look up.
Result<SourceFacts> probe_facts(const std::string& source, const MediaInfo& info, const ExportSettings& settings,
                                const StopSignal* stop) {
    auto out = output_of(settings.ffprobe, probe_arguments(source), settings, stop);
    if (!out) return out.failure();
    return parse_source_facts(out.value(), info);
}

Result<std::vector<std::string>> encoders(const ExportSettings& settings, const StopSignal* stop) {
    auto out = output_of(settings.ffmpeg, encoder_list_arguments(), settings, stop);
    if (!out) return out.failure();
    return parse_encoder_names(out.value());
}

// A refusal travels as a successful Result, so callers have to look at the outcome itself and not
// just at whether there was an error.
LosslessOutcome refused(std::string why) { return LosslessOutcome{false, std::move(why)}; }

// 180000 ticks of 1/90000 give 2 seconds. `den` must not be 0.
double seconds_of(std::int64_t ticks, const TimeBase& tb) {
    return static_cast<double>(ticks) * static_cast<double>(tb.num) / static_cast<double>(tb.den);
}

// Claims a name beside the output and closes our handle at once, as ffmpeg writes the file by its
// path.
Result<TemporaryFile> closed_sibling(const TemporaryFile& output, const std::string& tag) {
    auto claimed = output.sibling(tag);
    if (!claimed) return temporary_failed(claimed.failure());
    if (auto closed = claimed.value().close(); !closed) return temporary_failed(closed.failure());
    return std::move(claimed.value());
}

// Closed before it is returned, so that ffmpeg finds the whole text when it opens the list.
Result<TemporaryFile> written_sibling(const TemporaryFile& output, const std::string& tag, const std::string& text) {
    auto claimed = output.sibling(tag);
    if (!claimed) return temporary_failed(claimed.failure());
    TemporaryFile file = std::move(claimed.value());
    if (auto written = file.write(text); !written) return written.failure().prefixed("geçici dosya yazılamadı: ");
    if (auto closed = file.close(); !closed) return closed.failure().prefixed("geçici dosya yazılamadı: ");
    return file;
}

// A concat list holds one directive per line, so a path with a line break in it cannot be written
// there. save_lossless replaces this message when the path is the source's, since the wording here
// speaks of the output folder.
Result<std::string> file_line(const std::string& path) {
    auto line = concat_list_line(path);
    if (!line) return Error{ErrorCode::io, "geçici dosya oluşturulamadı: Downloads klasörünün yolunda satır sonu var"};
    return *line;
}

// Lists packets around every clip's ends, further each time the key frames
// lie beyond, until a plan comes out or copying is refused.
Result<PlanAttempt> make_plan(const ExportArgs& args, const MediaInfo& info, const SourceFacts& facts,
                              const std::string& source, const ExportSettings& settings, bool copy_audio,
                              const StopSignal* stop) {
    double longest = 0;
    for (const auto& s : args.segments) longest = std::max(longest, s.out - s.in);
    // Each round lists the packets afresh with the larger reach and plans from those alone;
    // nothing is carried over from the round before.
    for (double reach = kFirstReach;; reach *= kReachGrowth) {
        auto out =
            output_of(settings.ffprobe, packet_probe_arguments(source, packet_windows(args.segments, facts, reach)),
                      settings, stop);
        if (!out) return out.failure();
        auto packets = parse_packets(out.value());
        if (!packets) return packets.failure();
        PlanAttempt attempt = plan_lossless(args.segments, facts, info, packets.value(), reach, copy_audio);
        if (!attempt.wider) return attempt;
        // The windows around a clip's two ends meet once the reach is half its length: for a
        // longest clip of 30 seconds, at 15. Reading wider would then find nothing new inside any
        // clip, so this is also what ends the loop.
        if (2 * reach >= longest) {
            attempt.wider = false;
            attempt.refusal = "görüntü paketleri eksik okundu; kesim yerleri bulunamadı";
            return attempt;
        }
    }
}

// Appends the bytes of `from` to `to`.
Status append_file(const std::string& from, TemporaryFile& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return Error{ErrorCode::io, "geçici dosya okunamadı"};
    // Plain bytes can be strung together here because every ADTS frame has a header of its own.
    // The part is held in memory whole.
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return to.write(bytes);
}

// One piece to encode, the file it goes to, and where in the output it ends.
struct EdgeRun {
    // Points into the plan's pieces, so the plan must stay in place until encoding is over.
    const Piece* piece;
    std::string path;
    double ends_at;  // seconds of output
};

// An edge is a second or so of frames: one ffmpeg run keeps about one core
// busy for it, so two at a time use both cores of the machines we build for.
constexpr std::size_t kEdgesAtOnce = 2;

// Encodes every edge, two at a time, and lists what each came out as (in
// the order given); nothing when one came out empty.
Result<std::optional<std::vector<PieceTiming>>> encode_edges(const std::vector<EdgeRun>& edges,
                                                             const SourceFacts& facts, int reorder,
                                                             const std::string& source, const ExportSettings& settings,
                                                             ExportProgress& progress, const StopSignal* stop) {
    // Worker threads fill the slot of their own edge, which keeps the order given whichever edge
    // finishes first. A slot left empty means that no frames came out.
    std::vector<std::optional<PieceTiming>> timings(edges.size());
    std::optional<Error> failure;
    std::mutex mu;  // the above, and the progress
    std::atomic<std::size_t> next{0};
    const auto encode_one = [&](const EdgeRun& edge) -> Result<std::optional<PieceTiming>> {
        // Progress from inside the run is dropped, because it would arrive without the lock;
        // work() reports once an edge is finished.
        if (auto written = run_ffmpeg(
                edge_encode_arguments(*edge.piece, facts, source, edge.path, settings.edge, reorder), edge.path,
                settings, true, [](double) {}, stop);
            !written)
            return written.failure();
        // The written file is listed again because the join depends on the timestamps the encoder
        // really produced, not on those asked for.
        auto listing = output_of(settings.ffprobe, piece_probe_arguments(edge.path), settings, stop);
        if (!listing) return listing.failure();
        auto packets = parse_packets(listing.value());
        if (!packets) return packets.failure();
        return piece_timing(packets.value());
    };
    const auto work = [&]() {
        for (;;) {
            // The atomic step hands each edge to exactly one worker.
            const std::size_t k = next++;
            if (k >= edges.size()) return;
            {
                std::lock_guard lock(mu);
                // After a failure no further edge is begun, but one already running in the other
                // worker goes on to its end.
                if (failure) return;
            }
            // Starts out as an error, so that an exception below leaves a failure behind and not
            // an empty result.
            Result<std::optional<PieceTiming>> done = Error{ErrorCode::internal, "kenar kodlanamadı"};
            try {
                done = encode_one(edges[k]);
            } catch (...) {
                // Nothing of ours throws; what the library may (memory) ends the save.
            }
            std::lock_guard lock(mu);
            if (!done) {
                // Only the first failure is kept, as a later one may just follow from it.
                if (!failure) failure = done.failure();
                return;
            }
            timings[k] = done.value();
            progress.at(edges[k].ends_at);
        }
    };
    std::vector<std::thread> workers;
    try {
        for (std::size_t n = 0; n < std::min(kEdgesAtOnce, edges.size()); ++n) workers.emplace_back(work);
    } catch (...) {
        // No thread to spare: those that started take every edge.
    }
    // There are no workers when no thread could be started, and then this thread does all the
    // work, or when there are no edges, and then work() returns at once and the result is an empty
    // list, not a refusal.
    if (workers.empty()) work();
    // Once the threads are joined, `failure` and `timings` can be read without the lock.
    for (auto& w : workers) w.join();
    if (failure) return *failure;
    std::vector<PieceTiming> all;
    for (const auto& t : timings) {
        // One edge without frames makes the whole result empty, which the caller turns into a
        // refusal.
        if (!t) return std::optional<std::vector<PieceTiming>>();
        all.push_back(*t);
    }
    return std::optional<std::vector<PieceTiming>>(std::move(all));
}

}  // namespace

Result<LosslessOutcome> save_lossless(const EmitFn& emit, const ExportArgs& args, const MediaInfo& info,
                                      const std::string& source, const TemporaryFile& output,
                                      const ExportSettings& settings, std::optional<ExportProgress>& progress,
                                      const StopSignal* stop) {
    if (auto why = output_refusal(args, info)) return refused(*why);
    auto facts_read = probe_facts(source, info, settings, stop);
    if (!facts_read) return facts_read.failure();
    const SourceFacts& facts = facts_read.value();
    auto listed = encoders(settings, stop);
    if (!listed) return listed.failure();
    if (auto why = source_refusal(facts, listed.value())) return refused(*why);

    // Sound that was asked for but is not in the source is left out without an error.
    const bool with_sound = args.audio && facts.audio.has_value();
    // Only AAC can be copied, since the clips' sound is passed on as ADTS.
    const bool copy_sound = with_sound && facts.audio->codec == "aac";
    auto planned = make_plan(args, info, facts, source, settings, copy_sound, stop);
    if (!planned) return planned.failure();
    if (!planned.value().plan) return refused(planned.value().refusal);
    const LosslessPlan& plan = *planned.value().plan;
    // The join's list names the source for stretches read from it in place.
    auto source_line = file_line(source);
    if (!source_line) return refused("kaynak dosyanın yolunda satır sonu var");

    // Every decoder start must find the picture the stream declares.
    {
        auto out =
            output_of(settings.ffprobe, frame_probe_arguments(source, facts.video.index, decode_starts(plan, facts)),
                      settings, stop);
        if (!out) return out.failure();
        auto frames = parse_frames(out.value());
        if (!frames) return frames.failure();
        if (auto why = picture_refusal(frames.value(), facts)) return refused(*why);
    }

    const TimeBase& tb = facts.video.time_base;
    double edge_seconds = 0;
    for (const auto& p : plan.pieces)
        if (p.kind == PieceKind::encode) edge_seconds += seconds_of(p.end - p.start, tb);
    // The floor keeps the division below from being 0/0 when the plan has no length.
    const double total_seconds = std::max(seconds_of(plan.length, tb), 1e-3);
    // The encoding's part of the progress bar. With 2 seconds of edges in a 60-second output it is
    // 200 / (200 + 60), about 0.77. No edges would give 0 and is raised to 0.05; 20 seconds of
    // edges would give 0.97 and is lowered to 0.9.
    const double share =
        std::clamp(edge_seconds * kEdgeWeight / (edge_seconds * kEdgeWeight + total_seconds), 0.05, 0.9);
    // A refusal before this point leaves `progress` as the caller passed it, with nothing emitted;
    // one after it comes when progress has already started.
    progress.emplace(emit, args.segments, share);
    progress->start();

    // The edges: each piece to encode gets a file of its own.
    std::vector<TemporaryFile> files;  // every piece's own file, in plan order where it has one
    // Places in `files` for each piece, or empty when the piece is read from the source. They are
    // indexes because `files` moves its elements as it grows. Edges are added first and copied
    // stretches after them, so a file's place does not follow the piece's.
    std::vector<std::optional<std::size_t>> file_of(plan.pieces.size());
    std::vector<EdgeRun> edges;
    std::int64_t at = 0;
    for (std::size_t k = 0; k < plan.pieces.size(); ++k) {
        const Piece& p = plan.pieces[k];
        // Counted before copied pieces are skipped, so that `ends_at` includes them: after a copy
        // of 90000 ticks, an edge of 45000 ends at 1.5 seconds with a time base of 1/90000.
        at += p.end - p.start;
        if (p.kind != PieceKind::encode) continue;
        auto file = closed_sibling(output, "e" + std::to_string(k + 1) + ".mov");
        if (!file) return file.failure();
        files.push_back(std::move(file.value()));
        file_of[k] = files.size() - 1;
        edges.push_back(EdgeRun{&p, files.back().path(), seconds_of(at, tb)});
    }
    auto encoded = encode_edges(edges, facts, plan.reorder, source, settings, *progress, stop);
    if (!encoded) return encoded.failure();
    if (!encoded.value()) return refused("kesim kenarı yeniden kodlanamadı: hiç kare çıkmadı");
    const std::vector<PieceTiming>& timings = *encoded.value();
    // The timings match the plan's encode pieces one by one, as `edges` was filled in plan order
    // and encode_edges keeps that order.
    if (auto why = join_refusal(plan, timings)) return refused(*why);
    // The last edge may end well before the output does, or there may be none, so the encoding
    // part is brought to its end here.
    progress->at(total_seconds);

    // The copied stretches that cannot be read straight from the source.
    const bool in_place = copies_in_place(facts);
    double copied_out = 0;  // seconds of picture written out so far
    for (std::size_t k = 0; !in_place && k < plan.pieces.size(); ++k) {
        const Piece& p = plan.pieces[k];
        if (p.kind != PieceKind::copy) continue;
        // This list is needed only until run_ffmpeg returns, so it may go at the end of each
        // round, unlike the piece's file, which the join reads.
        auto list = written_sibling(output, "c" + std::to_string(k + 1) + ".list",
                                    copy_out_list(p, source_line.value(), facts));
        if (!list) return list.failure();
        auto file = closed_sibling(output, "c" + std::to_string(k + 1) + ".mov");
        if (!file) return file.failure();
        files.push_back(std::move(file.value()));
        file_of[k] = files.size() - 1;
        // Refers into `files` and holds only until the next push_back.
        const std::string& path = files.back().path();
        if (auto written = run_ffmpeg(
                copy_out_arguments(facts, list.value().path(), path), path, settings, true,
                [&](double s) { progress->joining((copied_out + s) / 2); }, stop);
            !written)
            return written.failure();
        copied_out += seconds_of(p.end - p.start, tb);
    }
    // When stretches are written out first, that takes the first half of the joining progress and
    // the join the second. In a 60-second output, 10 seconds into a stretch with 20 already
    // written shows (20 + 10) / 2 = 15; later, 40 seconds into the join shows 30 + 20 = 50.
    const double join_from = in_place ? 0 : total_seconds / 2;
    const double join_scale = in_place ? 1 : 0.5;

    // The sound.
    JoinSound sound;
    // Declared out here so that the file is still there when the join reads it.
    std::optional<TemporaryFile> joined_sound;
    // Copying needs the plan's audio cuts; without any, the sound is encoded from the source in
    // the branch below.
    if (with_sound && !plan.audio.empty()) {
        auto joined = output.sibling("sound.aac");
        if (!joined) return temporary_failed(joined.failure());
        joined_sound.emplace(std::move(joined.value()));
        for (std::size_t clip = 0; clip < plan.audio.size(); ++clip) {
            auto part = closed_sibling(output, "s" + std::to_string(clip + 1) + ".aac");
            if (!part) return part.failure();
            if (auto written = run_ffmpeg(
                    sound_copy_arguments(plan.audio[clip], facts, source, part.value().path()), part.value().path(),
                    settings, false, [](double) {}, stop);
                !written)
                return written.failure();
            // The parts are added in clip order, which is the order they will be heard in.
            if (auto appended = append_file(part.value().path(), *joined_sound); !appended)
                return appended.failure().prefixed("geçici dosya yazılamadı: ");
        }
        // Has to be closed before the join, or ffmpeg might miss bytes not yet written.
        if (auto closed = joined_sound->close(); !closed) return closed.failure().prefixed("geçici dosya yazılamadı: ");
        sound.kind = JoinSound::Kind::copied;
        sound.copied_file = joined_sound->path();
    } else if (with_sound) {
        sound.kind = JoinSound::Kind::encoded;
        for (std::size_t clip = 0; clip < args.segments.size(); ++clip) {
            // The stretch runs from the start of the clip's first piece to the end of its last, so
            // the sound covers what the picture really shows and not the times asked for in
            // args.segments. This relies on the plan having at least one piece for every clip, in
            // order.
            std::optional<std::int64_t> from;
            std::int64_t to = 0;
            for (const auto& p : plan.pieces) {
                if (p.clip != clip) continue;
                if (!from) from = p.start;
                to = p.end;
            }
            sound.stretches.push_back(
                {static_cast<double>(seek_us(*from, facts)) / 1e6, static_cast<double>(seek_us(to, facts)) / 1e6});
        }
    }

    // The pieces, one after another.
    std::string list_text;
    at = 0;
    for (std::size_t k = 0; k < plan.pieces.size(); ++k) {
        const Piece& p = plan.pieces[k];
        const bool from_source = !file_of[k].has_value();
        // A piece without a file of its own is read from the source, so the source's line is the
        // default.
        std::string line = source_line.value();
        if (!from_source) {
            auto own = file_line(files[*file_of[k]].path());
            if (!own) return own.failure();
            line = own.value();
        }
        list_text += piece_list_entry(p, line, from_source, facts, at);
        // Added after use, because a list entry needs where its piece starts; the loop over the
        // edges added first, because it needed where they end.
        at += p.end - p.start;
    }
    auto list = written_sibling(output, "list", list_text);
    if (!list) return list.failure();

    // The index is written in front into room kept for it, rather than moved
    // there afterwards, which would write the whole file a second time.
    const auto frames = static_cast<std::int64_t>(std::ceil(static_cast<double>(plan.length) / plan.frame_ticks)) +
                        static_cast<std::int64_t>(plan.pieces.size());
    // AAC usually packs 1024 samples into a packet, about 47 packets a second at 48 kHz and 94 at
    // 96 kHz, so a hundred a second leaves a margin.
    const auto sound_packets = with_sound ? static_cast<std::int64_t>(std::ceil(total_seconds * 100)) : 0;
    // Reckoned from estimated counts, so the loop below must cope with an index that outgrows the
    // room.
    std::optional<std::int64_t> room = moov_room_for(frames, sound_packets);
    for (;;) {
        const Status joined = run_ffmpeg(
            final_join_arguments(facts, list.value().path(), sound, source, output.path(), room, settings),
            output.path(), settings, true, [&](double s) { progress->joining(join_from + s * join_scale); }, stop);
        if (joined) break;
        // Too little room shows only in ffmpeg's message, so the text is searched for the option's
        // name. With `room` emptied this test cannot pass again, so the join runs at most twice.
        if (room && joined.failure().text.find("reserved_moov_size") != std::string::npos) {
            room.reset();  // more frames than reckoned with: the slower way
            continue;
        }
        return joined.failure();
    }
    return LosslessOutcome{true, {}};
}

// Makes the same source test as save_lossless, then looks at the opening seconds only, which keeps
// the answer quick for a long file. An empty optional means no reason was found; clips and output
// settings are not known here.
Result<std::optional<std::string>> lossless_source_check(const std::string& source, const MediaInfo& info,
                                                         const ExportSettings& settings, const StopSignal* stop) {
    auto facts = probe_facts(source, info, settings, stop);
    if (!facts) return facts.failure();
    auto listed = encoders(settings, stop);
    if (!listed) return listed.failure();
    if (auto why = source_refusal(facts.value(), listed.value())) return std::optional<std::string>(*why);
    // Windows count in the file's own timestamps, so a file starting at 1.4 seconds is read from
    // 1.4 to 11.4.
    const double from = static_cast<double>(facts.value().start_time_us) / 1e6;
    auto out =
        output_of(settings.ffprobe, packet_probe_arguments(source, {{from, from + kPeekSeconds}}), settings, stop);
    if (!out) return out.failure();
    auto packets = parse_packets(out.value());
    if (!packets) return packets.failure();
    return open_gop_refusal(packets.value(), facts.value());
}

}  // namespace kv
