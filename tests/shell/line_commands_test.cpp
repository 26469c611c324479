// The review's per-line commands: what reaches the pipeline (the request in a
// private file, removed after the run), what comes back to the page (only
// the part of the result the command answers with), and what is refused.
#include "lib/dub/line_commands.hpp"

#include <filesystem>

#include "dub_test_support.hpp"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

// A pipeline that answers with `answer`, in which ARGS stands for its
// command line and REQUEST for the content of the file given last.
std::string answering(const std::string& answer) {
    // The `for` loop walks the script's own arguments, so `$last` ends as the request file's path.
    // `$0.args` lands next to the script, where `args_seen` looks for it. REQUEST must be read
    // here, while the file still exists. The answer is pasted inside double quotes, so its JSON
    // quotes have to arrive escaped as \", while those inside the expanded `$REQUEST` need no
    // escaping.
    return "for a; do last=$a; done\n"
           "printf '%s\\n' \"$*\" > \"$0.args\"\n"
           "REQUEST=$(cat \"$last\")\n"
           "ARGS=\"$*\"\n"
           "printf '%s\\n' \"" +
           answer + "\"\n";
}

// Gives each test a film under the home folder. One byte is enough content, because the script
// that plays the pipeline reads only its last argument, never the video.
class LineCommandsTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        fs::create_directories(home_ + "/Filmler");
        video_ = home_ + "/Filmler/film.mp4";
        write_file(video_, "x");
    }
    // The video and voice travel on the command line; only `index` and `texts` go into the request
    // file. The "ç" makes the round trip cover a letter outside ASCII.
    json line(int index) const {
        return {{"video", video_}, {"voice", "female"}, {"index", index}, {"texts", {"a", "ç"}}};
    }
    std::string args_seen() const { return read_file(data_folder() + "/dub.pyz.args"); }
    std::string video_;
};

TEST_F(LineCommandsTest, EachCommandHandsItsRequestOverInAPrivateFileAndAnswersItsPart) {
    struct Case {
        std::string command;
        json args;
        std::string answer;  // the pipeline's result line, with ARGS and REQUEST filled in by it
        // What the command line must start with, up to the space before the request file's path.
        std::string options;
        json expected;
    };
    // Sent as `lines` and expected back unchanged: the script puts `$REQUEST` straight after
    // "lines", so the request file must hold the bare array, not an object around it.
    const json lines = json::array({{{"index", 1}, {"source", "Long."}, {"tr", "Uzun."}, {"target_chars", 3}}});
    // The second answer also carries a `clip` path, which the expected value lacks: a file path
    // from the result must not come through to the page.
    const std::vector<Case> cases = {
        {"dublaj-olc",
         line(1),
         R"({\"result\": {\"line\": {\"speed\": 1.5, \"request\": $REQUEST}}})",
         video_ + " --voice female --measure-line",
         {{"speed", 1.5}, {"request", {{"index", 1}, {"texts", {"a", "ç"}}}}}},
        {"dublaj-dinle",
         line(0),
         R"({\"result\": {\"clip\": \"/x.mp3\", \"type\": \"audio/mpeg\", \"audio\": \"QUJD\"}})",
         video_ + " --voice female --play-line",
         {{"type", "audio/mpeg"}, {"audio", "QUJD"}}},
        {"dublaj-kisalt",
         {{"lines", lines}},
         R"({\"result\": {\"lines\": $REQUEST}})",
         "--shorten",
         {{"lines", lines}}},
    };
    for (const Case& c : cases) {
        const Run run = command(shell(answering(c.answer)), c.command, c.args);
        ASSERT_TRUE(run.result.ok()) << c.command << ": " << run.result.error();
        EXPECT_EQ(run.result.value(), c.expected) << c.command;
        EXPECT_TRUE(run.lines.empty());
        const std::string seen = args_seen();
        ASSERT_TRUE(seen.starts_with(c.options + " " + temp_root_ + "/kavrinvideo-")) << seen;
        // `seen` is the options, a space, the path and printf's newline, hence the 2 taken off.
        // With "--shorten" (9) and a path of 20, `seen` has 31 characters: start at 10, take 31 -
        // 9 - 2 = 20. The assertion above must come first, as it rules out a shorter text and a
        // wrapped length.
        const std::string request = seen.substr(c.options.size() + 1, seen.size() - c.options.size() - 2);
        EXPECT_FALSE(fs::exists(request)) << "the request file goes with its run";
    }
    // Catches anything else a run might leave in the temporary folder, beyond the request files
    // checked one by one.
    EXPECT_TRUE(fs::is_empty(temp_root_));
}

