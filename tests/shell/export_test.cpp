// The native save `kaydet` and the registry of loaded files, against real
// ffmpeg and ffprobe on small videos made here.
//
// The main test video shows its own frame number: eight bits as black or
// white blocks, 30 px wide, between x = 40 and x = 280 (mid-grey outside),
// drawn inverted in the lower half. Reading the bits back from a saved file
// tells exactly which source frames it holds, in which order, and whether the
// crop was taken from the right place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_support.hpp"
#include "lib/base/output_files.hpp"
#include "lib/process/program_runner.hpp"
#include "lib/save/export_args.hpp"
#include "lib/save/export_job.hpp"
#include "media_tools.hpp"
#include "slowed_ffmpeg.hpp"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

// Both test sources are generated at this rate, so frame n is shown at n / 25 seconds: frame 101
// at 4.04 s. The tests turn cut times into frame numbers with kFps and use kFrame, 0.04 s, as the
// allowance in their duration checks.
constexpr double kFps = 25;
constexpr double kFrame = 1 / kFps;

// Picks by ffprobe's codec_type and keeps the file's stream order. The streams are copied, so the
// result may outlive `info`, which must hold a "streams" array.
std::vector<json> streams_of(const json& info, const std::string& type) {
    std::vector<json> out;
    for (const auto& s : info["streams"])
        if (s["codec_type"] == type) out.push_back(s);
    return out;
}

// The error_code form makes a missing folder read as an empty one, so a test can expect an empty
// list whether the save never created Downloads or created it and cleaned up. Hidden names are
// listed too, which lets forgotten temporary files show. Sorting is needed because directory order
// is unspecified.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives an empty string rather than an exception, so a comparison
// with known contents fails in the normal way.
std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a browser's File reports for `path`.
SourceKey key_of(const std::string& path) {
    struct stat st;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so compiles in
    // void functions alone.
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // The modification time is cut down to whole milliseconds, not rounded: 12 s and 345,678,901
    // ns become 12345. The key describes the file as it is at this call, so a later write to the
    // file makes the key stale.
    return SourceKey{fs::path(path).filename().string(), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000};
}

// The field names are part of the command's contract: the argument tests below remove or mistype
// them one by one and expect each to be named in the error.
json source_json(const SourceKey& key) {
    return json{{"name", key.name}, {"size", key.size}, {"lastModified", key.last_modified_ms}};
}

// Collects `kaydet-progress` events from the worker thread.
class Events {
public:
    // The returned function holds a bare pointer to this object, so the object must outlive the
    // last event sent. save() keeps it alive until the result has arrived.
    EmitFn emitter() {
        return [this](const std::string& name, const json& payload) {
            std::lock_guard lock(mu_);
            names_.push_back(name);
            payloads_.push_back(payload);
        };
    }
    // Returns a copy taken under the lock, since the worker may still be adding events. The check
    // of the names sits here so that every test that reads its events also proves that no event
    // went out under another name.
    std::vector<json> payloads() const {
        std::lock_guard lock(mu_);
        for (const auto& n : names_) EXPECT_EQ(n, "kaydet-progress");
        return payloads_;
    }

private:
    // Mutable so that the const payloads() can lock it.
    mutable std::mutex mu_;
    // Runs parallel to payloads_: both grow under one lock, so the same index means the same
    // event.
    std::vector<std::string> names_;
    std::vector<json> payloads_;
};

// What one save gave back: its result, and the progress payloads in the order they were emitted.
struct Answer {
    Result<json> result;
    std::vector<json> events;
};

// Encoding is done once for the whole suite, into media_. Each test then works on its own copies
// in a fresh root_, with its own TestCommands, so files and recorded sources never carry over from
// one test to the next.
class ExportTest : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name back into its argument, hence the local char array instead of
    // a string literal.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/kv-export-media-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        media_ = pattern;
        // Gives 255 or 0 for the bit that column X stands for. In frame 5, binary 101, column 100
        // lies in block floor(60/30) = 2, and floor(5/4) mod 2 = 1 makes it white, while block 1
        // gives floor(5/2) mod 2 = 0 and stays black. The least significant bit is leftmost.
        const std::string bit = "255*mod(floor(N/pow(2,floor((X-40)/30))),2)";
        // Six seconds at 25 frames are numbers 0 to 149, which fit in eight bits without
        // repeating. Columns 40 to 279 are exactly 8 × 30 pixels. The surrounding 128 lies midway
        // between black and white so that frame_numbers() can tell it from either, and chroma 128
        // keeps the picture colourless.
        const std::string counter = "color=c=gray:s=320x240:r=25:d=6,geq=lum='if(between(X,40,279),if(lt(Y,120)," +
                                    bit + ",255-" + bit + "),128)':cb=128:cr=128";
        // B-frames and a key frame every second, as camera files have them,
        // so that cuts have to decode from an earlier key frame.
        make_media({"-f",   "lavfi",   "-i",        counter,
                    "-f",   "lavfi",   "-i",        "sine=frequency=440:sample_rate=48000:d=6",
                    "-c:v", "libx264", "-preset",   "veryfast",
                    "-g",   "25",      "-pix_fmt",  "yuv420p",
                    "-c:a", "aac",     "-shortest", media_ + "/counter.mp4"});
        // This file is also the base for the two below, which copy its video stream instead of
        // encoding it again, so it must be made first and their frames carry the same numbers.
        make_media({"-f", "lavfi", "-i", counter, "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-pix_fmt",
                    "yuv420p", media_ + "/silent.mp4"});
        // A tone in the first half of every second and silence in the second,
        // so that where a tone starts in a saved file shows where its sound sits.
        make_media({"-i", media_ + "/silent.mp4", "-f", "lavfi", "-i",
                    "aevalsrc='if(lt(mod(t,1),0.5),0.5*sin(2*PI*440*t),0)':s=48000:d=6", "-c:v", "copy", "-c:a", "aac",
                    "-shortest", media_ + "/beeps.mp4"});
        // As a phone stores an upright recording: landscape pixels, turned on display.
        make_media(
            {"-i", media_ + "/silent.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90", media_ + "/turned.mp4"});
    }
    // Runs after the last test of the suite. The error_code form keeps a failed removal from
    // throwing here.
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(media_, ignored);
    }

    // Runs before each test. The sources get copied before their paths are recorded, because the
    // keys sent by args_for() are read from these copies and not from the files in media_.
    void SetUp() override {
        char pattern[] = "/tmp/kv-export-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Just a path: the folder is deliberately not created, so that tests can check that a
        // refused save does not create it either. Tests that need files in it beforehand create it
        // themselves.
        downloads_ = root_ + "/Downloads";
        // The sources are copied so that a test may delete or change its own.
        for (const char* name : {"counter.mp4", "silent.mp4", "turned.mp4", "beeps.mp4"})
            fs::copy_file(media_ + "/" + name, root_ + "/" + name);
        counter_ = root_ + "/counter.mp4";
        silent_ = root_ + "/silent.mp4";
        turned_ = root_ + "/turned.mp4";
        beeps_ = root_ + "/beeps.mp4";
        // A save finds its source through this registry, by the name, size and time in its key. A
        // file that was never recorded is refused, as the stranger.mp4 case below expects.
        for (const auto& path : {counter_, silent_, turned_, beeps_}) sources_.record(path);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The picture encoded anew even where it could be kept as it is: these
    // tests are about that way of saving (see lossless_save_test.cpp for the
    // other).
    json args_for(const std::string& source, const std::string& name = "klip.mp4") {
        // The baseline that tests change field by field: one second of video, the whole 320×240
        // picture, sound on. The key is read from disk here, so the file must exist at this call.
        // A test about a vanished file has to build its arguments before deleting it.
        return json{{"source", source_json(key_of(source))},
                    {"segments", json::array({json::array({0.5, 1.5})})},
                    {"crop", {{"x", 0}, {"y", 0}, {"w", 320}, {"h", 240}}},
                    {"width", 320},
                    {"height", 240},
                    {"mbps", 1},
                    {"name", name},
                    {"audio", true},
                    {"reencode", true}};
    }

    // Sends the command and blocks until its answer comes, so a test reads like a plain function
    // call. It may run on two threads at once, since each call has its own events and promise.
    // downloads_ is read at every call, so a test can point it elsewhere first.
    Answer save(const json& args, const ExportSettings& settings = production_export_settings()) {
        auto events = std::make_shared<Events>();
        // A promise can be moved but not copied. Holding it by shared_ptr makes the callback below
        // copyable and keeps the promise alive until the answer is delivered.
        auto promise = std::make_shared<std::promise<Result<json>>>();
        auto future = promise->get_future();
        EXPECT_TRUE(commands_.dispatch(commands_.context(events->emitter(), CommandSettings{{}, settings}, downloads_),
                                       "kaydet", args,
                                       [promise](Result<json> r) { promise->set_value(std::move(r)); }));
        // After a timeout the test cannot simply return: that would free the Events object while a
        // running worker may still write to it. The whole process is ended instead, and the
        // streams are flushed first because abort() need not do so and the failure text could be
        // lost.
        if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "the save did not end in time";
            std::fflush(nullptr);
            std::abort();
        }
        // Braced initialisers are evaluated from left to right, so the events are read after the
        // result is in hand.
        return Answer{future.get(), events->payloads()};
    }

    // Shared by all tests of the suite. They treat it as read-only and copy from it in SetUp().
    static inline std::string media_;
    std::string root_, downloads_, counter_, silent_, turned_, beeps_;
    TestCommands commands_;
    // A shorthand into commands_. It must stay declared after commands_, because members are
    // initialised in the order of their declaration.
    SourceRegistry& sources_ = commands_.sources;
};

