// The dubbing job runner against real children: /bin/sh, /usr/bin/python3 and
// small stand-in interpreters written by the tests.
#include "lib/dub/dub_job.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "dub_test_support.hpp"

namespace kv::testing {
namespace {

const std::string kFixedPath = "PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(DubOutputs, FollowTheVideoStemAndTheVoice) {
    struct Case {
        std::string video, voice;
        std::vector<std::string> outputs;
    };
    const std::vector<Case> cases = {
        {"/Users/a/Movies/talk.mov",
         "both",
         {"/Users/a/Movies/talk.orijinal.srt", "/Users/a/Movies/talk.turkce.srt",
          "/Users/a/Movies/talk.dublaj-female.mp4", "/Users/a/Movies/talk.dublaj-male.mp4"}},
        {"/tmp/a.b.mp4", "female", {"/tmp/a.b.orijinal.srt", "/tmp/a.b.turkce.srt", "/tmp/a.b.dublaj-female.mp4"}},
        {"/tmp/clip", "altyazi", {"/tmp/clip.orijinal.srt", "/tmp/clip.turkce.srt", "/tmp/clip.altyazili.mp4"}},
        {"/tmp/.clip", "male", {"/tmp/.clip.orijinal.srt", "/tmp/.clip.turkce.srt", "/tmp/.clip.dublaj-male.mp4"}},
        // A dot in a folder name is not an extension.
        {"/tmp/v1.2/clip",
         "male",
         {"/tmp/v1.2/clip.orijinal.srt", "/tmp/v1.2/clip.turkce.srt", "/tmp/v1.2/clip.dublaj-male.mp4"}},
        // Voices outside the four modes are passed on as they are.
        {"film.mkv", "Both", {"film.orijinal.srt", "film.turkce.srt", "film.dublaj-Both.mp4"}},
    };
    for (const auto& c : cases) EXPECT_EQ(dub_outputs(c.video, c.voice), c.outputs) << c.video << " " << c.voice;
}

class DubJobTest : public TempHomeTest {};

// Each mode with and without --burn: the child sees exactly the promised
// argument list and PATH, and success answers with the derived outputs.
TEST_F(DubJobTest, PassesTheArgumentsAndAnswersWithTheOutputs) {
    struct Case {
        std::string voice;
        bool burn;
        std::vector<std::string> outputs;
    };
    const std::string dir = "/tmp/Film klasörü";
    const std::vector<Case> cases = {
        {"female", false, {dir + "/talk.orijinal.srt", dir + "/talk.turkce.srt", dir + "/talk.dublaj-female.mp4"}},
        {"male", true, {dir + "/talk.orijinal.srt", dir + "/talk.turkce.srt", dir + "/talk.dublaj-male.mp4"}},
        {"both",
         false,
         {dir + "/talk.orijinal.srt", dir + "/talk.turkce.srt", dir + "/talk.dublaj-female.mp4",
          dir + "/talk.dublaj-male.mp4"}},
        {"altyazi", true, {dir + "/talk.orijinal.srt", dir + "/talk.turkce.srt", dir + "/talk.altyazili.mp4"}},
    };
    const auto s = settings("# betik\n", {argument_echo()});
    for (const auto& c : cases) {
        const Run r = run(s, dir + "/talk.mov", c.voice, "large-v3", c.burn);
        ASSERT_TRUE(r.result.ok()) << r.result.error();
        EXPECT_EQ(r.result.value().dump(), json({{"ok", true}, {"outputs", c.outputs}}).dump());
        std::vector<std::string> argv = {"-u",    script_path(), dir + "/talk.mov", "--voice",
                                         c.voice, "--model",     "large-v3"};
        if (c.burn) argv.push_back("--burn");
        argv.push_back(kFixedPath);
        EXPECT_EQ(r.lines, argv) << c.voice;
    }
}

TEST_F(DubJobTest, WritesTheScriptByteForByteOnEveryRun) {
    std::filesystem::create_directories(support_folder());
    write_file(script_path(), repeat("older and longer script\n", 1000));
    const std::string script = std::string("# -*- coding: utf-8 -*-\r\nprint('ğüşİöç')\n\0\xFF tail", 40);
    const auto s = settings(script, {argument_echo()});

    ASSERT_TRUE(run(s).result.ok());
    EXPECT_EQ(read_file(script_path()), script);
    // Nothing but the script is left in the folder.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(support_folder())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"dub.py"});
}

TEST_F(DubJobTest, CreatesTheSupportFolderWithItsParents) {
    const auto s = settings("x", {argument_echo()});
    ASSERT_TRUE(run(s).result.ok());
    struct stat st;
    ASSERT_EQ(stat(support_folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(read_file(script_path()), "x");
}

TEST_F(DubJobTest, FailedRunsAnswerWithTheTailOfStandardError) {
    struct Case {
        const char* what;
        std::string script;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"die", "printf 'ilk satır\\n'; printf 'HATA: Video yok: /x/y.mp4\\n' >&2; exit 1",
         "HATA: Video yok: /x/y.mp4\n"},
        {"usage", "printf 'usage: dub.py video\\n  bad choice  \\n' >&2; exit 2",
         "usage: dub.py video\n  bad choice  \n"},
        {"killed, silent", "kill -KILL $$", std::string(kDubUnknownFailure)},
        {"killed, with words", "printf 'son söz\\n' >&2; kill -TERM $$", "son söz\n"},
        {"nonzero, silent", "exit 3", std::string(kDubUnknownFailure)},
        // Text earlier on, but only white space in the last 600 characters.
        {"blank tail", "printf 'eski hata\\n' >&2; printf '%600s\\n' '' >&2; exit 1", std::string(kDubUnknownFailure)},
    };
    for (const auto& c : cases) {
        const Run r = run(shell(c.script));
        ASSERT_FALSE(r.result.ok()) << c.what;
        EXPECT_EQ(r.result.error(), c.error) << c.what;
    }
}

TEST_F(DubJobTest, StandardErrorIsIgnoredWhenTheRunSucceeds) {
    const Run r = run(shell("printf '   ⚠ uyarı\\n' >&2; echo Bitti."), "/tmp/x.mp4", "male");
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(r.lines, std::vector<std::string>{"Bitti."});
}

TEST_F(DubJobTest, KeepsOnlyTheLastSixHundredCharacters) {
    struct Case {
        std::string stderr_text, tail;
    };
    const std::vector<Case> cases = {
        // Two-byte letters: a cut by bytes would split one.
        {repeat("eski satır\n", 100) + "son: " + repeat("ğ", 700) + "\n", repeat("ğ", 599) + "\n"},
        // The cut falls inside a line.
        {repeat("x", 1000) + "\nHATA: " + repeat("ş", 10), repeat("x", 583) + "\nHATA: " + repeat("ş", 10)},
        {"kısa\n", "kısa\n"},
    };
    for (const auto& c : cases) {
        const std::string script = "import sys\nsys.stderr.write(" + json(c.stderr_text).dump() + ")\nsys.exit(1)\n";
        const Run r = run(python(script));
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error(), c.tail);
    }
}

TEST_F(DubJobTest, LineEndingsBlankAndLongLines) {
    const std::string script =
        "printf 'bir\\r\\n\\r\\niki\\n\\nüç\\rdört\\n'\n"
        "printf '%20000s\\n' '' | tr ' ' z\n"
        "printf 'son'\n";
    const Run r = run(shell(script));
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    EXPECT_EQ(r.lines, (std::vector<std::string>{"bir", "", "iki", "", "üç\rdört", std::string(20000, 'z'), "son"}));
}

// Bytes that are not UTF-8 must neither stop the reading (closing the pipe
// would break the running pipeline) nor be lost from the error.
TEST_F(DubJobTest, InvalidUtf8OnEitherPipeIsReplacedNotFatal) {
    const std::string r = "\xEF\xBF\xBD";
    const std::string script =
        "printf 'a\\377b\\n'\n"
        "printf 'sonra\\n'\n"
        "printf 'HATA: \\377\\376 bozuk \\342\\202\\n' >&2\n"
        "exit 1\n";
    const Run run_result = run(shell(script));
    EXPECT_EQ(run_result.lines, (std::vector<std::string>{"a" + r + "b", "sonra"}));
    ASSERT_FALSE(run_result.result.ok());
    EXPECT_EQ(run_result.result.error(), "HATA: " + r + r + " bozuk " + r + "\n");

    // A bad line in the middle of the output: the rest still arrives and the
    // run still succeeds.
    const Run ok_run = run(shell("printf '\\300\\n'; i=0; while [ $i -lt 50 ]; do echo satır$i; i=$((i+1)); done"));
    ASSERT_TRUE(ok_run.result.ok()) << ok_run.result.error();
    ASSERT_EQ(ok_run.lines.size(), 51u);
    EXPECT_EQ(ok_run.lines.front(), r);
    EXPECT_EQ(ok_run.lines.back(), "satır49");
}

// Ten megabytes on each pipe at once: a runner that read only one of them
// would stall the child once the other pipe filled.
TEST_F(DubJobTest, DrainsBothPipesAtOnce) {
    const std::string script = R"(import sys
out_pad = "y" * 99
err_pad = "e" * 91
for block in range(1000):
    sys.stdout.write("".join("%06d %s\n" % (block * 100 + i, out_pad) for i in range(100)))
    sys.stderr.write("".join("e%06d %s\n" % (block * 100 + i, err_pad) for i in range(100)))
sys.exit(1)
)";
    const Run r = run(python(script));
    ASSERT_EQ(r.lines.size(), 100000u);
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%06zu ", i);
        ASSERT_EQ(r.lines[i], expected + std::string(99, 'y')) << "line " << i;
    }
    std::string tail;
    for (int i = 99994; i < 100000; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "e%06d ", i);
        tail += head + std::string(91, 'e') + "\n";
    }
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), tail);
}

