// Files handed to the preview from outside the page (a pick's `kaynak`, a drop,
// the command line): the one routine that publishes them, the video rule the
// shell shares with the page, and the command line itself.
#include "lib/preview/preview_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "command_support.hpp"
#include "curl.hpp"
#include "lib/app/command_line.hpp"
#include "lib/preview/video_files.hpp"
#include "temp_dir.hpp"

namespace kv::testing {
namespace {

// Takes files from disk to a URL the preview can play, and checks what is told when that fails.
// The fixture writes files with a fixed time into a temporary folder and holds the sources and the
// media server, which publishing, the lookup for saving and the `kaynak` command share. The
// server's port stays 0 until something is published, so the tests read the port to tell whether
// it was started. The last two tests need no fixture and run tables through the video rule and the
// command line parser.
class PreviewSourceTest : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        // Set after the write, since writing would move the time again; the unnamed stream above
        // has already closed the file by the end of its statement. The nanoseconds go past whole
        // milliseconds on purpose, to show how they are cut.
        const timespec times[2] = {{1'700'000'123, 456'789'000}, {1'700'000'123, 456'789'000}};
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }
    // Declared before the commands, so it is destroyed after them and the files outlast the
    // sources and server that use them.
    TempDir dir_{"kv-preview-source"};
    TestCommands commands_;
};

// The quotes and the "ç" in the name must come through unchanged, both in the fields and in the
// JSON.
TEST_F(PreviewSourceTest, APublishedFileIsDescribedAsAFileWouldBeAndPlaysFromItsUrl) {
    const std::string path = file("çekim \"1\".mov", "0123456789");
    ASSERT_EQ(commands_.media.port(), 0);
    auto published = publish_source(commands_.sources, commands_.media, path);
    ASSERT_TRUE(published) << published.error();
    const PreviewSource& s = published.value();
    EXPECT_EQ(s.name, "çekim \"1\".mov");
    EXPECT_EQ(s.size, 10u);
    // Whole milliseconds, rounded down: 1'700'000'123 s and 456'789'000 ns give ...123'456, where
    // rounding to the nearest would give ...123'457. The lookup below needs this same number to
    // match.
    EXPECT_EQ(s.last_modified_ms, 1'700'000'123'456);
    EXPECT_EQ(curl("'" + s.url + "'"), "0123456789");  // the server was started on first use

    // Saving finds it by what the page knows of it.
    EXPECT_EQ(locate_source(commands_.sources, {s.name, s.size, s.last_modified_ms}).value(), path);
    // The type is the caller's to give; the rest comes from the published source. Name, size and
    // lastModified are also the key by which `kaynak` is asked for a file.
    EXPECT_EQ(describe_source(s, "video/quicktime"), (json{{"name", "çekim \"1\".mov"},
                                                           {"size", 10},
                                                           {"lastModified", 1'700'000'123'456},
                                                           {"type", "video/quicktime"},
                                                           {"url", s.url}}));
}

TEST_F(PreviewSourceTest, WhatCannotBeOpenedIsToldInTurkishAndNothingIsPublished) {
    const std::string fifo = dir_.path() + "/boru.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string text;
    };
    // A path that runs through a plain file fails with a different system error than a missing
    // one, yet both are told as "no such file". The pipe has no writer, so an ordinary blocking
    // open for reading would hang the test instead of failing.
    const std::vector<Case> cases = {
        {dir_.path() + "/yok.mp4", "video açılamadı: \"" + dir_.path() + "/yok.mp4\" (böyle bir dosya yok)"},
        {file("dosya", "x") + "/alt.mp4",
         "video açılamadı: \"" + dir_.path() + "/dosya/alt.mp4\" (böyle bir dosya yok)"},
        {dir_.path(), "video açılamadı: \"" + dir_.path() + "\" (bir dosya değil)"},
        {fifo, "video açılamadı: \"" + fifo + "\" (bir dosya değil)"},
    };
    for (const Case& c : cases) {
        auto published = publish_source(commands_.sources, commands_.media, c.path);
        ASSERT_FALSE(published) << c.path;
        EXPECT_EQ(published.error(), c.text);
    }
    EXPECT_EQ(commands_.media.port(), 0) << "nothing to serve, so no server";
}