// ---- arguments and bad input ---------------------------------------------------

TEST_F(ExportTest, RejectsMissingOrMistypedArgumentsByName) {
    // The cases take one good set of arguments and spoil one thing in each, so that the error can
    // come from nothing else.
    const json good = args_for(counter_);
    // Assigning through a JSON pointer also creates a missing last key. That is how the "/job"
    // cases add a field which the good arguments do not have.
    auto with = [&](const std::string& pointer, const json& value) {
        json a = good;
        a[json::json_pointer(pointer)] = value;
        return a;
    };
    // Erasing needs the enclosing object. For "/source" the parent pointer is the root, so the
    // same two lines serve top-level and nested fields.
    auto without = [&](const std::string& pointer) {
        json a = good;
        const json::json_pointer p(pointer);
        a[p.parent_pointer()].erase(p.back());
        return a;
    };
    const std::string c = "kaydet komutu: ";
    struct Case {
        json args;
        std::string error;
    };
    // Indexes in these texts count from 0, so segments[1] is the second pair, whereas the range
    // errors in the next test count clips from 1. The name with a NUL is built with its length, 7,
    // because a plain C string would end after the "a". The last two cases hold several faults at
    // once and pin which of them is reported.
    const std::vector<Case> cases = {
        {json(), c + "`source` argümanı eksik"},
        {json::array(), c + "`source` argümanı eksik"},
        {without("/source"), c + "`source` argümanı eksik"},
        {with("/source", "/home/u/film.mp4"), c + "`source` argümanı {name, size, lastModified} nesnesi olmalı"},
        {without("/source/name"), c + "`source.name` argümanı eksik"},
        {with("/source/name", 3), c + "`source.name` argümanı metin olmalı"},
        {with("/source/size", "100"), c + "`source.size` argümanı tam sayı olmalı"},
        {with("/source/size", 1.5), c + "`source.size` argümanı tam sayı olmalı"},
        {with("/source/size", -1), c + "`source.size` argümanı en az 0 olmalı"},
        {without("/source/lastModified"), c + "`source.lastModified` argümanı eksik"},
        {with("/source/lastModified", nullptr), c + "`source.lastModified` argümanı tam sayı olmalı"},
        {without("/segments"), c + "`segments` argümanı eksik"},
        {with("/segments", json::object()), c + "`segments` argümanı [giriş, çıkış] çiftlerinden bir dizi olmalı"},
        {with("/segments", json::array({json::array({0, 1}), json::array({1})})),
         c + "`segments[1]` argümanı iki sayıdan oluşan bir dizi olmalı ([giriş, çıkış])"},
        {with("/segments", json::array({json{{"in", 0}, {"out", 1}}})),
         c + "`segments[0]` argümanı iki sayıdan oluşan bir dizi olmalı ([giriş, çıkış])"},
        {with("/segments", json::array({json::array({"0", 1})})), c + "`segments[0][0]` argümanı sayı olmalı"},
        {without("/crop"), c + "`crop` argümanı eksik"},
        {with("/crop", json::array({0, 0, 10, 10})), c + "`crop` argümanı {x, y, w, h} nesnesi olmalı"},
        {without("/crop/h"), c + "`crop.h` argümanı eksik"},
        {with("/crop/x", 0.5), c + "`crop.x` argümanı tam sayı olmalı"},
        {without("/width"), c + "`width` argümanı eksik"},
        {with("/height", "240"), c + "`height` argümanı tam sayı olmalı"},
        {with("/mbps", "8"), c + "`mbps` argümanı sayı olmalı"},
        {without("/name"), c + "`name` argümanı eksik"},
        {with("/name", json::array({"a.mp4"})), c + "`name` argümanı metin olmalı"},
        {with("/name", std::string("a\0b.mp4", 7)), c + "`name` argümanı NUL karakteri içeremez"},
        {without("/audio"), c + "`audio` argümanı eksik"},
        {with("/audio", 1), c + "`audio` argümanı true ya da false olmalı"},
        {with("/reencode", "evet"), c + "`reencode` argümanı true ya da false olmalı"},
        {with("/job", 7), c + "`job` argümanı metin olmalı"},
        {with("/job", ""), c + "`job` argümanı 1 ile 128 bayt arasında olmalı"},
        // The first fault in reading order is the one named.
        {json{{"audio", 1}, {"width", "x"}, {"segments", 5}}, c + "`source` argümanı eksik"},
        {with("/crop", 1).patch(json::array({{{"op", "replace"}, {"path", "/mbps"}, {"value", "x"}}})),
         c + "`crop` argümanı {x, y, w, h} nesnesi olmalı"},
    };
    // A refusal must come before the first progress event, so that the page never shows a save as
    // begun and then rejects its arguments.
    for (const auto& k : cases) {
        const Answer a = save(k.args);
        ASSERT_FALSE(a.result.ok()) << k.args.dump();
        EXPECT_EQ(a.result.error(), k.error) << k.args.dump();
        EXPECT_TRUE(a.events.empty());
    }
    // Has to stand before the accepted save below, which creates the folder.
    EXPECT_FALSE(fs::exists(downloads_));
    // Integers may come as numbers with a zero fraction, as JavaScript has them.
    json floats = with("/width", 320.0);
    floats["crop"] = {{"x", 0.0}, {"y", 0}, {"w", 320}, {"h", 240.0}};
    EXPECT_TRUE(save(floats).result.ok());
}

