// Planning a save that keeps the picture as it is coded, from packet lists
// made here: where each clip is cut, what is copied and what encoded, how the
// sound follows the picture, and when copying must give way to encoding.
#include "lib/save/lossless_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/save/export_progress.hpp"
#include "lib/save/lossless_args.hpp"

namespace kv::testing {
namespace {

constexpr std::int64_t kDen = 15360;  // what ffmpeg gives 30 fps MP4 video
constexpr std::int64_t kStep = 512;   // one frame at 30 fps
constexpr int kFrames = 120;          // four seconds
constexpr int kGop = 30;              // a key frame every second
constexpr int kReorder = 2;           // dts runs two frames behind pts

SourceFacts facts_h264() {
    SourceFacts f;
    f.container = "mov,mp4,m4a,3gp,3g2,mj2";
    f.video.index = 0;
    f.video.codec = "h264";
    f.video.profile = "High";
    f.video.level = 30;
    f.video.field_order = "progressive";
    f.video.time_base = {1, kDen};
    f.video.picture = {720, 480, "yuv420p", "1:1", "tv", "bt709", "bt709", "bt709"};
    f.audio = AudioFacts{1, "aac", {1, 44100}};
    return f;
}

MediaInfo info_4s() {
    MediaInfo info;
    info.duration = kFrames / 30.0;
    info.frame_time = 1 / 30.0;
    info.width = 720;
    info.height = 480;
    info.video_stream = 0;
    info.audio_stream = 1;
    return info;
}

// A stream in decode order. With `open`, every key frame but the first is
// followed in decode order by two frames shown before it, which refer to the
// group of pictures before (as x265 and x264 write open groups).
std::vector<Packet> video(bool open = false) {
    std::vector<int> order;  // display numbers in decode order
    for (int f = 0; f < kFrames; ++f) {
        const bool key = f % kGop == 0;
        if (open && key && f > 0) {
            order.erase(order.end() - 2, order.end());
            order.insert(order.end(), {f, f - 2, f - 1});
        } else {
            order.push_back(f);
        }
    }
    std::vector<Packet> packets;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const int f = order[k];
        packets.push_back(
            Packet{0, f * kStep, (static_cast<std::int64_t>(k) - kReorder) * kStep, kStep, f % kGop == 0});
    }
    return packets;
}

std::vector<Packet> with_sound(std::vector<Packet> packets) {
    for (std::int64_t pts = 0; pts < 44100 * 4 + 1024; pts += 1024) packets.push_back(Packet{1, pts, pts, 1024, true});
    return packets;
}

std::vector<ExportSegment> clips(std::vector<std::pair<double, double>> cuts) {
    std::vector<ExportSegment> out;
    for (const auto& [in, out_point] : cuts) out.push_back({in, out_point});
    return out;
}

// "e9-30 c30-60 e60-73": each piece as its kind and its frames.
std::string pieces_of(const LosslessPlan& plan) {
    std::string text;
    for (const auto& p : plan.pieces) {
        if (!text.empty()) text += " ";
        text += (p.kind == PieceKind::encode ? "e" : "c") + std::to_string(p.start / kStep) + "-" +
                std::to_string(p.end / kStep);
    }
    return text;
}

TEST(LosslessPlan, CutsEachClipAtItsFramesAndCopiesBetweenKeyFrames) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> cuts;
        std::string pieces;
    };
    const std::vector<Case> cases = {
        {"between key frames", {{0.27, 2.43}}, "e9-30 c30-60 e60-73"},
        {"on key frames", {{1.0, 3.0}}, "c30-90"},
        {"on the in point's key frame only", {{1.0, 2.43}}, "c30-60 e60-73"},
        {"shorter than a group of pictures", {{1.1, 1.6}}, "e33-48"},
        {"across one key frame, nothing to copy", {{1.5, 2.43}}, "e45-73"},
        {"up to the end", {{2.5, 4.0}}, "e75-90 c90-120"},
        {"a page time a hair short of a frame's", {{0.9999999, 2.0}}, "c30-60"},
        {"several, out of time order",
         {{2.5, 4.0}, {0.27, 2.43}, {1.1, 1.6}},
         "e75-90 c90-120 e9-30 c30-60 e60-73 e33-48"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto segments = clips(c.cuts);
        const PlanAttempt a = plan_lossless(segments, facts_h264(), info_4s(), video(), 8, false);
        ASSERT_TRUE(a.plan) << a.refusal << (a.wider ? " (wider)" : "");
        EXPECT_EQ(pieces_of(*a.plan), c.pieces);
        // Pieces run back to back, and each clip starts where the one before ended.
        std::int64_t at = 0;
        std::size_t clip = 0;
        for (const auto& p : a.plan->pieces) {
            if (p.clip == clip) {
                EXPECT_EQ(a.plan->clip_at[clip], at);
                ++clip;
            }
            if (p.kind == PieceKind::encode) EXPECT_EQ(p.frames, (p.end - p.start) / kStep);
            at += p.end - p.start;
        }
        EXPECT_EQ(a.plan->length, at);
        EXPECT_EQ(a.plan->reorder, kReorder);
    }
}

