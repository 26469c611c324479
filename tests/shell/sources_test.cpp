// The registry of files the page loaded, looked up by what the page knows of
// them, and the lookup a command makes through it.
#include "lib/preview/sources.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

class SourceRegistryTest : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& bytes, std::int64_t mtime_ns) {
        const std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        set_mtime(path, mtime_ns);
        return path;
    }
    static void set_mtime(const std::string& path, std::int64_t ns) {
        const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    TempDir dir_{"kv-sources-test"};
    const std::string root_ = dir_.path();
};

constexpr std::int64_t kMtimeNs = 1'700'000'123'456'789'000;  // …123.456789 s
constexpr std::int64_t kMtimeMs = 1'700'000'123'456;

TEST_F(SourceRegistryTest, FindsARecordedFileByNameSizeAndTime) {
    SourceRegistry r;
    const std::string path = file("film.mov", "12345", kMtimeNs);
    r.record(path);
    EXPECT_EQ(r.find({"film.mov", 5, kMtimeMs}), path);
    EXPECT_EQ(r.find({"film.mov", 5, kMtimeMs + 1}), path);
    EXPECT_EQ(r.find({"film.mov", 5, kMtimeMs - 1}), path);
    EXPECT_EQ(r.find({"film.mov", 5, 1'700'000'123'000}), path);  // an engine that reports whole seconds
    EXPECT_FALSE(r.find({"film.mov", 5, kMtimeMs + 2}));
    EXPECT_FALSE(r.find({"film.mov", 5, kMtimeMs - 2}));
    EXPECT_FALSE(r.find({"film.mov", 5, 1'700'000'124'000}));
    EXPECT_FALSE(r.find({"film.mov", 4, kMtimeMs}));
    EXPECT_FALSE(r.find({"Film.mov", 5, kMtimeMs}));
    EXPECT_FALSE(r.find({"other.mov", 5, kMtimeMs}));
    EXPECT_FALSE(r.find({path, 5, kMtimeMs}));  // a path is not a name
}