// Here the arguments have the right types but values that cannot be saved. Each case must be
// refused with its exact text, without any event and without leaving a file in Downloads.
TEST_F(ExportTest, RejectsBadInputInTurkishAndLeavesDownloadsAlone) {
    const json good = args_for(counter_);
    auto with = [&](const std::string& pointer, const json& value) {
        json a = good;
        a[json::json_pointer(pointer)] = value;
        return a;
    };
    auto segments = [&](json list) { return with("/segments", std::move(list)); };
    auto crop = [&](int x, int y, int w, int h) { return with("/crop", {{"x", x}, {"y", y}, {"w", w}, {"h", h}}); };
    // Close enough to the top of the 64-bit range that adding 320 to it overflows. A bounds check
    // that computed x + w could wrap to a negative number and let the crop through. The expected
    // texts show the value in full, 9223372036854775797.
    constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max() - 10;

    // The order matters: the file is recorded, its key is read into the arguments, and then it is
    // deleted. The registry knows the path, but nothing is there any more.
    const std::string gone = root_ + "/gone.mp4";
    fs::copy_file(counter_, gone);
    sources_.record(gone);
    const json gone_args = args_for(gone);
    fs::remove(gone);

    // The arguments keep the key from before the four extra bytes are appended, so the file on
    // disk no longer matches what the page opened. The temporary stream closes at the end of its
    // statement, which puts the bytes on disk before any save runs.
    const std::string grown = root_ + "/grown.mp4";
    fs::copy_file(counter_, grown);
    sources_.record(grown);
    const json grown_args = args_for(grown);
    std::ofstream(grown, std::ios::app) << "tail";

    // The name ends in .mp4, so the refusal has to come from reading the content and not from the
    // extension.
    const std::string text = root_ + "/notes.mp4";
    std::ofstream(text) << "this is not a video\n";
    sources_.record(text);

    const std::string sound_only = root_ + "/ses.m4a";
    make_media({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", sound_only});
    sources_.record(sound_only);

    const std::string stranger = root_ + "/stranger.mp4";
    fs::copy_file(counter_, stranger);  // on disk, but never loaded by the page

    struct Case {
        json args;
        std::string error;  // the whole text, or its start when it ends in "…"
    };
    // Most values sit just past a limit. A crop at 200 with width 121 ends at 321 of 320 pixels,
    // the clip from 1 to 1.05 lasts 0.05 s where 0.1 is the least, width 321 is odd, and 250
    // letters plus ".mp4" make 254 bytes where 249 are allowed. With two clips, the one at fault
    // must be named by its number.
    const std::vector<Case> cases = {
        {segments(json::array({json::array({0.5, 1.5}), json::array({5.5, 6.5})})),
         "parça 2 (0:05.50→0:06.50) videonun dışına taşıyor: video 0:06.00 uzunluğunda"},
        {segments(json::array({json::array({6.2, 6.9})})),
         "parça 1 (0:06.20→0:06.90) videonun dışına taşıyor: video 0:06.00 uzunluğunda"},
        {segments(json::array({json::array({-0.5, 1})})),
         "parça 1 geçersiz: başlangıç (-0:00.50) sıfırdan küçük olamaz"},
        {segments(json::array({json::array({2, 2})})),
         "parça 1 geçersiz: bitiş (0:02.00) başlangıçtan (0:02.00) sonra olmalı"},
        {segments(json::array({json::array({2, 1})})),
         "parça 1 geçersiz: bitiş (0:01.00) başlangıçtan (0:02.00) sonra olmalı"},
        {segments(json::array({json::array({1, 1.05})})),
         "parça 1 çok kısa (0:01.00→0:01.05): en az 0.1 saniye olmalı"},
        {segments(json::array()), "kaydedilecek parça yok"},
        {crop(200, 0, 121, 240), "kırpma alanı görüntünün dışına taşıyor: 121×240 (200, 0) konumunda, görüntü 320×240"},
        {crop(0, -1, 320, 240), "kırpma alanı görüntünün dışına taşıyor: 320×240 (0, -1) konumunda, görüntü 320×240"},
        {crop(0, 0, 0, 240), "kırpma alanı geçersiz: genişlik ve yükseklik sıfırdan büyük olmalı (0×240)"},
        // Offsets whose sum with the size would overflow.
        {with("/crop", {{"x", kHuge}, {"y", 0}, {"w", 320}, {"h", 240}}),
         "kırpma alanı görüntünün dışına taşıyor: 320×240 (9223372036854775797, 0) konumunda, görüntü 320×240"},
        {with("/crop", {{"x", 0}, {"y", 10}, {"w", 320}, {"h", kHuge}}),
         "kırpma alanı görüntünün dışına taşıyor: 320×9223372036854775797 (0, 10) konumunda, görüntü 320×240"},
        {with("/name", "alt/klip.mp4"),
         "geçersiz dosya adı \"alt/klip.mp4\": \"/\" içeremez, tek bir dosya adı olmalı"},
        {with("/name", "../klip.mp4"), "geçersiz dosya adı \"../klip.mp4\": \"/\" içeremez, tek bir dosya adı olmalı"},
        {with("/name", ".gizli.mp4"), "geçersiz dosya adı \".gizli.mp4\": nokta ile başlayamaz"},
        {with("/name", ""), "dosya adı boş olamaz"},
        {with("/name", "klip.mov"), "geçersiz dosya adı \"klip.mov\": .mp4 ile bitmeli"},
        {with("/name", std::string(250, 'a') + ".mp4"), "geçersiz dosya adı: çok uzun (en çok 249 bayt)"},
        {with("/width", 321), "çıkış boyutu geçersiz: 321×240 (2 ile 16384 arasında çift sayılar olmalı)"},
        {with("/height", 0), "çıkış boyutu geçersiz: 320×0 (2 ile 16384 arasında çift sayılar olmalı)"},
        {with("/mbps", 0), "bit hızı geçersiz: 0 Mbit/s (0 ile 1000 arasında olmalı)"},
        {gone_args,
         "kaynak dosya bulunamadı: \"gone.mp4\" (taşınmış, silinmiş ya da değiştirilmiş olabilir; "
         "videoyu yeniden açın)"},
        {grown_args, "kaynak dosya bulunamadı: \"grown.mp4\" …"},
        {args_for(stranger),
         "kaynak dosyanın yeri bilinmiyor: \"stranger.mp4\" (pencereye dosya seçilerek ya da bırakılarak açılmadı)"},
        {args_for(text), "kaynak video okunamadı: …"},
        {args_for(sound_only), "kaynakta görüntü yok: \"ses.m4a\" bir video değil"},
        {segments(json::array({json::array({1e300, 2e300})})), "parça 1 (1e+300→2e+300) videonun dışına taşıyor: …"},
    };
    for (const auto& k : cases) {
        const Answer a = save(k.args);
        ASSERT_FALSE(a.result.ok()) << k.args.dump();
        // The ellipsis takes three bytes in UTF-8, hence the 3 cut off below. Prefix cases are for
        // texts whose end is left open here, such as the tool's own message.
        if (k.error.ends_with("…"))
            EXPECT_TRUE(a.result.error().starts_with(k.error.substr(0, k.error.size() - 3))) << a.result.error();
        else
            EXPECT_EQ(a.result.error(), k.error);
        EXPECT_TRUE(a.events.empty()) << k.args.dump();
        // Checked after each case and not once at the end, so that a leftover file is blamed on
        // the case that made it.
        EXPECT_EQ(entries(downloads_), std::vector<std::string>{}) << k.args.dump();
    }
}

// ffmpeg that cannot start, or that fails half-way, leaves no partial file.
TEST_F(ExportTest, FailedEncodeLeavesNothingBehind) {
    ExportSettings missing = production_export_settings();
    // A full path to nothing, so starting the process fails. The other two settings below cover an
    // ffmpeg that starts and then gives up, and a missing ffprobe.
    missing.ffmpeg = root_ + "/no-such-ffmpeg";
    Answer a = save(args_for(counter_), missing);
    ASSERT_FALSE(a.result.ok());
    EXPECT_EQ(a.result.error(), "ffmpeg başlatılamadı: No such file or directory (os error 2)");
    EXPECT_EQ(entries(downloads_), std::vector<std::string>{});

    ExportSettings bad_preset = production_export_settings();
    // ffmpeg does start with this, and then the x264 encoder rejects the unknown preset, so the
    // failure arrives through the exit status and the error output.
    bad_preset.x264_preset = "yavas-ama-guzel";
    a = save(args_for(counter_), bad_preset);
    ASSERT_FALSE(a.result.ok());
    EXPECT_NE(a.result.error().find("yavas-ama-guzel"), std::string::npos) << a.result.error();
    // The text shown to the user carries ffmpeg's own words but has to stay short: four line
    // breaks mean five lines at most.
    EXPECT_LE(std::count(a.result.error().begin(), a.result.error().end(), '\n'), 4) << a.result.error();
    EXPECT_EQ(entries(downloads_), std::vector<std::string>{});

    ExportSettings no_probe = production_export_settings();
    no_probe.ffprobe = "no-such-ffprobe";
    a = save(args_for(counter_), no_probe);
    ASSERT_FALSE(a.result.ok());
    EXPECT_EQ(a.result.error(), "ffprobe başlatılamadı: No such file or directory (os error 2)");
}

// ---- real saves ------------------------------------------------------------------

// Frame numbers read back from the saved file's bit blocks; -1 for a frame
// whose blocks are not clearly black or white (a crop taken from the wrong
// place shows grey there).
std::vector<int> frame_numbers(const std::string& path, int width, int height) {
    // Decodes to raw grey, one byte per pixel with no padding, so the output is simply frames laid
    // end to end. Width and height must be those of the saved file, or every frame after the first
    // would be read from the wrong offset. The picture must hold the bit blocks and nothing beside
    // them.
    const ToolRun run = tool("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-vf", "format=gray", "-f", "rawvideo",
                                        "-pix_fmt", "gray", "-"});
    EXPECT_TRUE(run.status.success()) << run.err;
    const std::size_t frame_bytes = static_cast<std::size_t>(width) * height;
    std::vector<int> numbers;
    // An incomplete frame at the end is left out rather than read past the buffer.
    for (std::size_t at = 0; at + frame_bytes <= run.out.size(); at += frame_bytes) {
        const auto* px = reinterpret_cast<const unsigned char*>(run.out.data() + at);
        int value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            // At width 360 each block is 45 pixels wide, and bit 3 gives 7 * 360 / 16 = 157, the
            // middle of 135 to 180. Sampling there keeps clear of the edges, which scaling and
            // compression blur.
            const int x = (2 * bit + 1) * width / 16;  // the middle of block `bit`
            // One sample is taken a quarter of the way down and one at three quarters. The lower
            // half is inverted, so the two must disagree, which also catches a crop that is
            // shifted vertically.
            const int top = px[height / 4 * width + x];
            const int bottom = px[3 * height / 4 * width + x];
            // The thresholds leave a margin of about 64 levels for compression loss, while the
            // grey of 128 meets neither of them and makes the frame -1.
            const bool one = top > 192 && bottom < 64;
            const bool zero = top < 64 && bottom > 192;
            if (!one && !zero) {
                value = -1;
                break;
            }
            if (one) value |= 1 << bit;
        }
        numbers.push_back(value);
    }
    return numbers;
}

