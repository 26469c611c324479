// Saves that keep the source's picture as it is coded, against real ffmpeg
// and ffprobe on real footage (tests/fixtures/media/crystal-4s.mp4) encoded
// here as cameras and phones write it: H.264 and HEVC with B-frames and a key
// frame every second, in MP4 and MOV.
//
// A saved file must hold exactly the frames of the selection, the copied
// stretch decoded identically to the source, the re-encoded edges close to
// it, sound as long as the picture, and decode without a word from ffmpeg;
// a source that cannot be copied is re-encoded and the answer says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_support.hpp"
#include "lib/process/program_runner.hpp"
#include "media_tools.hpp"
#include "slowed_ffmpeg.hpp"
#include "temp_dir.hpp"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kFrame = 1 / 30.0;

std::optional<json> stream_of(const json& info, const std::string& type) {
    for (const auto& s : info["streams"])
        if (s["codec_type"] == type) return s;
    return std::nullopt;
}

double seconds_in(const json& object, const char* key) { return std::stod(object[key].get<std::string>()); }

// The source's frames in display order: time on the page's clock, and
// whether a decoder can start there.
struct Frame {
    double time;
    bool key;
};

std::vector<Frame> frames_of(const std::string& path) {
    const ToolRun run = tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "packet=pts_time,flags:format=start_time", "-of", "json", path});
    const json doc = json::parse(run.out);
    const double start = seconds_in(doc["format"], "start_time");
    std::vector<Frame> frames;
    for (const auto& p : doc["packets"])
        frames.push_back(
            {seconds_in(p, "pts_time") - start, p["flags"].get<std::string>().find('K') != std::string::npos});
    std::sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) { return a.time < b.time; });
    return frames;
}

std::vector<std::string> frame_hashes(const std::string& path) {
    const ToolRun run = tool("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"});
    std::vector<std::string> hashes;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    for (auto& h : hashes) h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    return hashes;
}

using Cuts = std::vector<std::pair<double, double>>;

// Source frame numbers a save of `cuts` holds, in order, and which of them a
// copy can take as they are: those from the first key frame in a clip up to
// its last key frame (or the end of the stream).
struct Expected {
    std::vector<int> frames;
    std::vector<bool> copied;
};

Expected expected_for(const std::vector<Frame>& source, const Cuts& cuts) {
    Expected e;
    for (const auto& [in, out] : cuts) {
        std::vector<int> clip;
        for (int f = 0; f < static_cast<int>(source.size()); ++f)
            if (source[f].time >= in - 1e-6 && source[f].time < out - 1e-6) clip.push_back(f);
        int first_key = -1, last_key = -1;
        for (const int f : clip)
            if (source[f].key) {
                if (first_key < 0) first_key = f;
                last_key = f;
            }
        const int after = clip.back() + 1;
        if (after == static_cast<int>(source.size()) || source[after].key) last_key = after;
        for (const int f : clip) {
            e.frames.push_back(f);
            e.copied.push_back(first_key >= 0 && f >= first_key && f < last_key);
        }
    }
    return e;
}

// Per-frame PSNR of the saved file against the source frames it should hold.
std::vector<double> psnr_per_frame(const std::string& saved, const std::string& source,
                                   const std::vector<int>& frames) {
    // The source frames in runs, in the saved order.
    std::vector<std::pair<int, int>> runs;
    for (const int f : frames) {
        if (!runs.empty() && runs.back().second + 1 == f)
            runs.back().second = f;
        else
            runs.push_back({f, f});
    }
    std::string graph = "[1:v]split=" + std::to_string(runs.size());
    for (std::size_t k = 0; k < runs.size(); ++k) graph += "[s" + std::to_string(k) + "]";
    graph += ";";
    std::string joined;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        graph += "[s" + std::to_string(k) + "]trim=start_frame=" + std::to_string(runs[k].first) +
                 ":end_frame=" + std::to_string(runs[k].second + 1) + ",setpts=PTS-STARTPTS[r" + std::to_string(k) +
                 "];";
        joined += "[r" + std::to_string(k) + "]";
    }
    graph += joined + "concat=n=" + std::to_string(runs.size()) + ":v=1:a=0,settb=1/30,setpts=N[ref];";
    graph += "[0:v]settb=1/30,setpts=N[got];[got][ref]psnr=stats_file=-";
    const ToolRun run = tool("ffmpeg", {"-nostdin", "-v", "error", "-noautorotate", "-i", saved, "-noautorotate", "-i",
                                        source, "-filter_complex", graph, "-f", "null", "-"});
    EXPECT_TRUE(run.status.success()) << run.err;
    std::vector<double> values;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("psnr_avg:");
        if (at == std::string::npos) continue;
        const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
        values.push_back(value == "inf" ? INFINITY : std::stod(value));
    }
    return values;
}