TEST_F(DubJobTest, ChoosesTheFirstInterpreterThatExists) {
    // Existence decides, not whether it runs: /bin/sh is taken before python.
    const Run first = run(settings("echo sh-ran", {root_ + "/yok/python3", "/bin/sh", "/usr/bin/python3"}));
    ASSERT_TRUE(first.result.ok()) << first.result.error();
    EXPECT_EQ(first.lines, std::vector<std::string>{"sh-ran"});

    // A bare name is looked up through the child's PATH, not ours.
    argument_echo("kv-stand-in-python");
    auto s = settings("x", {root_ + "/yok/python3", "kv-stand-in-python"});
    s.path_value = bin_;
    const Run bare = run(s);
    ASSERT_TRUE(bare.result.ok()) << bare.result.error();
    ASSERT_FALSE(bare.lines.empty());
    EXPECT_EQ(bare.lines.front(), "-u");
    EXPECT_EQ(bare.lines.back(), "PATH=" + bin_);
}

TEST_F(DubJobTest, InterpreterThatCannotStart) {
    write_file(bin_ + "/not-runnable", "#!/bin/sh\n", 0644);
    struct Case {
        std::vector<std::string> interpreters;
        std::string video;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{root_ + "/yok/python3", "python3"},
         "/tmp/v.mp4",
         "python başlatılamadı: No such file or directory (os error 2)"},
        {{bin_ + "/not-runnable"}, "/tmp/v.mp4", "python başlatılamadı: Permission denied (os error 13)"},
        // A NUL would cut the path short and run on another file.
        {{"/bin/sh"}, std::string("/tmp/v.mp4\0.txt", 15), "python başlatılamadı: Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        auto s = settings("x", c.interpreters);
        s.path_value = root_ + "/empty-bin";
        const Run r = run(s, c.video);
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error(), c.error);
        EXPECT_TRUE(r.lines.empty());
    }
}