// ffprobe writes durations as JSON strings, such as "2.800000", so they need converting.
double stream_seconds(const json& stream) { return std::stod(stream["duration"].get<std::string>()); }

TEST_F(ExportTest, CutsCropsScalesAndJoinsClipsInListOrderWithSound) {
    // In list order, not time order; in and out between frames, so that each
    // cut must land on exactly the frames inside it.
    const std::vector<std::pair<double, double>> cuts = {{4.02, 5.02}, {0.5, 1.5}, {2.02, 2.82}};
    json args = args_for(counter_);
    args["segments"] = json::array();
    for (const auto& [in, out] : cuts) args["segments"].push_back(json::array({in, out}));
    args["crop"] = {{"x", 40}, {"y", 60}, {"w", 240}, {"h", 120}};  // exactly the bit blocks
    // The 240×120 crop is enlarged by 1.5 in both directions, so cropping and scaling are both
    // exercised and the blocks stay evenly spaced for frame_numbers().
    args["width"] = 360;
    args["height"] = 180;
    args["mbps"] = 2;

    const Answer a = save(args);
    ASSERT_TRUE(a.result.ok()) << a.result.error();
    // The whole answer is compared, so an added or missing field fails as well. The save is not
    // lossless because args_for() asks for encoding, and the reason says so.
    EXPECT_EQ(a.result.value(), (json{{"ok", true},
                                      {"name", "klip.mp4"},
                                      {"path", downloads_ + "/klip.mp4"},
                                      {"lossless", false},
                                      {"reason", "yeniden kodlama seçildi"}}));
    EXPECT_EQ(entries(downloads_), std::vector<std::string>{"klip.mp4"});
    const std::string out = downloads_ + "/klip.mp4";

    std::vector<int> expected;
    double total = 0;
    for (const auto& [in, out_point] : cuts) {
        // A clip holds the frames whose start time is at or after its in point and before its out
        // point. For 4.02 to 5.02 that is 100.5 to 125.5, so frames 101 to 125. The three clips
        // give 25 + 25 + 20 = 70 frames, which is the 2.8 s that `total` adds up to.
        for (int f = static_cast<int>(std::ceil(in * kFps)); f < out_point * kFps; ++f) expected.push_back(f);
        total += out_point - in;
    }
    EXPECT_EQ(frame_numbers(out, 360, 180), expected);

    const json info = probe(out);
    const auto video = streams_of(info, "video");
    const auto audio = streams_of(info, "audio");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["codec_name"], "h264");
    EXPECT_EQ(video[0]["pix_fmt"], "yuv420p");
    EXPECT_EQ(video[0]["width"], 360);
    EXPECT_EQ(video[0]["height"], 180);
    // ffprobe may leave this field out, and the default counts that as square pixels.
    EXPECT_EQ(video[0].value("sample_aspect_ratio", "1:1"), "1:1");
    // Allows one frame for each clip, here 3 × 0.04 = 0.12 s, because every cut may round to a
    // frame boundary. The exact frames have already been checked above.
    EXPECT_NEAR(stream_seconds(video[0]), total, cuts.size() * kFrame);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["codec_name"], "aac");
    EXPECT_NEAR(stream_seconds(audio[0]), total, cuts.size() * kFrame);
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), total, cuts.size() * kFrame);

    // Fast start: the index comes before the media data.
    const std::string bytes = bytes_of(out);
    ASSERT_NE(bytes.find("moov"), std::string::npos);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));

    // Progress: first segment at 0, forward only, ending on the last at 1.
    ASSERT_GE(a.events.size(), 2u);
    EXPECT_EQ(a.events.front(), (json{{"i", 1}, {"n", 3}, {"in", 4.02}, {"out", 5.02}, {"fraction", 0.0}}));
    EXPECT_EQ(a.events.back(), (json{{"i", 3}, {"n", 3}, {"in", 2.02}, {"out", 2.82}, {"fraction", 1.0}}));
    // The fraction must not fall even where `i` moves on to the next clip, so it measures the
    // whole save and not the current clip. Two equal events in a row are not allowed either. `i`
    // counts from 1, hence cuts[i - 1].
    for (std::size_t k = 1; k < a.events.size(); ++k) {
        const json& before = a.events[k - 1];
        const json& now = a.events[k];
        EXPECT_GE(now["i"].get<int>(), before["i"].get<int>());
        EXPECT_GE(now["fraction"].get<double>(), before["fraction"].get<double>());
        EXPECT_NE(now, before);
        const int i = now["i"].get<int>();
        EXPECT_EQ(now["in"].get<double>(), cuts[i - 1].first);
        EXPECT_EQ(now["out"].get<double>(), cuts[i - 1].second);
    }
}