TEST(LosslessPlan, CopiedStretchesAreBoundedByTheirKeyFramesDecodeTimes) {
    const PlanAttempt a = plan_lossless(clips({{0.27, 2.43}, {2.5, 4.0}}), facts_h264(), info_4s(), video(), 8, false);
    ASSERT_TRUE(a.plan);
    const Piece& middle = a.plan->pieces[1];
    ASSERT_EQ(middle.kind, PieceKind::copy);
    EXPECT_EQ(middle.first_dts, (30 - kReorder) * kStep);
    ASSERT_TRUE(middle.stop_dts);
    EXPECT_EQ(*middle.stop_dts, (60 - kReorder) * kStep);
    const Piece& to_end = a.plan->pieces.back();
    EXPECT_FALSE(to_end.stop_dts);
    EXPECT_EQ(to_end.dts_bound, (kFrames - 1 - kReorder) * kStep + 1);

    // The in point is where the key frame is shown; the out point falls on
    // the next key frame's decode time, rounded down, so that it and nothing
    // before it is left out.
    const std::string entry = piece_list_entry(middle, "file 'file:/v/a.mp4'\n", true, facts_h264(), 21 * kStep);
    EXPECT_EQ(entry, "file 'file:/v/a.mp4'\ninpoint 1.000000\noutpoint 1.933333\nduration 1.000000\n");
    const std::string own = piece_list_entry(a.plan->pieces[0], "file 'file:/d/.e1.part'\n", false, facts_h264(), 0);
    EXPECT_EQ(own, "file 'file:/d/.e1.part'\nduration 0.700000\n");
}

TEST(LosslessPlan, RefusesOpenGroupsOfPicturesAndAsksForWiderListings) {
    PlanAttempt a = plan_lossless(clips({{0.27, 2.43}}), facts_h264(), info_4s(), video(true), 8, false);
    EXPECT_FALSE(a.plan);
    EXPECT_FALSE(a.wider);
    EXPECT_EQ(a.refusal, "açık GOP: anahtar karelerden sonraki kareler önceki karelere dayanıyor");
    EXPECT_TRUE(open_gop_refusal(video(true), facts_h264()));
    EXPECT_FALSE(open_gop_refusal(video(false), facts_h264()));

    // A clip wholly inside one open group needs no key frame at all.
    a = plan_lossless(clips({{1.1, 1.6}}), facts_h264(), info_4s(), video(true), 8, false);
    ASSERT_TRUE(a.plan) << a.refusal;
    EXPECT_EQ(pieces_of(*a.plan), "e33-48");

    // Half a second either side of a long clip holds no key frame: the
    // packets must be listed further.
    a = plan_lossless(clips({{0.27, 3.43}}), facts_h264(), info_4s(), video(), 0.5, false);
    EXPECT_FALSE(a.plan);
    EXPECT_TRUE(a.wider);
    const auto windows = packet_windows(clips({{0.27, 3.43}, {1.0, 1.5}}), facts_h264(), 0.5);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_DOUBLE_EQ(windows[0].from, 0.27);
    EXPECT_DOUBLE_EQ(windows[0].to, 0.27 + 0.5 + kWindowMargin);
    EXPECT_DOUBLE_EQ(windows[1].from, 3.43 - 0.5);
    EXPECT_DOUBLE_EQ(windows[2].to, 1.5 + kWindowMargin);
}