TEST_F(PreviewSourceTest, KaynakPublishesAFileTheWindowWasGiven) {
    const std::string path = file("klip.mp4", "abc");
    // Starts from an error, so a command that never answers cannot pass for a success. The answer
    // is returned as soon as dispatch is back, so the command has to reply before that; a later
    // reply would write to a local that is gone.
    auto call = [&](const json& args) {
        Result<json> answer = Error{ErrorCode::internal, "no answer"};
        EXPECT_TRUE(commands_.dispatch(commands_.context(), "kaynak", args, [&](Result<json> r) { answer = r; }));
        return answer;
    };
    const json key = {{"source", {{"name", "klip.mp4"}, {"size", 3}, {"lastModified", 1'700'000'123'456}}}};
    // The file exists and the key fits it, but the page's description alone opens nothing: the
    // path must first be recorded on the shell's side.
    EXPECT_EQ(call(key).error_code(), ErrorCode::source_unknown);
    commands_.sources.record(path);
    auto answer = call(key);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(curl("'" + answer.value()["url"].get<std::string>() + "'"), "abc");
}

TEST(VideoFiles, ThePagesRuleByTypeOrEnding) {
    struct Case {
        const char* name;
        const char* type;
        bool video;
    };
    // Either a video type or a known ending is enough, so "a.bin" passes by its type and "ses.ogg"
    // by its ending despite an audio type. Case is ignored, and just the last ending counts:
    // "film.mp4.txt" is text. The dot is needed, so ".mp4" is a video and "mp4" is not.
    const std::vector<Case> cases = {
        {"a.bin", "video/quicktime", true},
        {"A.M2TS", "", true},
        {"x.3g2", "", true},
        {"clip.MKV", "", true},
        {".mp4", "", true},
        {"x.mp3", "audio/mpeg", false},
        {"mp4", "", false},
        {"belge.pdf", "application/pdf", false},
        {"film.mp4.txt", "text/plain", false},
        {"ses.ogg", "audio/ogg", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_video_file(c.name, c.type), c.video) << c.name << " " << c.type;
}

TEST(CommandLine, AVideoToOpenVersionHelpAndWhatIsRefused) {
    using A = CommandLine::Action;
    struct Case {
        std::vector<std::string> args;
        A action;
        std::optional<std::string> video;
        std::string problem;
    };
    // Relative names are joined to the given folder, and the first of several videos wins. After
    // "--" a leading dash is part of a name, and a lone "-" is a name too. Arguments are taken in
    // order: "-h" decides before "--version", and "-x" is refused before "--help" is reached, with
    // the video found so far kept.
    const std::vector<Case> cases = {
        {{}, A::run, std::nullopt, ""},
        {{"/v/film.mp4"}, A::run, "/v/film.mp4", ""},
        {{"film.mp4"}, A::run, "/home/k/film.mp4", ""},
        {{"a.mp4", "b.mp4"}, A::run, "/home/k/a.mp4", ""},
        {{"--", "-tire.mp4"}, A::run, "/home/k/-tire.mp4", ""},
        {{"-"}, A::run, "/home/k/-", ""},
        {{"--version"}, A::version, std::nullopt, ""},
        {{"--help"}, A::help, std::nullopt, ""},
        {{"-h", "--version"}, A::help, std::nullopt, ""},
        {{"--versiyon"}, A::usage_error, std::nullopt, "bilinmeyen seçenek: \"--versiyon\""},
        {{"film.mp4", "-x", "--help"}, A::usage_error, "/home/k/film.mp4", "bilinmeyen seçenek: \"-x\""},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_command_line(c.args, "/home/k");
        // front() on an empty vector is undefined, and the first case has no arguments.
        const std::string what = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(line.action, c.action) << what;
        EXPECT_EQ(line.video, c.video) << what;
        EXPECT_EQ(line.problem, c.problem) << what;
    }
    // Searching backwards from position 0 can match just at the start, so this asks whether the
    // text begins with that line.
    EXPECT_EQ(usage_text().rfind("Kullanım: kavrinvideo [VİDEO]\n", 0), 0u);
}

}  // namespace
}  // namespace kv::testing