TEST_F(ExportTest, VideoOnlyWhenSoundIsOffOrTheSourceHasNone) {
    // The two ways to end up without sound: the source has it but the page turned it off, and the
    // page wants it but the source has none. The second must succeed quietly instead of failing on
    // a missing stream.
    json off = args_for(counter_, "sessiz.mp4");
    off["audio"] = false;
    const json none = args_for(silent_, "kaynaksiz.mp4");  // asks for sound the source does not have
    for (const json& args : {off, none}) {
        const Answer a = save(args);
        ASSERT_TRUE(a.result.ok()) << a.result.error();
        const json info = probe(a.result.value()["path"].get<std::string>());
        EXPECT_EQ(streams_of(info, "audio").size(), 0u) << args.dump();
        ASSERT_EQ(streams_of(info, "video").size(), 1u);
        EXPECT_NEAR(stream_seconds(streams_of(info, "video")[0]), 1.0, kFrame);
    }
    EXPECT_EQ(entries(downloads_), (std::vector<std::string>{"kaynaksiz.mp4", "sessiz.mp4"}));
}

// The window layer runs under the user's locale, where a decimal comma would
// turn "-ss 0.5" into "-ss 0,5" if numbers went through printf.
TEST_F(ExportTest, NumbersStayDottedUnderATurkishLocale) {
    // The locale is compiled into the test's own folder, so the test does not depend on which
    // locales the machine has installed. Where it cannot be built, the test is skipped.
    const std::string locales = root_ + "/locales";
    fs::create_directories(locales);
    if (!tool("localedef", {"-i", "tr_TR", "-f", "UTF-8", locales + "/tr_TR.UTF-8"}).status.success())
        GTEST_SKIP() << "no Turkish locale can be made here";
    // Must come before setlocale(), which looks in this folder for the locale.
    setenv("LOCPATH", locales.c_str(), 1);
    // The decimal comma is checked as well as the name, because without it the test would pass and
    // prove nothing.
    const bool turkish = setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr && std::string(localeconv()->decimal_point) == ",";
    // The locale and the environment belong to the whole process. A destructor puts them back on
    // every way out, including the skip below and a failing ASSERT, so that later tests are not
    // affected.
    struct Restore {
        ~Restore() {
            setlocale(LC_ALL, "C");
            unsetenv("LOCPATH");
        }
    } restore;
    if (!turkish) GTEST_SKIP() << "the Turkish locale did not load";

    json args = args_for(counter_, "virgul.mp4");
    args["segments"] = json::array({json::array({0.5, 1.5})});
    // A fractional bit rate, so that this number too would be broken by a comma, like the clip
    // times.
    args["mbps"] = 1.5;
    const Answer a = save(args);
    ASSERT_TRUE(a.result.ok()) << a.result.error();
    EXPECT_NEAR(stream_seconds(streams_of(probe(a.result.value()["path"].get<std::string>()), "video")[0]), 1.0,
                kFrame);

    // The same locale must not leak into texts for the user either: the times in this refusal are
    // expected with dots.
    args["segments"] = json::array({json::array({5.5, 6.5})});
    const Answer refused = save(args);
    ASSERT_FALSE(refused.result.ok());
    EXPECT_EQ(refused.result.error(), "parça 1 (0:05.50→0:06.50) videonun dışına taşıyor: video 0:06.00 uzunluğunda");
}

// The page sees a turned video upright, and so gives its crop.
TEST_F(ExportTest, TurnedSourceIsCroppedAsDisplayed) {
    json args = args_for(turned_, "dik.mp4");
    // The stored pixels are 320×240 but the video is shown as 240×320, so a crop 320 wide is too
    // wide. The error must give the size as displayed.
    args["crop"] = {{"x", 0}, {"y", 0}, {"w", 320}, {"h", 240}};
    Answer a = save(args);
    ASSERT_FALSE(a.result.ok());
    EXPECT_EQ(a.result.error(), "kırpma alanı görüntünün dışına taşıyor: 320×240 (0, 0) konumunda, görüntü 240×320");

    // Rows 80 to 320 reach exactly to the bottom of the upright picture. Such a crop would not fit
    // into the stored 240 rows, so accepting it proves that the turned size is used.
    args["crop"] = {{"x", 0}, {"y", 80}, {"w", 240}, {"h", 240}};
    args["width"] = 240;
    args["height"] = 240;
    a = save(args);
    ASSERT_TRUE(a.result.ok()) << a.result.error();
    const auto video = streams_of(probe(a.result.value()["path"].get<std::string>()), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["width"], 240);
    EXPECT_EQ(video[0]["height"], 240);
    // ffprobe lists a rotation as side data of the stream. If it were still there, a player would
    // turn the already upright picture again.
    EXPECT_FALSE(video[0].contains("side_data_list"));  // turned once, not twice
}