// Everything the saved file must be.
void expect_exact(const std::string& saved, const std::string& source, const Cuts& cuts, bool with_sound) {
    const auto source_frames = frames_of(source);
    const Expected e = expected_for(source_frames, cuts);

    const auto saved_hashes = frame_hashes(saved);
    ASSERT_EQ(saved_hashes.size(), e.frames.size()) << "frames in the saved file";
    const auto source_hashes = frame_hashes(source);
    for (std::size_t k = 0; k < e.frames.size(); ++k) {
        if (!e.copied[k]) continue;
        EXPECT_EQ(saved_hashes[k], source_hashes[e.frames[k]]) << "saved frame " << k << ", source " << e.frames[k];
    }
    const auto psnr = psnr_per_frame(saved, source, e.frames);
    ASSERT_EQ(psnr.size(), e.frames.size());
    for (std::size_t k = 0; k < psnr.size(); ++k) EXPECT_GE(psnr[k], 40.0) << "saved frame " << k;

    const json info = probe(saved);
    const auto video = stream_of(info, "video");
    ASSERT_TRUE(video);
    const double picture = seconds_in(*video, "duration");
    EXPECT_NEAR(picture, static_cast<double>(e.frames.size()) * kFrame, kFrame / 2);
    const auto sound = stream_of(info, "audio");
    ASSERT_EQ(sound.has_value(), with_sound);
    if (sound) {
        EXPECT_EQ((*sound)["codec_name"], "aac");
        EXPECT_NEAR(seconds_in(*sound, "duration"), picture, kFrame);
    }
    const ToolRun decode = tool("ffmpeg", {"-nostdin", "-v", "error", "-i", saved, "-f", "null", "-"});
    EXPECT_TRUE(decode.status.success());
    EXPECT_EQ(decode.err, "");
}

// Collects `kaydet-progress` events from the worker thread.
class Events {
public:
    EmitFn emitter() {
        return [this](const std::string& name, const json& payload) {
            std::lock_guard lock(mu_);
            if (name == "kaydet-progress") payloads_.push_back(payload);
        };
    }
    std::vector<json> payloads() const {
        std::lock_guard lock(mu_);
        return payloads_;
    }

private:
    mutable std::mutex mu_;
    std::vector<json> payloads_;
};

struct Answer {
    Result<json> result;
    std::vector<json> events;
};

class LosslessSaveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = std::make_unique<TempDir>("kv-lossless-media");
        const std::string footage = std::string(KV_SOURCE_DIR) + "/tests/fixtures/media/crystal-4s.mp4";
        const std::string m = media_->path() + "/";
        // A key frame every second, three B-frames: as cameras write them.
        const std::vector<std::string> h264 = {"-c:v", "libx264",     "-preset",  "veryfast",      "-g",
                                               "30",   "-keyint_min", "30",       "-sc_threshold", "0",
                                               "-bf",  "3",           "-pix_fmt", "yuv420p"};
        const std::vector<std::string> hevc = {
            "-c:v",     "libx265",      "-preset",
            "veryfast", "-x265-params", "keyint=30:min-keyint=30:scenecut=0:open-gop=0:bframes=3:log-level=error"};
        auto made = [&](std::vector<std::string> head, const std::vector<std::string>& codec,
                        std::vector<std::string> tail) {
            head.insert(head.end(), codec.begin(), codec.end());
            head.insert(head.end(), tail.begin(), tail.end());
            make_media(head);
        };
        fs::copy_file(footage, m + "baseline.mp4");
        // With what cameras say of a recording: when it was made.
        made({"-i", footage}, h264,
             {"-c:a", "copy", "-metadata", "creation_time=2024-05-01T10:00:00Z", m + "h264.mp4"});
        // A camera's MOV: uncompressed sound beside the picture.
        made({"-i", footage}, h264, {"-c:a", "pcm_s16le", "-f", "mov", m + "h264.mov"});
        made({"-i", footage}, hevc, {"-tag:v", "hvc1", "-c:a", "copy", m + "hevc.mp4"});
        made({"-i", footage}, hevc, {"-c:a", "copy", "-f", "mov", m + "hevc.mov"});
        // x265's own default: open groups, whose B-frames refer back across
        // each key frame.
        make_media({"-i", footage, "-c:v", "libx265", "-preset", "veryfast", "-x265-params",
                    "keyint=30:min-keyint=30:scenecut=0:log-level=error", "-c:a", "copy", m + "open.mp4"});
        // A screen recording.
        make_media({"-i", footage, "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M",
                    "-c:a", "libopus", m + "screen.webm"});
        // Two recordings joined as they were coded, the second with full
        // chroma: one file whose clips differ.
        made({"-i", footage, "-t", "2"}, h264, {"-c:a", "copy", m + "first.mp4"});
        make_media({"-ss", "2", "-i", footage, "-c:v", "libx264", "-preset", "veryfast", "-g", "30", "-bf", "3",
                    "-pix_fmt", "yuv444p", "-c:a", "copy", m + "second.mp4"});
        std::ofstream(m + "parts.txt") << "file 'first.mp4'\nfile 'second.mp4'\n";
        make_media({"-f", "concat", "-safe", "0", "-i", m + "parts.txt", "-c", "copy", m + "joined.mp4"});
        // A tone in the first half of every second: where a clip's tone
        // starts shows where its sound sits against its picture.
        const std::string beeps = "aevalsrc='if(lt(mod(t,1),0.5),0.5*sin(2*PI*440*t),0)':s=48000:d=4";
        make_media({"-i", m + "h264.mp4", "-f", "lavfi", "-i", beeps, "-map", "0:v", "-map", "1:a", "-c:v", "copy",
                    "-c:a", "aac", "-shortest", m + "beeps.mp4"});
        make_media({"-i", m + "h264.mp4", "-f", "lavfi", "-i", beeps, "-map", "0:v", "-map", "1:a", "-c:v", "copy",
                    "-c:a", "pcm_s16le", "-shortest", "-f", "mov", m + "beeps.mov"});
        // As a phone stores an upright recording.
        make_media({"-i", m + "h264.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90", m + "turned.mp4"});
    }
    static void TearDownTestSuite() { media_.reset(); }

    void SetUp() override {
        downloads_ = dir_.path() + "/Downloads";
        for (const auto& e : fs::directory_iterator(media_->path())) {
            const std::string name = e.path().filename().string();
            fs::copy_file(e.path(), dir_.path() + "/" + name);
            commands_.sources.record(dir_.path() + "/" + name);
        }
    }

    std::string source(const std::string& name) const { return dir_.path() + "/" + name; }

    json args_for(const std::string& name, const Cuts& cuts, bool sound = true) {
        const std::string path = source(name);
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        const json info = probe(path);
        std::int64_t w = (*stream_of(info, "video"))["width"], h = (*stream_of(info, "video"))["height"];
        if (name == "turned.mp4") std::swap(w, h);
        json segments = json::array();
        for (const auto& [in, out] : cuts) segments.push_back(json::array({in, out}));
        return json{
            {"source",
             {{"name", name},
              {"size", st.st_size},
              {"lastModified", static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000}}},
            {"segments", segments},
            {"crop", {{"x", 0}, {"y", 0}, {"w", w}, {"h", h}}},
            {"width", w},
            {"height", h},
            {"mbps", 4},
            {"name", "kesim.mp4"},
            {"audio", sound}};
    }

    Answer call(const std::string& command, const json& args,
                const ExportSettings& settings = production_export_settings()) {
        auto events = std::make_shared<Events>();
        auto promise = std::make_shared<std::promise<Result<json>>>();
        auto future = promise->get_future();
        EXPECT_TRUE(commands_.dispatch(commands_.context(events->emitter(), CommandSettings{{}, settings}, downloads_),
                                       command, args, [promise](Result<json> r) { promise->set_value(std::move(r)); }));
        if (future.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not answer in time";
            std::abort();
        }
        return Answer{future.get(), events->payloads()};
    }

    std::vector<std::string> downloads() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(downloads_, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static inline std::unique_ptr<TempDir> media_;
    TempDir dir_{"kv-lossless"};
    std::string downloads_;
    TestCommands commands_;
};

