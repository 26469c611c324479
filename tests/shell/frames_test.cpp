// Pictures of a video's frames for the timeline's strip, against real ffmpeg on
// small videos made here, and the cache that keeps and serves them.
#include "lib/preview/frames.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lib/preview/frame_cache.hpp"
#include "lib/save/export_settings.hpp"
#include "media_tools.hpp"
#include "temp_dir.hpp"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

class FrameFiles : public ::testing::Test {
protected:
    TempDir dir;
    FrameCache cache{dir.path() + "/cache"};

    // Four seconds of a moving pattern with a key frame every second.
    std::string make(const std::string& name, int seconds = 4) {
        const std::string out = dir.path() + "/" + name;
        make_media({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + std::to_string(seconds), "-c:v",
                    "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", out});
        return out;
    }

    // Frame number `n` of `video`, as the strip's pictures are made.
    std::string frame_picture(const std::string& video, int n) {
        const std::string out = dir.path() + "/ref" + std::to_string(n) + ".jpg";
        make_media({"-i", video, "-vf",
                    "select=eq(n\\," + std::to_string(n) + "),scale=-2:" + std::to_string(kFrameHeight), "-frames:v",
                    "1", "-q:v", "5", "-f", "mjpeg", out});
        return out;
    }

    // How alike two pictures are, in decibels (99 when the same).
    static double psnr(const std::string& a, const std::string& b) {
        const ToolRun run =
            tool("ffmpeg", {"-nostdin", "-v", "info", "-i", a, "-i", b, "-lavfi", "psnr", "-f", "null", "-"});
        const auto at = run.err.find("average:");
        if (at == std::string::npos) return -1;
        const std::string value = run.err.substr(at + 8, run.err.find(' ', at) - at - 8);
        return value == "inf" ? 99 : std::stod(value);
    }

    // Tools that cannot run: an answer then comes from the cache alone.
    static ExportSettings broken_tools() {
        ExportSettings tools = production_export_settings();
        tools.ffmpeg = "/nonexistent/ffmpeg";
        tools.ffprobe = "/nonexistent/ffprobe";
        return tools;
    }
};

std::vector<double> times_of(const json& answer) {
    std::vector<double> times;
    for (const json& f : answer.at("frames")) times.push_back(f.at("t").get<double>());
    return times;
}

// The served file of a frame answer's `src`.
std::optional<std::string> served(const FrameCache& cache, const json& frame) {
    const std::string src = frame.at("src");
    EXPECT_TRUE(src.starts_with(kFramePrefix)) << src;
    return cache.served_file(std::string_view(src).substr(kFramePrefix.size()));
}

TEST_F(FrameFiles, TheOverviewHoldsTheKeyFramesAndComesFromTheCacheTheSecondTime) {
    const std::string video = make("a.mp4");
    auto folder = cache.folder_for(video);
    ASSERT_TRUE(folder.ok()) << folder.error();
    auto first = overview_frames(video, folder.value(), production_export_settings(), nullptr);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(times_of(first.value()), (std::vector<double>{0, 1, 2, 3}));
    for (const json& f : first.value().at("frames")) {
        const auto file = served(cache, f);
        ASSERT_TRUE(file);
        const ToolRun size =
            tool("ffprobe", {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", *file});
        EXPECT_EQ(size.out, "96," + std::to_string(kFrameHeight) + "\n");
    }
    auto again = overview_frames(video, folder.value(), broken_tools(), nullptr);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value(), first.value());
}

TEST_F(FrameFiles, ExactFramesAreThoseShownAtEachTimeAndATimePastTheEndHasNone) {
    const std::string video = make("b.mp4");
    auto folder = cache.folder_for(video);
    ASSERT_TRUE(folder.ok()) << folder.error();
    auto got = exact_frames(video, folder.value(), {2.5, 0.5004, 0.5, 99}, production_export_settings(), nullptr);
    ASSERT_TRUE(got.ok()) << got.error();
    // Whole milliseconds, in order, each once; nothing past the end.
    EXPECT_EQ(times_of(got.value()), (std::vector<double>{0.5, 2.5}));
    // The picture at 2.5 s is a frame next to that time, not the key frame at 2 s before it.
    const std::string at = *served(cache, got.value()["frames"][1]);
    const auto likeness = [&](int frame) { return psnr(at, frame_picture(video, frame)); };
    EXPECT_GT(std::max(likeness(62), likeness(63)), 35);
    EXPECT_LT(likeness(50), 25);
    auto again = exact_frames(video, folder.value(), {0.5, 2.5}, broken_tools(), nullptr);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value(), got.value());
}

TEST_F(FrameFiles, TheKeyFrameAtOrBeforeEachTimeBeforeAndAfterTheOverview) {
    const std::string video = make("k.mp4");
    auto folder = cache.folder_for(video);
    ASSERT_TRUE(folder.ok()) << folder.error();
    // Key frames at 0, 1, 2 and 3 s: each time gets the one at or before it, once.
    const std::vector<double> times{0.5, 2.9, 2.95, 1.0};
    auto sought = key_frames_at(video, folder.value(), times, production_export_settings(), nullptr);
    ASSERT_TRUE(sought.ok()) << sought.error();
    EXPECT_EQ(times_of(sought.value()), (std::vector<double>{0, 1, 2}));
    for (const json& f : sought.value().at("frames")) EXPECT_TRUE(served(cache, f));
    // Nothing is left behind but the pictures.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.value().path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"k0.jpg", "k1000.jpg", "k2000.jpg"}));
    // Once the overview is there, it answers without running anything.
    ASSERT_TRUE(overview_frames(video, folder.value(), production_export_settings(), nullptr).ok());
    auto cached = key_frames_at(video, folder.value(), times, broken_tools(), nullptr);
    ASSERT_TRUE(cached.ok()) << cached.error();
    EXPECT_EQ(cached.value(), sought.value());
}