// ---- saves of more clips than one ffmpeg run takes ---------------------------------

// Progress as the page needs it: first segment at 0, forward only, in and out
// of the segment named, ending on the last at 1.
void expect_progress_over(const std::vector<json>& events, const std::vector<std::pair<double, double>>& cuts) {
    // The expected `n` is the number of clips in the whole save, never the number in the current
    // batch. A failing ASSERT here leaves this helper alone, and the calling test goes on.
    const int n = static_cast<int>(cuts.size());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(),
              (json{{"i", 1}, {"n", n}, {"in", cuts[0].first}, {"out", cuts[0].second}, {"fraction", 0.0}}));
    EXPECT_EQ(events.back(),
              (json{{"i", n}, {"n", n}, {"in", cuts.back().first}, {"out", cuts.back().second}, {"fraction", 1.0}}));
    for (std::size_t k = 0; k < events.size(); ++k) {
        const json& now = events[k];
        const int i = now["i"].get<int>();
        EXPECT_EQ(now["n"], n);
        EXPECT_EQ(now["in"].get<double>(), cuts[i - 1].first);
        EXPECT_EQ(now["out"].get<double>(), cuts[i - 1].second);
        // The first event has no earlier one to be compared with.
        if (k == 0) continue;
        const json& before = events[k - 1];
        EXPECT_GE(i, before["i"].get<int>());
        EXPECT_GE(now["fraction"].get<double>(), before["fraction"].get<double>());
        EXPECT_NE(now, before);
    }
}

// Joined into one string so that a mismatch prints every frame number, where gtest shows just the
// start of a long vector.
std::string listed(const std::vector<int>& numbers) {
    std::string text;
    for (const int n : numbers) text += std::to_string(n) + " ";
    return text;
}

// Works on its own copy of the arguments, so the caller's stay as they were, and replaces the
// default clip instead of adding to it.
json with_segments(json args, const std::vector<std::pair<double, double>>& cuts) {
    args["segments"] = json::array();
    for (const auto& [in, out] : cuts) args["segments"].push_back(json::array({in, out}));
    return args;
}

TEST_F(ExportTest, ManyClipsAreSavedInBatchesAsInOneRun) {
    // Eleven clips in three batches of at most four, out of time order, in
    // and out between frames.
    const std::vector<std::pair<double, double>> cuts = {{4.02, 4.42}, {0.5, 0.9},  {2.02, 2.5}, {5.1, 5.62},
                                                         {1.0, 1.3},   {3.3, 3.74}, {0.1, 0.42}, {4.5, 4.9},
                                                         {2.6, 2.9},   {1.5, 1.9},  {5.62, 5.98}};
    // Counted as in the test above, over all clips in list order. The fourth clip ends at 5.62 s,
    // which is frame position 140.5, and the eleventh begins there, so frame 140 belongs to the
    // one and 141 to the other. A frame lost or doubled at a batch border would break the list.
    std::vector<int> expected;
    double total = 0;
    for (const auto& [in, out] : cuts) {
        for (int f = static_cast<int>(std::ceil(in * kFps)); f < out * kFps; ++f) expected.push_back(f);
        total += out - in;
    }
    ExportSettings settings = production_export_settings();
    // Pins the production default before the test lowers it, since a size of 4 forces joins with
    // just eleven clips.
    EXPECT_EQ(settings.batch_size, kExportBatchSize);
    settings.batch_size = 4;

    // Both runs use the same clips, so any difference in the frames would come from how the sound
    // is handled.
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "with sound" : "without sound");
        json args = with_segments(args_for(counter_, sound ? "sesli.mp4" : "sessiz.mp4"), cuts);
        args["crop"] = {{"x", 40}, {"y", 60}, {"w", 240}, {"h", 120}};
        args["width"] = 240;
        args["height"] = 120;
        args["audio"] = sound;
        const Answer a = save(args, settings);
        ASSERT_TRUE(a.result.ok()) << a.result.error();
        const std::string out = a.result.value()["path"];
        EXPECT_EQ(listed(frame_numbers(out, 240, 120)), listed(expected));

        const json info = probe(out);
        const auto video = streams_of(info, "video");
        ASSERT_EQ(video.size(), 1u);
        EXPECT_EQ(video[0]["codec_name"], "h264");
        EXPECT_NEAR(stream_seconds(video[0]), total, cuts.size() * kFrame);
        EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), total, cuts.size() * kFrame);
        const auto audio = streams_of(info, "audio");
        // The stream count is an ASSERT because audio[0] is read right after it.
        ASSERT_EQ(audio.size(), sound ? 1u : 0u);
        if (sound) {
            EXPECT_EQ(audio[0]["codec_name"], "aac");
            EXPECT_NEAR(stream_seconds(audio[0]), total, cuts.size() * kFrame);
        }
        const std::string bytes = bytes_of(out);
        EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
        expect_progress_over(a.events, cuts);
        // Each batch is announced with its first segment, however briefly
        // ffmpeg reported on it.
        std::set<int> seen;
        for (const auto& e : a.events) seen.insert(e["i"].get<int>());
        // With four clips to a batch, 1, 5 and 9 are the ones that begin a batch, and 11 is the
        // last clip. The others may pass unreported when ffmpeg is quick, so they are not
        // demanded.
        for (const int i : {1, 5, 9, 11}) EXPECT_TRUE(seen.count(i)) << i;
    }
    // No part or list file is left.
    EXPECT_EQ(entries(downloads_), (std::vector<std::string>{"sesli.mp4", "sessiz.mp4"}));
}

// Where each clip's tone starts in the saved sound, against where its picture
// starts; every clip begins on a tone's first sample.
std::vector<double> tone_shifts(const std::string& path, const std::vector<std::pair<double, double>>& cuts) {
    constexpr int kRate = 48000;
    // Decoded to mono 16-bit samples at a known rate, so that a sample's index divided by 48000 is
    // its time in the saved file.
    const ToolRun run = tool("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-ar",
                                        std::to_string(kRate), "-f", "s16le", "-"});
    EXPECT_TRUE(run.status.success()) << run.err;
    const auto* samples = reinterpret_cast<const std::int16_t*>(run.out.data());
    // Two bytes to a sample.
    const std::size_t count = run.out.size() / 2;
    std::vector<double> shifts;
    double start = 0;
    for (const auto& [in, out] : cuts) {
        // The clip before ends in a quarter second of silence at least.
        const auto from = static_cast<std::size_t>(std::max(0.0, start - 0.2) * kRate);
        // The tone peaks near 16384 and passes 4000 within about 0.1 ms of its start, so the
        // threshold ignores coding noise and adds almost nothing to the measured time. If no tone
        // follows, the search stops at the end of the sound and the shift comes out large.
        std::size_t at = from;
        while (at < count && std::abs(samples[at]) < 4000) ++at;
        // Positive when the sound comes late, negative when it comes early, in seconds.
        shifts.push_back(static_cast<double>(at) / kRate - start);
        start += out - in;
    }
    return shifts;
}