TEST_F(LosslessSaveTest, CopiesThePictureBetweenKeyFramesAndCutsExactly) {
    // Between key frames; on key frames; shorter than a group of pictures;
    // up to the end; out of time order.
    const Cuts several = {{2.21, 3.47}, {0.27, 1.43}, {1.1, 1.6}, {3.0, 4.0}, {1.0, 2.0}};
    struct Case {
        std::string source;
        Cuts cuts;
        bool sound;
    };
    const std::vector<Case> cases = {
        {"h264.mp4", {{0.27, 2.43}}, true},
        {"h264.mp4", several, true},
        {"h264.mov", several, true},
        {"hevc.mp4", several, true},
        {"hevc.mov", several, false},
        // The footage as it came: Constrained Baseline, a key frame every five
        // seconds, so that every clip lies inside one group of pictures.
        {"baseline.mp4", {{0.27, 2.43}, {3.0, 4.0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " with " + std::to_string(c.cuts.size()) + " clips");
        const Answer a = call("kaydet", args_for(c.source, c.cuts, c.sound));
        ASSERT_TRUE(a.result.ok()) << a.result.error();
        EXPECT_EQ(a.result.value()["lossless"], true) << a.result.value().dump();
        EXPECT_FALSE(a.result.value().contains("reason"));
        const std::string saved = a.result.value()["path"];
        expect_exact(saved, source(c.source), c.cuts, c.sound);
        // The file says what the source said of itself.
        EXPECT_EQ(probe(saved)["format"]["tags"].value("creation_time", ""),
                  probe(source(c.source))["format"]["tags"].value("creation_time", ""));
        // The edges keep the source's profile and level, whichever piece comes first.
        const json kept = *stream_of(probe(saved), "video");
        const json was = *stream_of(probe(source(c.source)), "video");
        EXPECT_EQ(kept["profile"], was["profile"]);
        EXPECT_EQ(kept["level"], was["level"]);
        if (c.source.starts_with("hevc")) {
            // Its own parameter sets ride in front of every key frame.
            EXPECT_EQ((*stream_of(probe(saved), "video"))["codec_tag_string"], "hev1");
        }

        // Progress as for any save: from the first clip at 0, forward only,
        // to the last at 1.
        ASSERT_GE(a.events.size(), 2u);
        EXPECT_EQ(a.events.front()["i"], 1);
        EXPECT_EQ(a.events.front()["fraction"], 0.0);
        EXPECT_EQ(a.events.back()["i"], c.cuts.size());
        EXPECT_EQ(a.events.back()["fraction"], 1.0);
        for (std::size_t k = 1; k < a.events.size(); ++k) {
            EXPECT_GE(a.events[k]["i"].get<int>(), a.events[k - 1]["i"].get<int>());
            EXPECT_GE(a.events[k]["fraction"].get<double>(), a.events[k - 1]["fraction"].get<double>());
        }
        fs::remove(saved);
        EXPECT_EQ(downloads(), std::vector<std::string>{}) << "nothing of the save but the file itself";
    }
}

// Where each clip's tone starts in the saved sound, against where it should:
// a tenth of a second after the clip's picture starts.
std::vector<double> tone_shifts(const std::string& path, const Cuts& cuts) {
    constexpr int kRate = 48000;
    const ToolRun run = tool("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-ar",
                                        std::to_string(kRate), "-f", "s16le", "-"});
    const auto* samples = reinterpret_cast<const std::int16_t*>(run.out.data());
    const std::size_t count = run.out.size() / 2;
    std::vector<double> shifts;
    double start = 0;
    for (const auto& [in, out] : cuts) {
        auto at = static_cast<std::size_t>(start * kRate);
        while (at < count && std::abs(samples[at]) < 4000) ++at;
        shifts.push_back(static_cast<double>(at) / kRate - (start + 0.1));
        start += std::round((out - in) * 30) / 30;  // whole frames of picture
    }
    return shifts;
}

// Copied AAC starts each clip on the packet nearest to its picture, so its
// sound moves by at most half a packet (1024 samples, 10.7 ms at 48 kHz),
// however many clips come before; sound encoded anew is exact. Each clip
// starts in silence a tenth of a second before a tone: a decoder fades in
// over the first packet after a cut, which would blur a tone cut into.
TEST_F(LosslessSaveTest, SoundStaysWithThePicture) {
    Cuts cuts;
    for (int k = 0; k < 9; ++k) cuts.push_back({(k * 2) % 4 + 0.9, (k * 2) % 4 + 1.7});  // 0.9, 2.9, 0.9, …
    for (const auto& [name, slack] :
         std::vector<std::pair<std::string, double>>{{"beeps.mp4", 0.0115}, {"beeps.mov", 0.002}}) {
        SCOPED_TRACE(name);
        const Answer a = call("kaydet", args_for(name, cuts));
        ASSERT_TRUE(a.result.ok()) << a.result.error();
        EXPECT_EQ(a.result.value()["lossless"], true);
        const auto shifts = tone_shifts(a.result.value()["path"], cuts);
        ASSERT_EQ(shifts.size(), cuts.size());
        for (std::size_t k = 0; k < cuts.size(); ++k) EXPECT_NEAR(shifts[k], 0, slack) << "clip " << k + 1;
    }
}

TEST_F(LosslessSaveTest, ReencodesWhatCannotBeCopiedAndSaysWhy) {
    struct Case {
        std::string what;
        json args;
        std::string reason;  // how it starts
        Cuts cuts;
    };
    const Cuts one = {{0.27, 2.43}};
    const Cuts across = {{0.27, 0.9}, {2.5, 3.4}};  // the second clip lies in the part with full chroma
    json cropped = args_for("h264.mp4", one);
    cropped["crop"] = {{"x", 0}, {"y", 0}, {"w", 640}, {"h", 480}};
    cropped["width"] = 640;
    json smaller = args_for("h264.mp4", one);
    smaller["width"] = 360;
    smaller["height"] = 240;
    json asked = args_for("h264.mp4", one);
    asked["reencode"] = true;
    const std::vector<Case> cases = {
        {"VP9 WebM", args_for("screen.webm", one), "görüntü VP9 ile kodlanmış", one},
        {"open GOP", args_for("open.mp4", one), "açık GOP", one},
        {"clips that differ", args_for("joined.mp4", across), "klipler farklı görüntü ayarlarıyla kodlanmış", across},
        {"a crop", cropped, "kırpma karenin tamamını almıyor", one},
        {"another size", smaller, "çıkış boyutu kaynağınkinden farklı", one},
        {"asked for", asked, "yeniden kodlama seçildi", one},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = call("kaydet", c.args);
        ASSERT_TRUE(a.result.ok()) << a.result.error();
        const json& r = a.result.value();
        EXPECT_EQ(r["lossless"], false);
        EXPECT_TRUE(r["reason"].get<std::string>().starts_with(c.reason)) << r.dump();
        // Re-encoded as any save: H.264, every frame of the selection.
        const std::string saved = r["path"];
        const json info = probe(saved);
        EXPECT_EQ((*stream_of(info, "video"))["codec_name"], "h264");
        std::size_t wanted = 0;
        const auto frames = frames_of(source(c.args["source"]["name"]));
        for (const auto& [in, out] : c.cuts)
            for (const auto& f : frames) wanted += f.time >= in - 1e-6 && f.time < out - 1e-6;
        // A re-encoding cut ends where its length from the first frame taken
        // runs out, which can take one frame past the out point.
        EXPECT_NEAR(static_cast<double>(frame_hashes(saved).size()), static_cast<double>(wanted), 1.0);
        const ToolRun decode = tool("ffmpeg", {"-nostdin", "-v", "error", "-i", saved, "-f", "null", "-"});
        EXPECT_EQ(decode.err, "");
        // Progress never runs back, though copying was tried first.
        for (std::size_t k = 1; k < a.events.size(); ++k)
            EXPECT_GE(a.events[k]["fraction"].get<double>(), a.events[k - 1]["fraction"].get<double>());
        fs::remove(saved);
    }
    EXPECT_EQ(downloads(), std::vector<std::string>{});
}

// A turn on display stays a turn on display: the frames are not turned.
TEST_F(LosslessSaveTest, ATurnedSourceStaysAsItIsCoded) {
    const Cuts cuts = {{0.27, 2.43}};
    const Answer a = call("kaydet", args_for("turned.mp4", cuts, false));
    ASSERT_TRUE(a.result.ok()) << a.result.error();
    EXPECT_EQ(a.result.value()["lossless"], true);
    const std::string saved = a.result.value()["path"];
    const auto video = *stream_of(probe(saved), "video");
    EXPECT_EQ(video["width"], 720);
    ASSERT_TRUE(video.contains("side_data_list"));
    EXPECT_EQ(std::abs(video["side_data_list"][0]["rotation"].get<int>()), 90);
    expect_exact(saved, source("turned.mp4"), cuts, false);
}

// A stop ends the save wherever it is, and leaves nothing of it behind.
TEST_F(LosslessSaveTest, AStoppedSaveLeavesNothingBehind) {
    for (const std::string when : {"libx264", "-moov_size", "hevc_mp4toannexb"}) {
        SCOPED_TRACE(when);
        const std::string note = dir_.path() + "/started";
        fs::remove(note);
        ExportSettings settings = production_export_settings();
        settings.ffmpeg = slowed_ffmpeg(dir_.path(), when, note);
        json args = args_for(when == "hevc_mp4toannexb" ? "hevc.mp4" : "h264.mp4", {{0.27, 2.43}, {2.5, 3.5}});
        args["job"] = "kaydet-kayipsiz";
        std::optional<Result<json>> stopped;
        std::thread page([&] {
            if (!appears_within(note, std::chrono::seconds(120))) return;
            commands_.dispatch(commands_.context(), "durdur", json{{"job", "kaydet-kayipsiz"}},
                               [&](Result<json> r) { stopped = std::move(r); });
        });
        const Answer a = call("kaydet", args, settings);
        page.join();
        ASSERT_TRUE(stopped.has_value()) << "the slowed run never began";
        ASSERT_FALSE(a.result.ok());
        EXPECT_EQ(a.result.error_code(), ErrorCode::stopped);
        EXPECT_EQ(a.result.error(), "Kaydetme durduruldu");
        EXPECT_EQ(downloads(), std::vector<std::string>{});
        EXPECT_TRUE(commands_.jobs.wait_idle(std::chrono::seconds(10)));
    }
}

// What the page asks when a file is loaded, before anything is chosen.
TEST_F(LosslessSaveTest, TellsThePageWhetherASourceCanBeCopied) {
    const auto key = [&](const std::string& name) { return json{{"source", args_for(name, {{0, 1}})["source"]}}; };
    struct Case {
        std::string name;
        std::string reason;  // how it starts; empty: it can
    };
    for (const Case& c : std::vector<Case>{{"h264.mp4", ""},
                                           {"hevc.mov", ""},
                                           {"screen.webm", "görüntü VP9 ile kodlanmış"},
                                           {"open.mp4", "açık GOP"}}) {
        SCOPED_TRACE(c.name);
        const Answer a = call("kayipsiz", key(c.name));
        ASSERT_TRUE(a.result.ok()) << a.result.error();
        EXPECT_EQ(a.result.value()["lossless"], c.reason.empty());
        if (!c.reason.empty()) {
            EXPECT_TRUE(a.result.value()["reason"].get<std::string>().starts_with(c.reason)) << a.result.value();
        }
    }
    const Answer unknown = call("kayipsiz", json{{"source", {{"name", "x.mp4"}, {"size", 1}, {"lastModified", 0}}}});
    ASSERT_FALSE(unknown.result.ok());
    EXPECT_EQ(unknown.result.error_code(), ErrorCode::source_unknown);
    const Answer bad = call("kayipsiz", json{{"source", "x.mp4"}});
    ASSERT_FALSE(bad.result.ok());
    EXPECT_EQ(bad.result.error(), "kayipsiz komutu: `source` argümanı {name, size, lastModified} nesnesi olmalı");
}

}  // namespace
}  // namespace kv::testing