TEST_F(DubJobTest, HomeAndSupportFolderProblems) {
    const auto s = settings("x", {argument_echo()});

    unsetenv("HOME");
    Run r = run(s);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), "environment variable not found");

    const std::string bad_home = root_ + "/ev\xFF\"x";
    setenv("HOME", bad_home.c_str(), 1);
    r = run(s);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), "environment variable was not valid unicode: \"" + root_ + "/ev\\xFF\\\"x\"");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/ev\xFF\"x"));

    // Library is a file, so the support folder cannot be made.
    const std::string blocked = root_ + "/blocked";
    std::filesystem::create_directories(blocked);
    write_file(blocked + "/Library", "");
    setenv("HOME", blocked.c_str(), 1);
    r = run(s);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), "klasör oluşturulamadı: Not a directory (os error 20)");

    // dub.py is a folder, so the script cannot be written.
    setenv("HOME", home_.c_str(), 1);
    std::filesystem::create_directories(script_path());
    r = run(s);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), "betik yazılamadı: Is a directory (os error 21)");
    EXPECT_TRUE(r.lines.empty());
}

TEST(DubProduction, FixedValues) {
    const DubJobSettings s = production_dub_settings();
    EXPECT_EQ(s.script, read_file(KV_SOURCE_DIR "/pipeline/dub.py"));
    EXPECT_EQ(s.interpreters, (std::vector<std::string>{"/opt/homebrew/bin/python3", "/usr/local/bin/python3",
                                                        "/usr/bin/python3", "python3"}));
    EXPECT_EQ(s.path_value, "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
}

}  // namespace
}  // namespace kv::testing