// Sound joined as each batch encoded it would come later by the AAC encoder's
// delay (21 ms at 48 kHz) with every batch; it must stay with the picture as
// in one run. The folder's name holds what the join's list must quote.
TEST_F(ExportTest, SoundStaysWithThePictureAcrossBatchJoins) {
    downloads_ = root_ + "/Ali'nin: \\İndirilenler #1";
    std::vector<std::pair<double, double>> cuts;
    // Every clip starts on a whole second, where a tone begins, and lasts 0.8 s: half a second of
    // tone and 0.3 s of silence.
    for (int k = 0; k < 11; ++k) cuts.push_back({(k * 3) % 6, (k * 3) % 6 + 0.8});  // 0, 3, 0, 3, …
    const json args = with_segments(args_for(beeps_, "bip.mp4"), cuts);

    ExportSettings one_run = production_export_settings();
    // As many clips to a batch as there are, so nothing has to be joined. This run is the
    // yardstick for the batched one.
    one_run.batch_size = cuts.size();
    ExportSettings batched = production_export_settings();
    batched.batch_size = 4;  // joins before clips 5 and 9
    std::vector<std::vector<double>> shifts;
    for (const auto& settings : {one_run, batched}) {
        const Answer a = save(args, settings);
        ASSERT_TRUE(a.result.ok()) << a.result.error();
        shifts.push_back(tone_shifts(a.result.value()["path"], cuts));
        ASSERT_EQ(shifts.back().size(), cuts.size());
    }
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        // Three milliseconds are far below the 21 ms that a single encoder delay would add, so one
        // uncorrected join is enough to fail clip 5 and those after it.
        EXPECT_NEAR(shifts[0][k], 0, 0.003) << "one run, clip " << k + 1;
        EXPECT_NEAR(shifts[1][k], 0, 0.003) << "batched, clip " << k + 1;
    }
    // Both saves ask for the same name, so the second is numbered. It sorts first because a space
    // comes before a dot.
    EXPECT_EQ(entries(downloads_), (std::vector<std::string>{"bip (1).mp4", "bip.mp4"}));
}

// A batch or the join failing half-way leaves none of the parts behind.
TEST_F(ExportTest, FailureInAnyBatchOrTheJoinLeavesNothingBehind) {
    std::vector<std::pair<double, double>> cuts;
    // Nine clips of 0.3 s make three batches of four, four and one at the size set below.
    for (int k = 0; k < 9; ++k) cuts.push_back({0.5 * k, 0.5 * k + 0.3});
    const json args = with_segments(args_for(counter_), cuts);
    // The failure is placed by matching ffmpeg's arguments: in the first batch, in the second, or
    // in the join, when all three parts and the list exist.
    struct Case {
        std::string when;   // a piece of ffmpeg's arguments that makes it fail
        std::string parts;  // part files there were when it failed
    };
    for (const Case& c : std::vector<Case>{{".1.mov.part", "1"}, {".2.mov.part", "12"}, {"-f concat", "123l"}}) {
        SCOPED_TRACE(c.when);
        // The real ffmpeg, but for the run whose arguments hold `when`.
        const std::string seen = root_ + "/seen";
        const std::string wrapper = root_ + "/ffmpeg-once";
        // The script compares its joined arguments with `when`. On a match it notes what Downloads
        // holds, writes two lines to its error output and fails; otherwise it becomes the real
        // ffmpeg. `ls -A` is needed to see hidden names. The stream is a temporary so that it
        // closes at once, as Linux refuses to run a file that is still open for writing.
        std::ofstream(wrapper) << "#!/bin/sh\ncase \"$*\" in *'" << c.when << "'*)\n  ls -A '" << downloads_ << "' > '"
                               << seen << "'\n  echo 'ilk satır' >&2\n  echo \"bozuk parça: " << c.when
                               << "\" >&2\n  exit 1;;\nesac\nexec ffmpeg \"$@\"\n";
        // A newly written file is not executable, so without this the run would fail to start
        // instead of failing half-way.
        fs::permissions(wrapper, fs::perms::owner_all);
        ExportSettings settings = production_export_settings();
        settings.ffmpeg = wrapper;
        settings.batch_size = 4;

        const Answer a = save(args, settings);
        ASSERT_FALSE(a.result.ok());
        EXPECT_EQ(a.result.error(), "ilk satır\nbozuk parça: " + c.when);
        EXPECT_EQ(entries(downloads_), std::vector<std::string>{});
        // The save must have announced itself before it failed, but must never have claimed to be
        // complete.
        ASSERT_FALSE(a.events.empty());
        EXPECT_LT(a.events.back()["fraction"].get<double>(), 1.0);

        // What was there at the moment of failure: the output, its parts so
        // far and, for the join, the list.
        std::ifstream listing(seen);
        std::string line, parts;
        int others = 0;
        while (std::getline(listing, line)) {
            // Reduces each name to one character: "l" for the list, the batch digit for a part.
            // The digit is expected at index 20, behind 19 bytes and a dot, and the size test
            // guards that access. `ls` sorts its output, so the parts come out in order, as in
            // "123l".
            if (line.ends_with(".list.part"))
                parts += "l";
            else if (line.ends_with(".mov.part") && line.size() > 20 && line[19] == '.')
                parts += line[20];
            else
                ++others;
        }
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(others, 1);  // the output itself
    }

    // The join's list is read line by line: a folder whose path breaks a
    // line cannot be named in it.
    downloads_ = root_ + "/satır\nsonu";
    // The small batch size matters here, because it is the join that needs a list file.
    ExportSettings settings = production_export_settings();
    settings.batch_size = 4;
    const Answer a = save(args, settings);
    ASSERT_FALSE(a.result.ok());
    EXPECT_EQ(a.result.error(), "geçici dosya oluşturulamadı: Downloads klasörünün yolunda satır sonu var");
    EXPECT_EQ(entries(downloads_), std::vector<std::string>{});
}