// The sound of each clip starts on the packet nearest to its picture and
// ends where the picture ends, counting what earlier clips ran over, so the
// lag stays under half a packet however many clips there are.
TEST(LosslessPlan, CopiedSoundFollowsThePictureWithoutAddingUp) {
    std::vector<std::pair<double, double>> cuts;
    for (int k = 0; k < 12; ++k) cuts.push_back({0.27 + 0.1 * k, 0.27 + 0.1 * k + 0.47});
    cuts.push_back({2.5, 4.0});
    const PlanAttempt a = plan_lossless(clips(cuts), facts_h264(), info_4s(), with_sound(video()), 8, true);
    ASSERT_TRUE(a.plan) << a.refusal << (a.wider ? " (wider)" : "");
    ASSERT_EQ(a.plan->audio.size(), cuts.size());
    constexpr double kPacket = 1024.0 / 44100;
    double written = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const AudioCut& cut = a.plan->audio[k];
        // The packets these times take: from the first at or after `from` to
        // the last before `to`.
        const double first = std::ceil(cut.from / kPacket) * kPacket;
        const double end = cut.to ? std::ceil(*cut.to / kPacket) * kPacket : 4.0 + kPacket;
        const double picture_at = static_cast<double>(a.plan->clip_at[k]) / kDen;
        double picture_from = 0;
        std::int64_t length = 0;
        for (const auto& p : a.plan->pieces)
            if (p.clip == k) {
                if (length == 0) picture_from = static_cast<double>(p.start) / kDen;
                length += p.end - p.start;
            }
        // Where this clip's first sound sample lands against its picture.
        EXPECT_LE(std::abs((written - picture_at) - (first - picture_from)), kPacket / 2 + 1e-9) << k;
        written += end - first;
        if (k + 1 < cuts.size())
            EXPECT_LE(std::abs(written - (picture_at + static_cast<double>(length) / kDen)), kPacket / 2 + 1e-9) << k;
    }
}

TEST(LosslessPlan, JoinsOnlyPiecesThatDecodeInOrder) {
    const PlanAttempt a = plan_lossless(clips({{0.27, 2.43}}), facts_h264(), info_4s(), video(), 8, false);
    ASSERT_TRUE(a.plan);
    const auto timing = [](std::int64_t frames, int reorder) {
        return PieceTiming{0, -reorder * kStep, (frames - 1 - reorder) * kStep, frames};
    };
    struct Case {
        int head_reorder, tail_reorder;
        bool joins;
    };
    for (const Case& c : std::vector<Case>{{2, 2, true}, {3, 1, true}, {1, 2, false}, {2, 3, false}}) {
        SCOPED_TRACE(std::to_string(c.head_reorder) + " " + std::to_string(c.tail_reorder));
        const auto why = join_refusal(*a.plan, {timing(21, c.head_reorder), timing(13, c.tail_reorder)});
        EXPECT_EQ(!why.has_value(), c.joins) << why.value_or("");
        if (why) EXPECT_NE(why->find("B-kare"), std::string::npos) << *why;
    }
    const auto short_one = join_refusal(*a.plan, {timing(20, 2), timing(13, 2)});
    ASSERT_TRUE(short_one);
    EXPECT_EQ(*short_one, "kenar yeniden kodlanırken 21 yerine 20 kare çıktı");
}

