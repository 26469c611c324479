/*
 * Works out which stretches of a save can be copied as coded and which frames at the cuts must be
 * encoded again, from packet timestamps and stream facts alone; it runs no process and keeps no
 * state between calls. The refusal checks rule out sources and outputs that cannot work, and
 * packet_windows names the stretches whose packets plan_lossless needs. The planner then returns
 * pieces, a refusal, or a request for wider windows. Once the edges are encoded, their measured
 * timings go through join_refusal, which needs them in plan order. Times move between page
 * seconds, file microseconds and stream ticks.
 */
#include "lib/save/lossless_plan.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "lib/base/text.hpp"

namespace kv {
namespace {

// A tick finer than this cannot be named by ffmpeg's microsecond options
// with a margin on either side.
constexpr std::int64_t kFinestTickNs = 2'000;

// Shared by open_gop_refusal and plan_lossless, so both give the same words.
constexpr std::string_view kOpenGop = "açık GOP: anahtar karelerden sonraki kareler önceki karelere dayanıyor";

// Names outside the table are shown in capitals, and an empty one becomes the word for unknown, so
// a refusal text never has a hole in it.
std::string codec_label(const std::string& codec) {
    static const std::map<std::string, std::string> labels = {
        {"h264", "H.264"},  {"hevc", "HEVC"},     {"vp9", "VP9"},       {"vp8", "VP8"},
        {"av1", "AV1"},     {"prores", "ProRes"}, {"mpeg4", "MPEG-4"},  {"mpeg2video", "MPEG-2"},
        {"mjpeg", "MJPEG"}, {"dnxhd", "DNxHD"},   {"theora", "Theora"}, {"mpeg1video", "MPEG-1"}};
    const auto it = labels.find(codec);
    if (it != labels.end()) return it->second;
    std::string upper = codec;
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char first.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.empty() ? "bilinmeyen" : upper;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// What libx264 and libx265 can write again, by the profile the stream names.
bool profile_reproducible(const VideoFacts& v) {
    // Any codec but hevc is held against this list; source_refusal has turned away everything
    // except the two before it asks.
    static const std::vector<std::string> h264 = {
        "Constrained Baseline", "Baseline", "Main", "High", "High 10", "High 4:2:2", "High 4:4:4 Predictive"};
    static const std::vector<std::string> hevc = {"Main", "Main 10"};
    return listed(v.codec == "hevc" ? hevc : h264, v.profile);
}

// For HEVC the format must also fit the profile: a Main 10 stream with yuv420p is turned down, as
// is a Main stream with yuv420p10le. For H.264 the format is checked on its own.
bool pixel_format_reproducible(const VideoFacts& v) {
    static const std::vector<std::string> h264 = {"yuv420p",     "yuvj420p", "yuv422p",     "yuvj422p",
                                                  "yuv444p",     "yuvj444p", "yuv420p10le", "yuv422p10le",
                                                  "yuv444p10le", "gray",     "gray10le"};
    static const std::vector<std::string> hevc_main = {"yuv420p", "yuvj420p"};
    static const std::vector<std::string> hevc_main10 = {"yuv420p10le"};
    if (v.codec == "h264") return listed(h264, v.picture.pixel_format);
    return listed(v.profile == "Main 10" ? hevc_main10 : hevc_main, v.picture.pixel_format);
}

// A substring test, because the container name can be a whole list of formats rather than one
// word.
bool mov_family(const std::string& container) {
    // ffprobe names the one demuxer for both "mov,mp4,m4a,3gp,3g2,mj2".
    return container.find("mov") != std::string::npos || container.find("mp4") != std::string::npos;
}

__int128 wide(std::int64_t v) { return static_cast<__int128>(v); }

// floor(a / b) for b > 0.
std::int64_t floor_div(__int128 a, __int128 b) {
    // Integer division truncates toward zero, so a negative quotient with a remainder needs one
    // less: -7 / 2 gives -3, corrected to -4. Timestamps before zero are ordinary in files with
    // reordered frames.
    __int128 q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return static_cast<std::int64_t>(q);
}

// The file's own time of `ticks`, in whole microseconds rounded down: a
// value that ffmpeg, rounding back to the nearest tick, turns into `ticks`
// again and never into the tick before it.
std::int64_t floor_us(std::int64_t ticks, const TimeBase& tb) {
    // With a 1/30000 time base, tick 1001 is 33366.67 µs and becomes 33366, which is 1000.98 ticks
    // and rounds back to 1001. The loss stays under 1 µs, less than half a tick, because
    // source_refusal rejects ticks shorter than 2 µs.
    return floor_div(wide(ticks) * tb.num * 1'000'000, tb.den);
}

double seconds(std::int64_t ticks, const TimeBase& tb) {
    return static_cast<double>(ticks) * static_cast<double>(tb.num) / static_cast<double>(tb.den);
}

double us_seconds(std::int64_t us) { return static_cast<double>(us) / 1e6; }

// The ticks of a page time (seconds on the page's clock), rounded up: frames
// at or after it are the ones a cut at that time takes.
std::int64_t page_ticks(double page_seconds, const SourceFacts& f) {
    // The page's clock starts at zero where the file's starts at start_time_us, so the offset is
    // added before converting to ticks. The small amount taken off before rounding up absorbs
    // floating-point noise: 1001.0000005 ticks means frame 1001, not 1002.
    const long double file_seconds = static_cast<long double>(page_seconds) + f.start_time_us / 1e6L;
    const long double ticks = file_seconds * static_cast<long double>(f.video.time_base.den) /
                              static_cast<long double>(f.video.time_base.num);
    // A page time a hair under a frame's (its printed form) still means that frame.
    return static_cast<std::int64_t>(std::ceil(ticks - 1e-6L));
}

// The video packets in decode order and the frames in display order, with
// the windows' overlaps counted once.
struct Stream {
    // Positions in display order and indices in decode order are different numbers; by_pts[pos]
    // turns the first into the second, and mixing them up picks the wrong frame.
    std::vector<Packet> by_dts;
    std::vector<std::size_t> by_pts;  // indices into by_dts
};

// Overlapping windows list the same packet twice. Within one stream the dts identifies a packet,
// and std::unique drops only neighbours, so the sort has to come first. The indices are built
// after that, since erasing would invalidate them.
Stream video_stream(const std::vector<Packet>& packets, int index) {
    Stream s;
    for (const auto& p : packets)
        if (p.stream == index) s.by_dts.push_back(p);
    std::sort(s.by_dts.begin(), s.by_dts.end(), [](const Packet& a, const Packet& b) { return a.dts < b.dts; });
    s.by_dts.erase(
        std::unique(s.by_dts.begin(), s.by_dts.end(), [](const Packet& a, const Packet& b) { return a.dts == b.dts; }),
        s.by_dts.end());
    s.by_pts.resize(s.by_dts.size());
    for (std::size_t k = 0; k < s.by_pts.size(); ++k) s.by_pts[k] = k;
    std::sort(s.by_pts.begin(), s.by_pts.end(),
              [&](std::size_t a, std::size_t b) { return s.by_dts[a].pts < s.by_dts[b].pts; });
    return s;
}

// Only a closed key frame may begin or bound a copied stretch; an open one is remembered so that a
// refusal can name the reason.
enum class KeyKind { none, open, closed };

// Whether a decoder that starts at the key frame `at` (decode order) gets
// every frame from it on, and only those: no frame after it in decode order
// is shown before it (such frames refer to pictures before the key frame),
// and the key frame after it is decoded after it is shown, so that a seek to
// its time finds it and not the next one.
KeyKind key_kind(const Stream& s, std::size_t at) {
    const Packet& key = s.by_dts[at];
    if (!key.key) return KeyKind::none;
    // The first packet shown at another time than the key frame settles it. For a key frame with
    // pts 10, a following packet with pts 13 means closed and one with pts 9 means open.
    for (std::size_t k = at + 1; k < s.by_dts.size(); ++k) {
        const Packet& p = s.by_dts[k];
        // Here two key frames follow each other directly. With this one shown at 10, the next
        // being decoded at 11 is fine, while a dts of 9 or 10 makes this one open.
        if (p.key) return p.dts > key.pts ? KeyKind::closed : KeyKind::open;
        if (p.pts < key.pts) return KeyKind::open;
        if (p.pts > key.pts) return KeyKind::closed;
    }
    // Nothing listed after the key frame speaks against it, as at the very end of a stream.
    return KeyKind::closed;
}

// A half-open range in display order, so next minus first is the number of frames.
struct ClipFrames {
    std::size_t first = 0;            // by_pts position of the first frame taken
    std::optional<std::size_t> next;  // by_pts position of the frame after the last; none: the stream's end
};

// The sound is cut at its own packets: each clip starts with the packet
// nearest to where its picture starts, counting how far earlier clips' sound
// ran long or short, so that no error adds up over many clips; each ends at
// the packet boundary nearest to where its picture ends. Nothing when the
// packets listed do not reach that far (the sound is then encoded anew).
std::vector<AudioCut> audio_cuts(const std::vector<ExportSegment>& segments, const LosslessPlan& plan,
                                 const SourceFacts& facts, const std::vector<Packet>& packets, double file_end) {
    const TimeBase& vtb = facts.video.time_base;
    const TimeBase& atb = facts.audio->time_base;
    std::vector<Packet> sound;
    for (const auto& p : packets)
        if (p.stream == facts.audio->index) sound.push_back(p);
    std::sort(sound.begin(), sound.end(), [](const Packet& a, const Packet& b) { return a.pts < b.pts; });
    sound.erase(
        std::unique(sound.begin(), sound.end(), [](const Packet& a, const Packet& b) { return a.pts == b.pts; }),
        sound.end());
    // An empty result is how this function gives up; it never returns cuts for only some of the
    // clips.
    if (sound.empty()) return {};
    const auto time = [&](std::size_t k) { return seconds(sound[k].pts, atb); };
    // A packet without a duration counts as one tick long, so lengths stay above zero.
    const auto length_of = [&](std::size_t k) { return seconds(std::max<std::int64_t>(sound[k].duration, 1), atb); };
    // On a tie the earlier packet stays, because only a strictly smaller distance replaces it.
    const auto nearest = [&](double target, std::size_t from) {
        std::size_t best = from;
        for (std::size_t k = from; k < sound.size(); ++k)
            if (std::abs(time(k) - target) < std::abs(time(best) - target)) best = k;
        return best;
    };
    const double sound_end = time(sound.size() - 1) + length_of(sound.size() - 1);
    const double clock_start = us_seconds(facts.start_time_us);
    double last_window_end = 0;
    for (const auto& s : segments) last_window_end = std::max(last_window_end, clock_start + s.out + kWindowMargin);
    // Only if some window reached the file's end is the last listed packet known to be the last of
    // the sound; otherwise sound_end is just where the listing stopped.
    const bool end_listed = last_window_end >= file_end;

    std::vector<AudioCut> cuts;
    double written = 0;  // seconds of sound so far in the output
    for (std::size_t clip = 0; clip < segments.size(); ++clip) {
        std::optional<std::int64_t> source_start;
        std::int64_t length_ticks = 0;
        for (const auto& p : plan.pieces) {
            if (p.clip != clip) continue;
            // Pieces lie in output order, so a clip's first piece starts where its picture starts.
            // plan_lossless gives every clip at least one piece, which is why source_start can be
            // read unchecked below.
            if (!source_start) source_start = p.start;
            length_ticks += p.end - p.start;
        }
        const double picture_at = seconds(plan.clip_at[clip], vtb);
        const double picture_end = picture_at + seconds(length_ticks, vtb);
        // If earlier clips wrote 10.01 s of sound for 10.00 s of picture, this clip's sound starts
        // 0.01 s later in the source, which takes the surplus back.
        const double begin_target = seconds(*source_start, vtb) + (written - picture_at);
        const std::size_t i = nearest(begin_target, 0);
        // A nearest packet further off than one packet or 0.1 s, whichever is longer, means the
        // wanted stretch is not listed or the sound has a hole there.
        if (std::abs(time(i) - begin_target) > std::max(length_of(i), 0.1)) return {};
        const double begin = time(i);
        // Measured from the packet really chosen, not from the target: with 10.01 s written, a
        // picture ending at 14.00 s and a begin of 50.005 s, the sound should end at 53.995 s.
        const double end_target = begin + (picture_end - written);
        double end = 0;
        std::optional<std::size_t> j;
        // Searching from i + 1 gives each clip at least one packet.
        if (i + 1 < sound.size()) j = nearest(end_target, i + 1);
        // The end of the last packet is a boundary too, though no packet starts there. It is
        // chosen when it is strictly nearer than the best packet start, and j left empty then
        // stands for running to the end.
        if (end_listed && end_target >= time(sound.size() - 1) &&
            (!j || std::abs(sound_end - end_target) < std::abs(time(*j) - end_target)))
            j.reset();
        if (j) {
            end = time(*j);
            if (std::abs(end - end_target) > std::max(length_of(*j), 0.1)) return {};
        } else {
            if (!end_listed) return {};
            end = sound_end;
        }
        AudioCut cut;
        // The times are set half a packet before the boundary packet, so that small rounding
        // cannot select a neighbour: with 20 ms packets, a start at 5.00 s is written as 4.99 s.
        // They are relative to the file's start, and the first is held at zero.
        cut.from = std::max(0.0, begin - length_of(i) / 2 - clock_start);
        if (j) cut.to = end - length_of(*j) / 2 - clock_start;
        cuts.push_back(cut);
        // Adds what was really taken, not what was wanted; the difference is what the next clip
        // corrects.
        written += end - begin;
    }
    return cuts;
}

}  // namespace

// The first failing test gives the reason. The codec must be tested first, since the encoder,
// profile and pixel format tests assume one of the two.
std::optional<std::string> source_refusal(const SourceFacts& facts, const std::vector<std::string>& encoders) {
    const VideoFacts& v = facts.video;
    if (v.codec != "h264" && v.codec != "hevc")
        return "görüntü " + codec_label(v.codec) +
               " ile kodlanmış; yeniden kodlamadan yalnız H.264 ve HEVC kesilebilir";
    const std::string encoder = v.codec == "h264" ? "libx264" : "libx265";
    if (!listed(encoders, encoder))
        return "bu ffmpeg'de " + codec_label(v.codec) + " kodlayıcısı (" + encoder + ") yok";
    if (!mov_family(facts.container))
        return "kaynak bir MP4 ya da MOV dosyası değil (" + (facts.container.empty() ? "bilinmeyen" : facts.container) +
               ")";
    // An empty field order means the stream does not state it, and is accepted.
    if (!v.field_order.empty() && v.field_order != "progressive") return "görüntü geçmeli (interlaced)";
    if (!profile_reproducible(v))
        return codec_label(v.codec) + " profili " + (v.profile.empty() ? "bilinmiyor" : quote(v.profile)) +
               "; kesim kenarları bu profille yeniden kodlanamaz";
    if (!pixel_format_reproducible(v))
        return "piksel biçimi " + (v.picture.pixel_format.empty() ? "bilinmiyor" : v.picture.pixel_format) +
               "; kesim kenarları bu biçimle yeniden kodlanamaz";
    // Compared in nanoseconds without dividing: a tick of 1/90000 s passes, 1/500000 s is exactly
    // 2 µs and still passes, 1/1000000 s is refused. Testing num and den for zero or less also
    // protects the later divisions.
    if (v.time_base.num <= 0 || v.time_base.den <= 0 ||
        wide(v.time_base.num) * 1'000'000'000 < wide(v.time_base.den) * kFinestTickNs)
        return "zaman damgaları kareleri ayırt edecek kadar açık değil";
    return std::nullopt;
}

// Copied packets hold whole coded frames, so any crop or scaling would need every frame encoded
// again.
std::optional<std::string> output_refusal(const ExportArgs& args, const MediaInfo& info) {
    const auto& c = args.crop;
    if (c.x != 0 || c.y != 0 || c.w != info.width || c.h != info.height)
        return "kırpma karenin tamamını almıyor (" + std::to_string(c.w) + "×" + std::to_string(c.h) + ", kaynak " +
               std::to_string(info.width) + "×" + std::to_string(info.height) + ")";
    if (args.width != info.width || args.height != info.height)
        return "çıkış boyutu kaynağınkinden farklı (" + std::to_string(args.width) + "×" + std::to_string(args.height) +
               ", kaynak " + std::to_string(info.width) + "×" + std::to_string(info.height) + ")";
    return std::nullopt;
}

std::vector<TimeWindow> packet_windows(const std::vector<ExportSegment>& segments, const SourceFacts& facts,
                                       double reach) {
    const double start = us_seconds(facts.start_time_us);
    std::vector<TimeWindow> windows;
    for (const auto& s : segments) {
        const double in = start + s.in, out = start + s.out;
        // With a reach of 10 s, a 15 s clip gets one window, while a 60 s clip gets its first and
        // last 10 s. plan_lossless makes the same test to know which stretches are listed, so the
        // two must change together. The margin past each window brings in the frame after the cut.
        if (out - in <= 2 * reach) {
            windows.push_back({in, out + kWindowMargin});
        } else {
            windows.push_back({in, in + reach + kWindowMargin});
            windows.push_back({out - reach, out + kWindowMargin});
        }
    }
    return windows;
}

// One open key frame anywhere in the list is enough here, whereas plan_lossless passes over open
// ones as long as it finds a closed one.
std::optional<std::string> open_gop_refusal(const std::vector<Packet>& packets, const SourceFacts& facts) {
    const Stream s = video_stream(packets, facts.video.index);
    for (std::size_t k = 0; k < s.by_dts.size(); ++k)
        if (key_kind(s, k) == KeyKind::open) return std::string(kOpenGop);
    return std::nullopt;
}

// ffmpeg's input seek counts from the file's start time, so that is taken off after rounding down.
// With a 1/90000 time base and a start of 1400000 µs, tick 129003 becomes 1433366 and then 33366.
std::int64_t seek_us(std::int64_t ticks, const SourceFacts& facts) {
    return floor_us(ticks, facts.video.time_base) - facts.start_time_us;
}

// Each clip becomes at most three pieces: an encoded head up to K1, a copy from K1 to K2 and an
// encoded tail. For frames 3 to 46 with closed key frames at 10, 20, 30 and 40, it encodes 3 to 9,
// copies 10 to 39 and encodes 40 to 46. The first clip that fails ends the attempt, with either a
// refusal or the wish for wider windows.
PlanAttempt plan_lossless(const std::vector<ExportSegment>& segments, const SourceFacts& facts, const MediaInfo& info,
                          const std::vector<Packet>& packets, double reach, bool copy_audio) {
    const TimeBase& tb = facts.video.time_base;
    const Stream s = video_stream(packets, facts.video.index);
    PlanAttempt attempt;
    if (s.by_dts.empty()) {
        attempt.refusal = "görüntü paketlerinin zaman damgaları okunamadı";
        return attempt;
    }
    const auto pts_at = [&](std::size_t pos) { return s.by_dts[s.by_pts[pos]].pts; };
    const std::size_t frames_seen = s.by_pts.size();

    // The shortest step between frames, for the stream's end and the sound.
    std::int64_t step = 0;
    // The shortest positive step is taken because the list has gaps between windows, which would
    // spoil an average.
    for (std::size_t k = 1; k < frames_seen; ++k) {
        const std::int64_t d = pts_at(k) - pts_at(k - 1);
        if (d > 0 && (step == 0 || d < step)) step = d;
    }
    if (step == 0)
        step = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::llround(info.frame_time * tb.den / tb.num)));