TEST_F(ExportTest, LaterSavesGetNumberedNamesAndNeverOverwrite) {
    // "klip (1).mp4" is taken before any save, while "klip.mp4" is still free. The first save must
    // therefore get the plain name, and later ones must step over number 1.
    fs::create_directories(downloads_);
    std::ofstream(downloads_ + "/klip (1).mp4") << "older file";

    const Answer first = save(args_for(counter_));
    ASSERT_TRUE(first.result.ok()) << first.result.error();
    EXPECT_EQ(first.result.value()["name"], "klip.mp4");

    // Two saves at once under one name: each gets a name of its own.
    auto second = std::async(std::launch::async, [&] { return save(args_for(counter_)); });
    // Runs on this thread while the other save is under way, so both look for a free name at
    // nearly the same time.
    const Answer third = save(args_for(silent_));
    const Answer second_done = second.get();
    ASSERT_TRUE(second_done.result.ok()) << second_done.result.error();
    ASSERT_TRUE(third.result.ok()) << third.result.error();
    // Either save may win the lower number, so the names are compared as a set. Two equal names
    // would shrink the set and fail the comparison.
    const std::set<std::string> names{second_done.result.value()["name"], third.result.value()["name"]};
    EXPECT_EQ(names, (std::set<std::string>{"klip (2).mp4", "klip (3).mp4"}));

    EXPECT_EQ(bytes_of(downloads_ + "/klip (1).mp4"), "older file");
    EXPECT_EQ(entries(downloads_),
              (std::vector<std::string>{"klip (1).mp4", "klip (2).mp4", "klip (3).mp4", "klip.mp4"}));
    // With the plain name and numbers 1 to 3 in use, the next free one is 4.
    EXPECT_EQ(first_free_name(downloads_, "klip.mp4", kMaxNameNumber).value(), "klip (4).mp4");
}

TEST_F(ExportTest, RefusesWhenEveryNumberedNameIsTaken) {
    fs::create_directories(downloads_);
    std::ofstream(downloads_ + "/dolu.mp4") << "0";
    // Together with the plain name this makes 1000 files. Each holds its own number, so an
    // overwritten one could be recognised by its content.
    for (int n = 1; n <= 999; ++n) std::ofstream(downloads_ + "/dolu (" + std::to_string(n) + ").mp4") << n;

    const Answer a = save(args_for(counter_, "dolu.mp4"));
    ASSERT_FALSE(a.result.ok());
    EXPECT_EQ(a.result.error(),
              "Downloads'ta boş ad kalmadı: \"dolu.mp4\" ve \"dolu (1).mp4\" … \"dolu (999).mp4\" adlarının hepsi "
              "kullanılıyor");
    // The save has to give up before it reports any progress, as it has nowhere to write.
    EXPECT_TRUE(a.events.empty());
    EXPECT_EQ(entries(downloads_).size(), 1000u);
    EXPECT_EQ(bytes_of(downloads_ + "/dolu.mp4"), "0");
    EXPECT_EQ(bytes_of(downloads_ + "/dolu (999).mp4"), "999");
}

// ---- saves that are stopped, or stop getting anywhere ---------------------------

// A stop from the page ends ffmpeg wherever the save is (one run, a batch,
// the join) and leaves nothing of it in Downloads.
TEST_F(ExportTest, AStoppedSaveEndsAtOnceAndLeavesNothingBehind) {
    std::vector<std::pair<double, double>> cuts;
    for (int k = 0; k < 9; ++k) cuts.push_back({0.5 * k, 0.5 * k + 0.3});
    struct Case {
        const char* what;
        std::size_t batch_size;
        std::string when;
    };
    // Nine clips fit into one run at a batch size of 16. At 4 they take three batches and a join,
    // and the matched argument picks the run that is slowed.
    for (const Case& c : std::vector<Case>{
             {"one run", 16, "+faststart"}, {"the second batch", 4, ".2.mov.part"}, {"the join", 4, "-f concat"}}) {
        SCOPED_TRACE(c.what);
        const std::string note = root_ + "/started";
        // The note from the case before must go, or the page thread would see it at once and send
        // its stop before this case's slowed run has begun.
        fs::remove(note);
        ExportSettings settings = production_export_settings();
        settings.ffmpeg = slowed_ffmpeg(root_, c.when, note);
        settings.batch_size = c.batch_size;
        json args = with_segments(args_for(counter_), cuts);
        // The stop names the save by this id, so both commands have to use the same one.
        args["job"] = "kaydet-deneme";

        // Stays empty if the stop was never sent, which tells a slowed run that never began apart
        // from a stop that went wrong. It is read after the page thread has been joined.
        std::optional<Result<json>> stop_answer;
        // save() blocks this thread until the save ends, so the stop must come from another one.
        // Its wait of 90 s is shorter than the 120 s in save(), so this thread gives up before
        // save() ends the whole process.
        std::thread page([&] {
            if (!appears_within(note, std::chrono::seconds(90))) return;
            commands_.dispatch(commands_.context(), "durdur", json{{"job", "kaydet-deneme"}},
                               [&](Result<json> r) { stop_answer = std::move(r); });
        });
        const Answer a = save(args, settings);
        // Joined before the first ASSERT: returning from the test with the thread still joinable
        // would terminate the program.
        page.join();

        ASSERT_TRUE(stop_answer.has_value()) << "the slowed run never began";
        EXPECT_EQ(stop_answer->value(), (json{{"stopped", true}}));
        ASSERT_FALSE(a.result.ok());
        // The code lets a caller tell a wanted stop from a failure without comparing the text.
        EXPECT_EQ(a.result.error_code(), ErrorCode::stopped);
        EXPECT_EQ(a.result.error(), "Kaydetme durduruldu");
        EXPECT_EQ(entries(downloads_), std::vector<std::string>{});
        // The answer may arrive shortly before the job is taken off the registry, so the check
        // waits a while instead of looking once.
        EXPECT_TRUE(commands_.jobs.wait_idle(std::chrono::seconds(10))) << "the job left the registry";
    }
}

// An ffmpeg that reports, but gets no further, and an ffprobe that never
// answers, are ended after the limit with a text that says so.
TEST_F(ExportTest, ASaveThatGetsNowhereIsStopped) {
    ExportSettings settings = production_export_settings();
    // Short, so that the test is quick; the number reappears in the expected text.
    settings.stall_limit = std::chrono::seconds(2);
    settings.ffmpeg = slowed_ffmpeg(root_, "+faststart", root_ + "/started");
    Answer a = save(args_for(counter_), settings);
    ASSERT_FALSE(a.result.ok());
    EXPECT_EQ(a.result.error_code(), ErrorCode::stalled);
    EXPECT_EQ(a.result.error(), "ffmpeg 2 saniye boyunca ilerlemedi; kaydetme durduruldu");
    EXPECT_EQ(entries(downloads_), std::vector<std::string>{});

    settings = production_export_settings();
    settings.stall_limit = std::chrono::seconds(2);
    fs::create_directories(root_ + "/stuck");
    settings.ffprobe = root_ + "/stuck/ffprobe";
    // `exec` puts sleep in the place of the shell, so ending the process ends the sleep as well
    // and leaves no child behind holding the output open. It sleeps for 300 s, longer than save()
    // waits, so without the limit this test could not pass.
    std::ofstream(settings.ffprobe) << "#!/bin/sh\nexec sleep 300\n";
    fs::permissions(settings.ffprobe, fs::perms::owner_all);
    a = save(args_for(counter_), settings);
    ASSERT_FALSE(a.result.ok());
    EXPECT_EQ(a.result.error_code(), ErrorCode::stalled);
    EXPECT_EQ(a.result.error(), "kaynak video okunamadı: ffprobe 2 saniye boyunca ilerlemedi");
    // The source is probed before encoding starts, so nothing has been announced yet.
    EXPECT_TRUE(a.events.empty());
}

}  // namespace
}  // namespace kv::testing