TEST(LosslessPlan, SaysWhySourceAndOutputNeedANewPicture) {
    const std::vector<std::string> both = {"libx264", "libx265", "aac"};
    const auto with = [](auto change) {
        SourceFacts f = facts_h264();
        change(f);
        return f;
    };
    struct Case {
        SourceFacts facts;
        std::vector<std::string> encoders;
        std::string reason;  // its start; empty: none
    };
    const std::vector<Case> cases = {
        {facts_h264(), both, ""},
        {with([](SourceFacts& f) {
             f.video.codec = "hevc";
             f.video.profile = "Main 10";
             f.video.picture.pixel_format = "yuv420p10le";
         }),
         both, ""},
        {with([](SourceFacts& f) {
             f.video.codec = "vp9";
             f.container = "matroska,webm";
         }),
         both, "görüntü VP9 ile kodlanmış"},
        {with([](SourceFacts& f) {
             f.video.codec = "hevc";
             f.video.profile = "Main";
         }),
         {"libx264"},
         "bu ffmpeg'de HEVC kodlayıcısı (libx265) yok"},
        {with([](SourceFacts& f) { f.container = "matroska,webm"; }), both, "kaynak bir MP4 ya da MOV dosyası değil"},
        {with([](SourceFacts& f) { f.video.field_order = "tt"; }), both, "görüntü geçmeli"},
        {with([](SourceFacts& f) { f.video.profile = "High 4:4:4 Intra"; }), both, "H.264 profili"},
        {with([](SourceFacts& f) { f.video.picture.pixel_format = "yuv420p12le"; }), both, "piksel biçimi yuv420p12le"},
        {with([](SourceFacts& f) {
             f.video.time_base = {1, 10'000'000};
         }),
         both, "zaman damgaları"},
    };
    for (const auto& c : cases) {
        const auto why = source_refusal(c.facts, c.encoders);
        if (c.reason.empty()) {
            EXPECT_FALSE(why) << *why;
        } else {
            ASSERT_TRUE(why) << c.reason;
            EXPECT_TRUE(why->starts_with(c.reason)) << *why;
        }
    }

    ExportArgs args;
    args.crop = {0, 0, 720, 480};
    args.width = 720;
    args.height = 480;
    EXPECT_FALSE(output_refusal(args, info_4s()));
    args.crop = {2, 0, 718, 480};
    EXPECT_EQ(output_refusal(args, info_4s()).value_or(""),
              "kırpma karenin tamamını almıyor (718×480, kaynak 720×480)");
    args.crop = {0, 0, 720, 480};
    args.width = 1280;
    args.height = 720;
    EXPECT_EQ(output_refusal(args, info_4s()).value_or(""),
              "çıkış boyutu kaynağınkinden farklı (1280×720, kaynak 720×480)");
}

// A frame where a decoder starts that does not look like the stream's first.
TEST(LosslessPlan, RefusesClipsWhosePictureDiffers) {
    const PictureFormat same = facts_h264().video.picture;
    EXPECT_FALSE(picture_refusal({same, same}, facts_h264()));
    PictureFormat unsaid = same;
    unsaid.color_space.clear();  // a frame that says less is no different
    EXPECT_FALSE(picture_refusal({unsaid}, facts_h264()));
    PictureFormat other = same;
    other.pixel_format = "yuv444p";
    EXPECT_EQ(picture_refusal({same, other}, facts_h264()).value_or(""),
              "klipler farklı görüntü ayarlarıyla kodlanmış (piksel biçimi yuv444p, akışta yuv420p)");
    other = same;
    other.aspect = "32:27";
    EXPECT_TRUE(picture_refusal({other}, facts_h264()));
}

// A save that tried to keep the picture and then had to encode it anew shows
// its progress on from where the attempt left it, never back.
TEST(LosslessPlan, ProgressAfterAGivenUpAttemptNeverRunsBack) {
    std::vector<json> events;
    const EmitFn emit = [&](const std::string&, const json& payload) { events.push_back(payload); };
    const std::vector<ExportSegment> segments = clips({{0, 2}, {4, 6}});
    ExportProgress attempt(emit, segments, 0.5);
    attempt.start();
    attempt.at(3);  // the second clip, a fraction of 0.375
    const std::size_t seen = events.size();
    ExportProgress again(emit, segments, 1.0, &attempt);
    again.start();
    EXPECT_EQ(events.size(), seen) << "no second start";
    again.at(1);  // behind the attempt
    EXPECT_EQ(events.size(), seen);
    again.at(3.5);
    again.finish();
    for (std::size_t k = 1; k < events.size(); ++k) {
        EXPECT_GE(events[k]["i"].get<int>(), events[k - 1]["i"].get<int>());
        EXPECT_GT(events[k]["fraction"].get<double>(), events[k - 1]["fraction"].get<double>());
    }
    EXPECT_EQ(events.back()["fraction"], 1.0);
}

}  // namespace
}  // namespace kv::testing
