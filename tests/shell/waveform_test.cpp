// The sound's envelope for the timeline, against real ffmpeg and ffprobe on
// small videos made here.
#include "lib/preview/waveform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "command_support.hpp"
#include "lib/process/child_process.hpp"
#include "lib/process/program_runner.hpp"
#include "temp_dir.hpp"

namespace kv::testing {
namespace {

// Packs each float as its four bytes, lowest first, the raw form envelope_levels takes. 0.5f has
// the bits 0x3F000000 and so becomes 00 00 00 3F, whatever the byte order of the machine.
std::string floats(const std::vector<float>& values) {
    std::string bytes;
    for (float value : values) {
        std::uint32_t bits = 0;
        // Copies the bit pattern; a plain conversion to an integer would turn 0.5 into 0.
        std::memcpy(&bits, &value, sizeof bits);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
    }
    return bytes;
}

// The peak of the first case is 0.04, which maps to 255; 0.02 is half of it, 127.5, and rounds to
// 128. The negative value and the NaN both give 0 and leave the peak alone. An all-zero input has
// no peak to scale by and must stay at 0.
TEST(WaveformLevels, ScaledToTheLoudestAndNeverBelowZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> in;
        std::vector<int> out;
    } cases[] = {
        {{0.0f, 0.02f, 0.04f, -0.001f, nan}, {0, 128, 255, 0, 0}},
        {{0.0f, 0.0f}, {0, 0}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(envelope_levels(floats(c.in)), c.out);
    // A trailing partial float is no value.
    EXPECT_EQ(envelope_levels(floats({0.5f}) + "ab"), std::vector<int>{255});
}

class WaveformFiles : public ::testing::Test {
protected:
    TempDir dir;

    // The output path goes last because ffmpeg applies options to the file named after them. A
    // failed run is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
    // value, so the path comes back even when no video was made.
    std::string make(const std::string& name, const std::vector<std::string>& inputs) {
        std::vector<std::string> args{"-nostdin", "-v", "error", "-y"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const std::string out = dir.path() + "/" + name;
        args.push_back(out);
        auto run = run_program("ffmpeg", args, environment_with("PATH", "/usr/bin:/bin"));
        EXPECT_TRUE(run.ok() && run.value().status.success()) << (run.ok() ? run.value().err_tail : run.error());
        return out;
    }
};

// Averages the half-open range from..to; `to` must be greater than `from`, or the division has no
// meaning. An index past the end throws.
double mean(const json& levels, int from, int to) {
    double sum = 0;
    for (int i = from; i < to; ++i) sum += levels.at(i).get<int>();
    return sum / (to - from);
}

TEST_F(WaveformFiles, SilenceThenToneShowsAsLowThenHigh) {
    // Input 0 is three seconds of picture, input 1 one second of silence, input 2 two seconds of
    // tone. The filter joins 1 and 2 into one track, so the sound starts at second 1.
    const std::string video = make("speech.mp4", {"-f",
                                                  "lavfi",
                                                  "-i",
                                                  "testsrc2=size=160x120:rate=25:duration=3",
                                                  "-f",
                                                  "lavfi",
                                                  "-i",
                                                  "anullsrc=r=48000:cl=stereo:d=1",
                                                  "-f",
                                                  "lavfi",
                                                  "-i",
                                                  "sine=frequency=440:sample_rate=48000:duration=2",
                                                  "-filter_complex",
                                                  "[1][2]concat=n=2:v=0:a=1[a]",
                                                  "-map",
                                                  "0:v",
                                                  "-map",
                                                  "[a]",
                                                  "-c:v",
                                                  "libx264",
                                                  "-preset",
                                                  "ultrafast",
                                                  "-c:a",
                                                  "aac",
                                                  "-shortest"});
    auto result = waveform_of(video, production_export_settings(), nullptr);
    ASSERT_TRUE(result.ok()) << result.error();
    const json& answer = result.value();
    EXPECT_EQ(answer.at("rate"), kWaveformRate);
    const json& levels = answer.at("levels");
    // One level per hundredth of a second of the three.
    ASSERT_GE(levels.size(), 290u);
    // Ten levels of slack on either side of 300, because AAC codes whole frames of 1024 samples,
    // about 21 ms at 48 kHz.
    ASSERT_LE(levels.size(), 310u);
    // The windows, 0 to 0.8 s and 1.2 to 2.8 s, keep 0.2 s away from the change at second 1 and
    // from the end, where the coding may blur the edge.
    EXPECT_LT(mean(levels, 0, 80), 10);
    EXPECT_GT(mean(levels, 120, 280), 200);
}

TEST_F(WaveformFiles, AVideoWithoutSoundHasNoLevels) {
    const std::string video = make("mute.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v",
                                                "libx264", "-preset", "ultrafast"});
    // A missing sound track is a success with an empty list, not an error.
    auto result = waveform_of(video, production_export_settings(), nullptr);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result.value().at("levels").empty());
}

TEST_F(WaveformFiles, AFileThatIsNotAVideoIsAnErrorInTurkish) {
    const std::string text = dir.path() + "/notes.mp4";
    FILE* f = std::fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a video", f);
    // Closing flushes the buffered text, so it is on disk before the file is probed.
    std::fclose(f);
    auto result = waveform_of(text, production_export_settings(), nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("kaynak video okunamadı"), std::string::npos) << result.error();
}

// The page asks by the File's key; the shell answers from a worker for a file it has seen.
TEST_F(WaveformFiles, TheCommandAnswersForALoadedFileOnly) {
    const std::string video =
        make("loaded.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                            "sine=d=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
    struct stat st {};
    ASSERT_EQ(::stat(video.c_str(), &st), 0);
    // The key is taken from the finished file, with the time cut to whole milliseconds, as the
    // registry compares it.
    const json source{
        {"name", "loaded.mp4"},
        {"size", st.st_size},
        {"lastModified", static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000}};
    TestCommands commands;
    auto ask = [&](const json& args) {
        // Shared because a promise can't be copied while a stored callback may need to be; it also
        // lives on until the reply has run.
        auto promise = std::make_shared<std::promise<Result<json>>>();
        auto future = promise->get_future();
        EXPECT_TRUE(commands.dispatch(commands.context(), "dalga", args,
                                      [promise](Result<json> r) { promise->set_value(std::move(r)); }));
        if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            // The lambda must return a Result and has none, so the process ends here.
            std::abort();
        }
        return future.get();
    };
    // Asked before the file is recorded; the same key succeeds once it is.
    auto unknown = ask(json{{"source", source}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error_code(), ErrorCode::source_unknown);
    commands.sources.record(video);
    auto known = ask(json{{"source", source}});
    ASSERT_TRUE(known.ok()) << known.error();
    EXPECT_GT(known.value().at("levels").size(), 90u);
    // The file is known by now, so this failure comes from the source being a bare string instead
    // of a key.
    EXPECT_FALSE(ask(json{{"source", "loaded.mp4"}}).ok());
}

}  // namespace
}  // namespace kv::testing