    // Where the stream ends, once a window has reached it.
    const double file_end = us_seconds(facts.start_time_us) + info.duration;
    const std::size_t last_dts_pos = s.by_dts.size() - 1;
    // Only meaningful when the list reaches the end of the stream; the check on f.next below asks
    // for wider windows before this value could be used otherwise.
    std::int64_t stream_end = pts_at(frames_seen - 1);
    {
        const Packet& last = s.by_dts[s.by_pts[frames_seen - 1]];
        stream_end += last.duration > 0 ? last.duration : step;
    }

    LosslessPlan plan;
    plan.frame_ticks = step;
    // How far decoding runs behind display: what a key frame's dts is behind its pts.
    const auto first_key = std::find_if(s.by_dts.begin(), s.by_dts.end(), [](const Packet& p) { return p.key; });
    // Given in frames: a key frame shown at 1024 and decoded at 0, with a step of 512, gives 2.
    if (first_key != s.by_dts.end())
        plan.reorder = static_cast<int>(std::llround(static_cast<double>(first_key->pts - first_key->dts) / step));

    // A frame exactly at the given tick counts as found, so an out point on a frame leaves that
    // frame out of the clip.
    const auto first_at_or_after = [&](std::int64_t ticks) -> std::optional<std::size_t> {
        std::size_t lo = 0, hi = frames_seen;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (pts_at(mid) < ticks)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == frames_seen) return std::nullopt;
        return lo;
    };
    const auto end_of = [&](const std::optional<std::size_t>& pos) { return pos ? pts_at(*pos) : stream_end; };