TEST_F(LineCommandsTest, AResultWithoutItsPartIsTheUnknownFailure) {
    // These requests are all well formed, so the script does run and the failure comes from its
    // answer.
    const std::vector<std::pair<std::string, json>> cases = {
        {"dublaj-olc", line(0)},
        {"dublaj-dinle", line(0)},
        {"dublaj-kisalt", {{"lines", {{{"index", 0}, {"source", ""}, {"tr", "a"}, {"target_chars", 1}}}}}},
    };
    for (const auto& [name, args] : cases) {
        const Run run = command(shell(answering(R"({\"result\": {\"outputs\": []}})")), name, args);
        ASSERT_FALSE(run.result.ok()) << name;
        EXPECT_EQ(run.result.error(), kDubUnknownFailure) << name;
    }
    // The pipeline's own refusal reaches the page as it is.
    const Run refused =
        command(shell("echo 'HATA: Kısaltma yanıtında 2. satır boş.' >&2; exit 1"), "dublaj-kisalt", cases[2].second);
    ASSERT_FALSE(refused.result.ok());
    // The newline is the one `echo` adds: the error text is passed on untrimmed.
    EXPECT_EQ(refused.result.error(), "HATA: Kısaltma yanıtında 2. satır boş.\n");
}

TEST_F(LineCommandsTest, RequestsOutOfShapeOrOutOfScopeAreRefusedBeforeAnythingRuns) {
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // Valid at its lowest values, with an empty source allowed. The case that pairs it with "x" is
    // refused at `lines[1]`, which shows that this one passed.
    const json ok_line = {{"index", 0}, {"source", ""}, {"tr", "a"}, {"target_chars", 1}};
    const std::vector<Case> cases = {
        {"dublaj-olc",
         [&] {
             json a = line(0);
             a["index"] = -1;
             return a;
         }(),
         "dublaj-olc komutu: `index` argümanı en az 0 olmalı"},
        {"dublaj-dinle",
         [&] {
             json a = line(0);
             a["texts"] = {1};
             return a;
         }(),
         "dublaj-dinle komutu: `texts[0]` argümanı metin olmalı"},
        {"dublaj-kisalt",
         {{"lines", json::array()}},
         "dublaj-kisalt komutu: `lines` argümanı en az bir {index, source, tr, target_chars} nesnesinden oluşan bir "
         "dizi olmalı"},
        {"dublaj-kisalt",
         {{"lines", {ok_line, "x"}}},
         "dublaj-kisalt komutu: `lines[1]` argümanı {index, source, tr, target_chars} nesnesi olmalı"},
        {"dublaj-kisalt",
         {{"lines", {[&] {
               json l = ok_line;
               l["target_chars"] = 0;
               return l;
           }()}}},
         "dublaj-kisalt komutu: `lines[0].target_chars` argümanı en az 1 olmalı"},
    };
    // The script's only act is to create this file, so its absence at the end proves that no case
    // got as far as running.
    const std::string mark = root_ + "/ran";
    for (const Case& c : cases) {
        const Run run = command(shell("touch '" + mark + "'"), c.command, c.args);
        ASSERT_FALSE(run.result.ok()) << c.command;
        EXPECT_EQ(run.result.error(), c.error);
    }
    // Only these two take a video; `dublaj-kisalt` sends just its lines. The request is otherwise
    // well formed, so the refusal is about where the file lies, and the error code tells it from
    // the shape errors above.
    for (const std::string name : {"dublaj-olc", "dublaj-dinle"}) {
        json args = line(0);
        args["video"] = "/etc/passwd";
        const Run run = command(shell("touch '" + mark + "'"), name, args);
        ASSERT_FALSE(run.result.ok());
        EXPECT_EQ(run.result.error_code(), ErrorCode::not_allowed);
    }
    EXPECT_FALSE(fs::exists(mark));
}

}  // namespace
}  // namespace kv::testing
