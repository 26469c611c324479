// Files that appear whole or not at all: the temporary file beside its
// target, putting it in place, and free numbered names.
#include "lib/base/output_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

class OutputFilesTest : public ::testing::Test {
protected:
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir temp_{"kv-output-test"};
    const std::string dir_ = temp_.path();
};

TEST(OutputNames, NumberGoesBeforeTheLastDot) {
    EXPECT_EQ(numbered_name("hero.mp4", 1), "hero (1).mp4");
    EXPECT_EQ(numbered_name("a.b.mp4", 2), "a.b (2).mp4");
    EXPECT_EQ(numbered_name("clip", 3), "clip (3)");
    EXPECT_EQ(numbered_name(".hidden", 4), ".hidden (4)");
    EXPECT_EQ(numbered_name("clip..mp4", 999), "clip. (999).mp4");
}

// One scheme for every temporary file: hidden, beside the target, plainly ours,
// and gone unless put in place.
TEST_F(OutputFilesTest, TemporaryFilesAreHiddenSiblingsThatGoAwayUnlessPlaced) {
    std::string main_path, part_path;
    {
        auto file = TemporaryFile::create(dir_, "hero.mp4");
        ASSERT_TRUE(file) << file.error();
        main_path = file.value().path();
        EXPECT_TRUE(std::regex_match(fs::path(main_path).filename().string(),
                                     std::regex(R"(\.kv-hero\.mp4-[0-9a-f]{8}\.part)")))
            << main_path;
        EXPECT_EQ(fs::path(main_path).parent_path(), fs::path(dir_));
        auto part = file.value().sibling("1.mov");
        ASSERT_TRUE(part) << part.error();
        part_path = part.value().path();
        EXPECT_EQ(part_path, main_path.substr(0, main_path.size() - 5) + ".1.mov.part");
        EXPECT_FALSE(file.value().sibling("1.mov")) << "a sibling is claimed once";
        EXPECT_EQ(entries().size(), 2u);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{});

    // A long name is cut, never refused by the file system: a part name
    // is no longer than it needs to be.
    auto long_one = TemporaryFile::create(dir_, std::string(47, 'a') + "ş.mp4");
    ASSERT_TRUE(long_one) << long_one.error();
    EXPECT_TRUE(std::regex_match(fs::path(long_one.value().path()).filename().string(),
                                 std::regex(R"(\.kv-a{47}-[0-9a-f]{8}\.part)")))
        << "cut whole letters only: " << long_one.value().path();
    auto longest = TemporaryFile::create(dir_, std::string(255, 'b'));
    ASSERT_TRUE(longest) << longest.error();
    EXPECT_LE(fs::path(longest.value().path()).filename().string().size(), 66u);

    // Permissions as any saved file gets: 0666 through the mask.
    struct stat st;
    ASSERT_EQ(stat(long_one.value().path().c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    auto missing = TemporaryFile::create(dir_ + "/yok", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error_code(), ErrorCode::io);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(OutputFilesTest, ReplacePutsTheWholeFileInPlace) {
    std::ofstream(dir_ + "/dub.py") << "eski";
    auto file = TemporaryFile::create(dir_, "dub.py");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file.value().write("yeni betik"));
    EXPECT_EQ(read("dub.py"), "eski");
    ASSERT_TRUE(file.value().replace(dir_ + "/dub.py"));
    EXPECT_EQ(read("dub.py"), "yeni betik");
    EXPECT_EQ(entries(), std::vector<std::string>{"dub.py"});

    // Over a folder: the system's refusal, and the temporary file is gone.
    fs::create_directories(dir_ + "/klasör/iç");
    {
        auto other = TemporaryFile::create(dir_, "klasör");
        ASSERT_TRUE(other);
        auto placed = other.value().replace(dir_ + "/klasör");
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error(), "Is a directory (os error 21)");
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"dub.py", "klasör"}));
}

TEST_F(OutputFilesTest, FreeNamesNeverReplaceAnything) {
    std::ofstream(dir_ + "/klip.mp4") << "ilk";
    fs::create_symlink(dir_ + "/yok", dir_ + "/klip (1).mp4");  // a dangling link takes its name too
    EXPECT_EQ(first_free_name(dir_, "klip.mp4", 999), "klip (2).mp4");
    EXPECT_EQ(first_free_name(dir_, "yeni.mp4", 999), "yeni.mp4");
    EXPECT_EQ(first_free_name(dir_, "klip.mp4", 1), std::nullopt);

    auto file = TemporaryFile::create(dir_, "kaydet");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file.value().write("ikinci"));
    auto placed = file.value().place_under_free_name(dir_, "klip.mp4", 999);
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(placed.value(), "klip (2).mp4");
    EXPECT_EQ(read("klip.mp4"), "ilk");
    EXPECT_EQ(read("klip (2).mp4"), "ikinci");

    {
        auto full = TemporaryFile::create(dir_, "kaydet");
        ASSERT_TRUE(full);
        auto none = full.value().place_under_free_name(dir_, "klip.mp4", 2);
        ASSERT_TRUE(none);
        EXPECT_EQ(none.value(), std::nullopt);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"klip (1).mp4", "klip (2).mp4", "klip.mp4"}));
}