    std::int64_t at = 0;
    for (std::size_t clip = 0; clip < segments.size(); ++clip) {
        const ExportSegment& seg = segments[clip];
        const bool single = seg.out - seg.in <= 2 * reach;
        const std::int64_t in_ticks = page_ticks(seg.in, facts), out_ticks = page_ticks(seg.out, facts);
        // What the windows hold for sure: every frame shown in these stretches.
        std::int64_t head_reach = single ? out_ticks : page_ticks(seg.in + reach, facts);
        const std::int64_t tail_from = single ? in_ticks : page_ticks(seg.out - reach, facts);

        ClipFrames f;
        const auto first = first_at_or_after(in_ticks);
        // A frame found beyond the head's reach may come from the tail or another clip's window,
        // with unlisted frames before it.
        if (!first || pts_at(*first) > head_reach) {
            attempt.wider = true;
            return attempt;
        }
        f.first = *first;
        f.next = first_at_or_after(out_ticks);
        if (!f.next && us_seconds(floor_us(out_ticks, tb)) + kWindowMargin < file_end) {
            attempt.wider = true;  // a gap in the frames, not the stream's end
            return attempt;
        }
        const std::int64_t clip_end = end_of(f.next);
        // Both points can fall between the same two frames: with frames at 0 and 512, an in of 10
        // and an out of 500 both find the frame at 512, and nothing is left to take.
        if (clip_end <= pts_at(f.first)) {
            attempt.refusal = "parça " + std::to_string(clip + 1) + " hiç kare içermiyor";
            return attempt;
        }
        // One window covers the whole clip, so the search for a key frame may run to its end.
        if (single) head_reach = clip_end;

        // K1: the first key frame to copy from, at or after the in point.
        std::optional<std::size_t> k1;
        bool open_seen = false;
        // Past head_reach frames may be missing from the list, so a key frame found there might
        // not be the first one.
        for (std::size_t pos = f.first; pos < frames_seen && pts_at(pos) <= std::min(head_reach, clip_end); ++pos) {
            if (f.next && pos >= *f.next) break;
            const KeyKind kind = key_kind(s, s.by_pts[pos]);
            if (kind == KeyKind::closed) {
                k1 = pos;
                break;
            }
            open_seen = open_seen || kind == KeyKind::open;
        }
        if (!k1 && open_seen) {
            attempt.refusal = std::string(kOpenGop);
            return attempt;
        }
        // Part of the clip remains unsearched. When all of it was searched and no key frame turned
        // up, the clip is encoded whole instead.
        if (!k1 && head_reach < clip_end) {
            attempt.wider = true;
            return attempt;
        }

        // K2: the last key frame the copy runs up to; the stream's end counts
        // as one.
        std::optional<std::size_t> k2;
        bool k2_is_end = false;
        if (k1) {
            if (!f.next) {
                k2_is_end = true;
            } else if (key_kind(s, s.by_pts[*f.next]) == KeyKind::closed) {
                // A closed key frame right after the clip lets the copy run to the out point with
                // no tail to encode.
                k2 = f.next;
            } else {
                open_seen = false;
                // Walks back from the clip's last frame down to K1 itself. The latest closed key
                // frame leaves the shortest tail to encode.
                for (std::size_t pos = *f.next; pos-- > *k1;) {
                    if (pts_at(pos) < tail_from) break;
                    const KeyKind kind = key_kind(s, s.by_pts[pos]);
                    if (kind == KeyKind::closed) {
                        k2 = pos;
                        break;
                    }
                    open_seen = open_seen || kind == KeyKind::open;
                }
                if (!k2 && open_seen) {
                    attempt.refusal = std::string(kOpenGop);
                    return attempt;
                }
                // Key frames may lie between K1 and the tail window, where the list has a gap.
                if (!k2 && tail_from > pts_at(*k1)) {
                    attempt.wider = true;
                    return attempt;
                }
                if (!k2) k2 = k1;  // nothing between them to copy
            }
        }
        // K2 equal to K1 means there is nothing to copy between them, and the clip is encoded as
        // one piece.
        const bool copies = k1 && (k2_is_end || *k2 > *k1);

        // Noted before the clip's pieces move `at` on; audio_cuts reads it as the place where the
        // clip's picture begins in the output.
        plan.clip_at.push_back(at);
        const auto encode = [&](std::size_t from, std::optional<std::size_t> to) {
            Piece p;
            p.kind = PieceKind::encode;
            p.clip = clip;
            p.start = pts_at(from);
            p.end = end_of(to);
            // join_refusal later holds this count against what the encoder really wrote.
            p.frames = static_cast<std::int64_t>((to ? *to : frames_seen) - from);
            plan.pieces.push_back(p);
            at += p.end - p.start;
        };
        if (!copies) {
            encode(f.first, f.next);
            continue;
        }
        if (*k1 > f.first) encode(f.first, *k1);
        Piece copy;
        copy.kind = PieceKind::copy;
        copy.clip = clip;
        copy.start = pts_at(*k1);
        copy.first_dts = s.by_dts[s.by_pts[*k1]].dts;
        if (k2_is_end) {
            copy.end = stream_end;
            // The bound is exclusive, so it is one past the last dts. stop_dts stays unset, as the
            // copy runs to the end of the stream.
            copy.dts_bound = s.by_dts[last_dts_pos].dts + 1;
        } else {
            copy.end = pts_at(*k2);
            // Packets lie in decode order, so the copy stops at K2's dts and not at its pts. K2
            // being closed means no frame decoded after it is shown before it.
            copy.stop_dts = s.by_dts[s.by_pts[*k2]].dts;
            copy.dts_bound = *copy.stop_dts;
        }
        plan.pieces.push_back(copy);
        at += copy.end - copy.start;
        if (!k2_is_end && *k2 < *f.next) encode(*k2, f.next);
    }
    plan.length = at;