// A name that is not UTF-8 (common on files from old cameras and archives)
// reaches the page with replacement characters, and the page names the file
// so: the key still finds it.
TEST_F(SourceRegistryTest, NamesThatAreNotUtf8AreFoundByHowThePageShowsThem) {
    SourceRegistry r;
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string latin_c = "\xE7";  // "ç" in Latin-1: not UTF-8
    const std::string latin = file("klip-" + latin_c + "ekim.mp4", "12345", kMtimeNs);
    const std::string pair = file("a" + latin_c + latin_c + "b.mp4", "12345", kMtimeNs);
    r.record(latin);
    r.record(pair);
    struct Case {
        std::string name;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {"klip-" + latin_c + "ekim.mp4", latin},  // the bytes themselves
        {"klip-" + fffd + "ekim.mp4", latin},     // as the page shows them
        {"a" + fffd + "b.mp4", pair},             // one replacement for a run of bytes
        {"a" + fffd + fffd + "b.mp4", pair},      // or one per byte
        {"klip-ekim.mp4", std::nullopt},          // the bad byte cannot simply go
        {"klip-?ekim.mp4", std::nullopt},
        {"klip-" + fffd + "ekim.mov", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(r.find({c.name, 5, kMtimeMs}), c.found) << c.name;

    // A name that is UTF-8 is matched byte for byte: a replacement character
    // in it is a character like any other.
    const std::string plain = file("b" + fffd + ".mp4", "12", kMtimeNs);
    r.record(plain);
    EXPECT_EQ(r.find({"b" + fffd + ".mp4", 2, kMtimeMs}), plain);
    EXPECT_FALSE(r.find({"b" + fffd + fffd + ".mp4", 2, kMtimeMs}));

    EXPECT_EQ(display_file_name("klip-" + latin_c + latin_c + "ekim \xFF.mp4"),
              "klip-" + fffd + "ekim " + fffd + ".mp4");
    EXPECT_EQ(display_file_name("çekim.mp4"), "çekim.mp4");
}

TEST(SourceTimes, MatchWithinAMillisecondOrAsWholeSeconds) {
    struct Case {
        std::int64_t reported, mtime;
        bool same;
    };
    for (const Case c : std::vector<Case>{{5'456, 5'456, true},
                                          {5'455, 5'456, true},
                                          {5'457, 5'456, true},
                                          {5'458, 5'456, false},
                                          {5'000, 5'456, true},
                                          {4'000, 5'000, true},  // whole seconds rounded once more
                                          {4'000, 5'456, false},
                                          {6'000, 5'456, false},
                                          {-1'000, -1, true},
                                          {-2'000, -1'000, true},
                                          {-1, -1'000, false}}) {
        EXPECT_EQ(same_modification_time(c.reported, c.mtime), c.same) << c.reported << " vs " << c.mtime;
    }
}

TEST_F(SourceRegistryTest, ForgetsFilesThatChangedOrWentAway) {
    SourceRegistry r;
    const std::string changed = file("changed.mp4", "abc", kMtimeNs);
    const std::string touched = file("touched.mp4", "abc", kMtimeNs);
    const std::string removed = file("removed.mp4", "abc", kMtimeNs);
    const std::string replaced = file("replaced.mp4", "abc", kMtimeNs);
    for (const auto& p : {changed, touched, removed, replaced}) r.record(p);

    std::ofstream(changed, std::ios::app) << "more";
    set_mtime(changed, kMtimeNs);  // same time, other size
    set_mtime(touched, kMtimeNs + 5'000'000'000);
    fs::remove(removed);
    fs::remove(replaced);
    fs::create_directory(replaced);

    EXPECT_FALSE(r.find({"changed.mp4", 3, kMtimeMs}));
    EXPECT_FALSE(r.find({"changed.mp4", 7, kMtimeMs}));  // what it is now was never loaded
    EXPECT_FALSE(r.find({"touched.mp4", 3, kMtimeMs}));
    EXPECT_FALSE(r.find({"removed.mp4", 3, kMtimeMs}));
    EXPECT_FALSE(r.find({"replaced.mp4", 3, kMtimeMs}));

    // Loading the changed file again makes it known as it now is.
    r.record(changed);
    EXPECT_EQ(r.find({"changed.mp4", 7, kMtimeMs}), changed);
}

TEST_F(SourceRegistryTest, SkipsWhatIsNotAFileAndPrefersTheLatestOfTwins) {
    SourceRegistry r;
    r.record(root_);
    r.record(root_ + "/missing.mp4");
    const auto dir = fs::path(root_).filename().string();
    struct stat st;
    ASSERT_EQ(stat(root_.c_str(), &st), 0);
    EXPECT_FALSE(r.find({dir, static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec * 1000}));

    fs::create_directory(root_ + "/a");
    fs::create_directory(root_ + "/b");
    const std::string a = file("a/twin.mp4", "xyz", kMtimeNs);
    const std::string b = file("b/twin.mp4", "xyz", kMtimeNs);
    r.record(a);
    r.record(b);
    EXPECT_EQ(r.find({"twin.mp4", 3, kMtimeMs}), b);
    r.record(a);
    EXPECT_EQ(r.find({"twin.mp4", 3, kMtimeMs}), a);
    fs::remove(a);
    EXPECT_EQ(r.find({"twin.mp4", 3, kMtimeMs}), b);
}

TEST_F(SourceRegistryTest, TakesRecordsAndLookUpsFromManyThreads) {
    SourceRegistry r;
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) paths.push_back(file("f" + std::to_string(i) + ".mp4", "data", kMtimeNs));
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const auto& p = paths[(t + round) % paths.size()];
                r.record(p);
                if (r.find({fs::path(p).filename().string(), 4, kMtimeMs}) == p) ++found;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(found.load(), 800);
}

// The page falls back to its own recorder for a file this window never saw,
// and only then: it tells the two apart by the code.
TEST_F(SourceRegistryTest, LookupTellsNeverSeenFromGoneByCode) {
    SourceRegistry r;
    const std::string path = file("film.mov", "12345", kMtimeNs);
    r.record(path);
    EXPECT_EQ(locate_source(r, {"film.mov", 5, kMtimeMs}).value(), path);

    const auto unknown = locate_source(r, {"başka \"film\".mov", 5, kMtimeMs});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error_code(), ErrorCode::source_unknown);
    EXPECT_EQ(unknown.error(),
              "kaynak dosyanın yeri bilinmiyor: \"başka \\\"film\\\".mov\" (pencereye dosya seçilerek ya da "
              "bırakılarak açılmadı)");

    fs::remove(path);
    const auto gone = locate_source(r, {"film.mov", 5, kMtimeMs});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error_code(), ErrorCode::source_gone);
    EXPECT_EQ(gone.error(),
              "kaynak dosya bulunamadı: \"film.mov\" (taşınmış, silinmiş ya da değiştirilmiş olabilir; videoyu "
              "yeniden açın)");
}

}  // namespace
}  // namespace kv::testing