TEST_F(FrameFiles, AStoppedRunIsAStoppedError) {
    const std::string video = make("c.mp4");
    auto folder = cache.folder_for(video);
    ASSERT_TRUE(folder.ok());
    StopSignal stop;
    stop.raise();
    EXPECT_EQ(overview_frames(video, folder.value(), production_export_settings(), &stop).error_code(),
              ErrorCode::stopped);
    EXPECT_EQ(exact_frames(video, folder.value(), {1}, production_export_settings(), &stop).error_code(),
              ErrorCode::stopped);
    // A stopped overview is not taken for a finished one.
    auto later = overview_frames(video, folder.value(), production_export_settings(), nullptr);
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(times_of(later.value()).size(), 4u);
}

TEST_F(FrameFiles, EachVersionOfAFileHasAFolderOfItsOwn) {
    const std::string a = make("a.mp4", 1);
    const std::string b = make("b.mp4", 1);
    const auto name = [&](const std::string& path) { return cache.folder_for(path).value().name; };
    const std::string first = name(a);
    EXPECT_EQ(name(a), first);
    EXPECT_NE(name(b), first);
    // Touched: the same path and size at another time is another file.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    EXPECT_NE(name(a), first);
    EXPECT_EQ(frame_folder_name("/x", 1, 2).size(), 16u);
}

TEST(FrameCacheServing, OnlyFramesInFoldersHandedOutAreServed) {
    TempDir dir;
    FrameCache cache(dir.path() + "/cache");
    const std::string video = dir.path() + "/v.mp4";
    std::ofstream(video) << "x";
    const std::string mine = cache.folder_for(video).value().name;
    const std::string other = frame_folder_name("/elsewhere.mp4", 1, 1);
    struct Case {
        std::string rest;
        bool served;
    } cases[] = {
        {mine + "/k1000.jpg", true},
        {mine + "/e0.jpg", true},
        {other + "/k1000.jpg", false},     // not handed out in this run
        {mine + "/k1000.png", false},      // not a name the commands write
        {mine + "/overview.done", false},  //
        {mine + "/k.jpg", false},          //
        {mine + "/kx1.jpg", false},        //
        {mine + "/../" + mine + "/k1.jpg", false},
        {mine + "/sub/k1.jpg", false},      //
        {"../" + mine + "/k1.jpg", false},  //
        {mine, false},                      //
        {"", false},                        //
        {mine.substr(0, 15) + "/k1.jpg", false},
    };
    for (const auto& c : cases) {
        const auto file = cache.served_file(c.rest);
        EXPECT_EQ(file.has_value(), c.served) << c.rest;
        if (file) {
            EXPECT_EQ(*file, dir.path() + "/cache/" + c.rest);
        }
    }
}

TEST(FrameCacheRoot, FollowsTheXdgCacheFolder) {
    struct Case {
        std::optional<std::string> cache, home;
        std::string root;
    } cases[] = {
        {"/c", "/h", "/c/kavrinvideo"},
        {std::nullopt, "/h", "/h/.cache/kavrinvideo"},
        {"relative", "/h", "/h/.cache/kavrinvideo"},
        {"", "/h", "/h/.cache/kavrinvideo"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto env = [&](const std::string& name) -> std::optional<std::string> {
            return name == "XDG_CACHE_HOME" ? c.cache : name == "HOME" ? c.home : std::nullopt;
        };
        EXPECT_EQ(frame_cache_root(env), c.root);
    }
}

TEST(FrameCacheBound, TheFoldersUsedLeastRecentlyGoFirstAndTheOneInUseStays) {
    TempDir dir;
    const std::string root = dir.path() + "/cache";
    // Four folders of 100 bytes each under a bound of 250: two must go.
    FrameCache cache(root, 250);
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        const std::string video = dir.path() + "/v" + std::to_string(i) + ".mp4";
        std::ofstream(video) << i;
        const FrameFolder folder = cache.folder_for(video).value();
        std::ofstream(folder.path + "/k0.jpg") << std::string(100, 'x');
        // Used at 1000 + i seconds: v0 longest ago.
        struct timespec times[2] = {{0, UTIME_OMIT}, {1000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.path.c_str(), times, 0), 0);
        names.push_back(folder.name);
    }
    // Something that is not one of our folders is left alone.
    std::ofstream(root + "/notes.txt") << std::string(1000, 'y');
    cache.trim(names[0]);
    std::vector<bool> kept;
    for (const auto& n : names) kept.push_back(fs::exists(root + "/" + n));
    EXPECT_EQ(kept, (std::vector<bool>{true, false, false, true}));
    EXPECT_TRUE(fs::exists(root + "/notes.txt"));
}

}  // namespace
}  // namespace kv::testing
