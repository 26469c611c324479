// The save's ffmpeg command lines, built without running anything.
#include "lib/save/ffmpeg_args.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kv::testing {
namespace {

using Args = std::vector<std::string>;

// Checks the argument lists handed to ffmpeg as plain string vectors, so the paths in them need
// not exist. Three builders supply an export request, a source description and settings, and the
// tests pass these to the encode and join functions, then compare the whole list or only its end.
// The final test covers the text lines of a concat list. Numbers from the builders reappear inside
// the expected strings, so a change in one needs the matching change in the other.
ExportArgs two_clips(bool audio) {
    ExportArgs a;
    // The later segment comes first on purpose: code that sorted by time would fail the order
    // test.
    a.segments = {{4.02, 5.02}, {0.5, 1.5}};
    a.crop = {40, 60, 240, 120};
    a.width = 360;
    a.height = 180;
    // Appears in the expected list in bits per second: 2.5 times 1,000,000 gives "2500000".
    a.mbps = 2.5;
    a.audio = audio;
    return a;
}

MediaInfo source_info(bool has_audio) {
    MediaInfo info;
    info.duration = 6;
    info.frame_time = 0.04;
    info.width = 320;
    info.height = 240;
    info.video_stream = 0;
    // Stream numbers end up in the filter labels after the input number, so sound of the second
    // input is [1:1].
    if (has_audio) info.audio_stream = 1;
    return info;
}

ExportSettings settings() {
    ExportSettings s = production_export_settings();
    // Pinned here so the expected list does not depend on the production value.
    s.x264_params = "cabac=1";
    return s;
}

TEST(FfmpegArgs, OneRunCutsEachSegmentAndJoinsThemInOrder) {
    const Args args = encode_arguments(two_clips(true), source_info(true), "/v/a'b.mp4", "/d/.out.part", settings());
    // clang-format off
    const Args expected = {
        "-nostdin", "-hide_banner", "-nostats", "-v", "error", "-progress", "pipe:1",
        "-ss", "4.020000", "-to", "5.020000", "-i", "file:/v/a'b.mp4",
        "-ss", "0.500000", "-to", "1.500000", "-i", "file:/v/a'b.mp4",
        "-filter_complex",
        "[0:0]setpts=PTS-STARTPTS[v0];[0:1]asetpts=PTS-STARTPTS[a0];[1:0]setpts=PTS-STARTPTS[v1];"
        "[1:1]asetpts=PTS-STARTPTS[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[joined][sound];"
        "[joined]crop=w=240:h=120:x=40:y=60:exact=1,scale=360:180,setsar=1,format=yuv420p[picture]",
        "-map", "[picture]", "-map", "[sound]",
        "-map_chapters", "-1", "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "ultrafast",
        "-b:v", "2500000", "-pix_fmt", "yuv420p", "-x264-params", "cabac=1",
        "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart", "-f", "mp4", "-y", "file:/d/.out.part"};
    // clang-format on
    EXPECT_EQ(args, expected);
}

// Sound only when asked for and there; parts keep it uncompressed in MOV.
TEST(FfmpegArgs, SoundAndTargetChooseTheTail) {
    // Skips "-pix_fmt" and its value, hence the + 2; the list must hold both.
    auto tail_of = [](const Args& args) {
        const auto from = std::find(args.begin(), args.end(), "-pix_fmt");
        return Args(from + 2, args.end());
    };
    auto has = [](const Args& args, const std::string& item) {
        return std::find(args.begin(), args.end(), item) != args.end();
    };
    ExportSettings plain = settings();
    // With empty parameters the flag itself must vanish; otherwise it would follow the pixel
    // format and show up in every tail below.
    plain.x264_params.clear();
    struct Case {
        bool asked, present;
        EncodeTarget target;
        Args tail;
    };
    const std::vector<Case> cases = {
        {true, true, EncodeTarget::batch_part, {"-c:a", "pcm_f32le", "-f", "mov", "-y", "file:o"}},
        {false, true, EncodeTarget::batch_part, {"-f", "mov", "-y", "file:o"}},
        {true, false, EncodeTarget::finished_mp4, {"-movflags", "+faststart", "-f", "mp4", "-y", "file:o"}},
        {false, false, EncodeTarget::finished_mp4, {"-movflags", "+faststart", "-f", "mp4", "-y", "file:o"}},
    };
    for (const Case& c : cases) {
        const Args args = encode_arguments(two_clips(c.asked), source_info(c.present), "s", "o", plain, c.target);
        EXPECT_EQ(tail_of(args), c.tail) << c.asked << c.present;
        // The search compares whole elements, so it finds the "-map" value and not the same label
        // inside the filter graph.
        EXPECT_EQ(has(args, "[sound]"), c.asked && c.present);
        EXPECT_FALSE(has(args, "-x264-params"));
    }
}

TEST(FfmpegArgs, JoinCopiesThePictureAndEncodesTheSoundOnce) {
    const Args with_sound = join_arguments("/d/.list.part", "/d/.out.part", true, settings());
    // clang-format off
    const Args expected = {"-nostdin", "-hide_banner", "-nostats", "-v", "error", "-progress", "pipe:1",
                           "-f", "concat", "-safe", "0", "-i", "file:/d/.list.part", "-map", "0",
                           "-map_chapters", "-1", "-c:v", "copy", "-c:a", "aac", "-b:a", "160k",
                           "-movflags", "+faststart", "-f", "mp4", "-y", "file:/d/.out.part"};
    // clang-format on
    EXPECT_EQ(with_sound, expected);
    const Args silent = join_arguments("l", "o", false, settings());
    EXPECT_EQ(std::find(silent.begin(), silent.end(), "-c:a"), silent.end());
}

TEST(FfmpegArgs, ConcatListLinesQuoteEveryPath) {
    EXPECT_EQ(concat_list_line("/d/.p.1.mov.part"), "file 'file:/d/.p.1.mov.part'\n");
    // Within single quotes the list format has no escapes, so an apostrophe closes the quote, adds
    // \' and reopens it: Ali'nin becomes Ali'\''nin. Space, backslash and # stay as they are.
    EXPECT_EQ(concat_list_line("/Ali'nin: \\İndirilenler #1/p"), "file 'file:/Ali'\\''nin: \\İndirilenler #1/p'\n");
    // Entries end at a line break, so a path containing one gets no line at all.
    EXPECT_EQ(concat_list_line("/satır\nsonu/p"), std::nullopt);
    EXPECT_EQ(concat_list_line("/a\rb/p"), std::nullopt);
}

}  // namespace
}  // namespace kv::testing