    // Has to wait until all clips are planned, because the cuts are reckoned from the finished
    // pieces and clip_at. An empty plan.audio means the sound could not be cut at its packets.
    if (copy_audio && facts.audio) plan.audio = audio_cuts(segments, plan, facts, packets, file_end);
    attempt.plan = std::move(plan);
    return attempt;
}

// One time for each piece, copied ones included, in plan order. Unlike seek_us these stay on the
// file's own clock; rounding down keeps a piece's first frame from being missed.
std::vector<double> decode_starts(const LosslessPlan& plan, const SourceFacts& facts) {
    std::vector<double> times;
    for (const auto& p : plan.pieces) times.push_back(us_seconds(floor_us(p.start, facts.video.time_base)));
    return times;
}

std::optional<std::string> picture_refusal(const std::vector<PictureFormat>& frames, const SourceFacts& facts) {
    const PictureFormat& want = facts.video.picture;
    // An empty value means unknown and is not held against a frame. Size and pixel aspect are
    // compared directly, without this allowance.
    const auto differs = [](const std::string& a, const std::string& b) { return !a.empty() && !b.empty() && a != b; };
    for (const auto& got : frames) {
        std::string what;
        if (got.width != want.width || got.height != want.height)
            what = std::to_string(got.width) + "×" + std::to_string(got.height) + ", akışta " +
                   std::to_string(want.width) + "×" + std::to_string(want.height);
        else if (differs(got.pixel_format, want.pixel_format))
            what = "piksel biçimi " + got.pixel_format + ", akışta " + want.pixel_format;
        else if (got.aspect != want.aspect)
            what = "piksel oranı " + got.aspect + ", akışta " + want.aspect;
        else if (differs(got.color_range, want.color_range) || differs(got.color_space, want.color_space) ||
                 differs(got.color_transfer, want.color_transfer) || differs(got.color_primaries, want.color_primaries))
            what = "renk ayarları";
        // The first frame that differs decides, and only its first difference is named.
        if (!what.empty()) return "klipler farklı görüntü ayarlarıyla kodlanmış (" + what + ")";
    }
    return std::nullopt;
}