TEST_F(OutputFilesTest, MoveWithoutReplacingRefusesATakenName) {
    std::ofstream(dir_ + "/a") << "a";
    std::ofstream(dir_ + "/b") << "b";
    EXPECT_EQ(move_without_replacing(dir_ + "/a", dir_ + "/b"), EEXIST);
    EXPECT_EQ(read("b"), "b");
    EXPECT_EQ(move_without_replacing(dir_ + "/a", dir_ + "/c"), 0);
    EXPECT_EQ(entries(), (std::vector<std::string>{"b", "c"}));
}

// What a crashed run left in Downloads goes at a later start; what a running
// instance is still writing is locked, and stays; and only our own part
// files, old enough to be surely abandoned, are ever touched.
TEST_F(OutputFilesTest, AbandonedTemporariesGoThoseInUseOrNotOursStay) {
    auto live = TemporaryFile::create(dir_, "kaydet");
    ASSERT_TRUE(live) << live.error();
    ASSERT_TRUE(live.value().close());  // as before ffmpeg writes it by its path
    auto live_part = live.value().sibling("1.mov");
    ASSERT_TRUE(live_part);
    const std::vector<std::string> abandoned = {".kv-kaydet-0123abcd.part", ".kv-kaydet-0123abcd.1.mov.part",
                                                ".kv-kaydet-0123abcd.list.part", ".kv-hero.mp4-deadbeef.part",
                                                ".kv-a-b.c-00000000.part"};
    const std::vector<std::string> not_ours = {
        // A user's own files, whatever they look like.
        ".notlar-20240115.part", ".yedek-cafebabe.tar.part", ".kaydet-0123abcd.part", ".hero.mp4-deadbeef.part",
        // Near misses of our scheme.
        ".kv-kaydet-0123abcd.mp4", "video.mp4.part", ".kv-kaydet-0123abcg.part", ".kv--0123abcd.part",
        ".kv-kaydet-0123ABCD.part", ".kv-kaydet-0123abcd..part", ".kv-kaydet-0123abc.part", "kv-kaydet-0123abcd.part"};
    const auto now = std::chrono::system_clock::now();
    const auto aged = [&](const std::string& name, std::chrono::seconds age) {
        const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch()).count();
        const timespec times[2] = {{when / 1'000'000'000, when % 1'000'000'000},
                                   {when / 1'000'000'000, when % 1'000'000'000}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    const std::chrono::seconds old_enough = kAbandonedAfter + std::chrono::seconds(60);
    for (const auto& name : abandoned) {
        std::ofstream(dir_ + "/" + name) << "yarım";
        aged(name, old_enough);
    }
    for (const auto& name : not_ours) {
        std::ofstream(dir_ + "/" + name) << "kullanıcının";
        aged(name, old_enough);
    }
    // Ours but too young to be surely abandoned: its writer may not have
    // taken its lock yet.
    std::ofstream(dir_ + "/.kv-kaydet-00c0ffee.part") << "yeni başladı";
    aged(".kv-kaydet-00c0ffee.part", kAbandonedAfter - std::chrono::seconds(60));
    // One more, held by someone else (a lock of another open file is as good
    // as another process's), a folder and a link under names of the scheme.
    const std::string held = dir_ + "/.kv-kaydet-feedf00d.part";
    std::ofstream(held) << "başka bir pencere yazıyor";
    aged(".kv-kaydet-feedf00d.part", old_enough);
    const UniqueFd holder(open(held.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    fs::create_directory(dir_ + "/.kv-klasor-0123abcd.part");
    aged(".kv-klasor-0123abcd.part", old_enough);
    fs::create_symlink(dir_ + "/video.mp4.part", dir_ + "/.kv-bag-0123abcd.part");
    aged(".kv-bag-0123abcd.part", old_enough);
    // The live ones are old too, as a long save's first part may be.
    for (const auto* path : {&live.value().path(), &live_part.value().path()})
        aged(fs::path(*path).filename().string(), old_enough);

    for (const auto& name : abandoned) EXPECT_TRUE(is_temporary_name(name)) << name;
    for (const auto& name : not_ours) EXPECT_FALSE(is_temporary_name(name)) << name;
    EXPECT_EQ(remove_abandoned_temporaries(dir_), abandoned.size());

    std::vector<std::string> left = not_ours;
    for (const auto* path : {&live.value().path(), &live_part.value().path()})
        left.push_back(fs::path(*path).filename().string());
    left.insert(left.end(), {".kv-kaydet-00c0ffee.part", ".kv-kaydet-feedf00d.part", ".kv-klasor-0123abcd.part",
                             ".kv-bag-0123abcd.part"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(entries(), left);
    EXPECT_EQ(read(".kv-kaydet-feedf00d.part"), "başka bir pencere yazıyor");
    EXPECT_EQ(remove_abandoned_temporaries(dir_ + "/nowhere"), 0u) << "no Downloads folder: nothing to do";
    // With no margin the young one goes too: it is the age that kept it.
    EXPECT_EQ(remove_abandoned_temporaries(dir_, std::chrono::seconds(0)), 1u);
}

}  // namespace
}  // namespace kv::testing