// The packets may come in any order, since the extremes are taken over all of them. Each packet
// counts as one frame, so the list should hold the piece's video stream only.
std::optional<PieceTiming> piece_timing(const std::vector<Packet>& packets) {
    if (packets.empty()) return std::nullopt;
    PieceTiming t;
    t.first_pts = packets.front().pts;
    t.first_dts = packets.front().dts;
    t.last_dts = packets.front().dts;
    for (const auto& p : packets) {
        t.first_pts = std::min(t.first_pts, p.pts);
        t.first_dts = std::min(t.first_dts, p.dts);
        t.last_dts = std::max(t.last_dts, p.dts);
    }
    t.frames = static_cast<std::int64_t>(packets.size());
    return t;
}

// Checks that decode times keep rising across each join. Say ten encoded frames of 512 ticks with
// a delay of two frames: their last dts is 3584, so the bound is 3585. A copy following at 5120
// with the same delay starts decoding at 4096 and fits; with a delay of four frames it would start
// at 3072 and is refused.
std::optional<std::string> join_refusal(const LosslessPlan& plan, const std::vector<PieceTiming>& timings) {
    std::size_t next_timing = 0;
    std::int64_t at = 0;
    std::optional<std::int64_t> previous_bound;  // output dts the previous piece stays below
    for (const auto& p : plan.pieces) {
        std::int64_t first_dts = 0, bound = 0;
        if (p.kind == PieceKind::encode) {
            if (next_timing >= timings.size()) return "iç hata: kodlanan parça bilgisi eksik";
            // Timings exist for encoded pieces only, so they advance separately from the plan's
            // pieces and must be in the same order.
            const PieceTiming& t = timings[next_timing++];
            if (t.frames != p.frames)
                return "kenar yeniden kodlanırken " + std::to_string(p.frames) + " yerine " + std::to_string(t.frames) +
                       " kare çıktı";
            // Moves the piece so that its first shown frame lands on `at`; its decode times keep
            // their distance from that frame.
            first_dts = at + (t.first_dts - t.first_pts);
            bound = at + (t.last_dts - t.first_pts) + 1;
        } else {
            first_dts = at + (p.first_dts - p.start);
            bound = at + (p.dts_bound - p.start);
        }
        // Being equal to the bound is allowed, as the bound is already one past the last dts used.
        if (previous_bound && first_dts < *previous_bound)
            return "kopyalanan ve yeniden kodlanan kareler tek akışta sıralanamıyor (B-kare gecikmeleri farklı)";
        previous_bound = bound;
        at += p.end - p.start;
    }
    return std::nullopt;
}

}  // namespace kv
