// The dubbing job against real children: /bin/sh, /usr/bin/python3 and small
// stand-in pipelines written by the tests, which honour the pipeline's
// contract (progress lines, then one result line).
#include "lib/dub/dub_job.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "dub_test_support.hpp"
#include "lib/dub/program_path.hpp"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

const std::string kFixedPath = "PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
const std::string kDone = result_line({{"outputs", json::array()}});

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class DubJobTest : public TempHomeTest {};

// Each mode with and without its options: the child sees exactly the promised
// command line and PATH, never the result line as progress, and the answer is
// what the result line says.
TEST_F(DubJobTest, PassesTheCommandLineAndAnswersFromTheResultLine) {
    struct Case {
        json extra;
        std::vector<std::string> tail;  // after "--model", "large-v3"
    };
    const std::vector<Case> cases = {
        {{{"voice", "female"}}, {}},
        {{{"voice", "male"}, {"burn", true}}, {"--burn"}},
        {{{"voice", "both"}, {"review", true}}, {"--stop-after-translation"}},
        {{{"voice", "altyazi"}, {"burn", true}, {"reuse", true}}, {"--burn", "--reuse-translation"}},
        {{{"voice", "female"}, {"reuse", true}, {"review", true}}, {"--reuse-translation", "--stop-after-translation"}},
        // Voices outside the four modes are the pipeline's to refuse.
        {{{"voice", "Both"}, {"review", false}, {"reuse", false}}, {}},
    };
    const std::string video = home_ + "/Film klasörü/talk.mov";
    const auto s = settings("# betik\n", {argument_echo()});
    for (const auto& c : cases) {
        json args = {{"video", video}, {"model", "large-v3"}, {"burn", false}};
        args.update(c.extra);
        const Run r = command(s, "dublaj", args);
        ASSERT_TRUE(r.result.ok()) << r.result.error();
        json expected = {{"ok", true}, {"outputs", {"/x/film.dublaj-female.mp4"}}, {"warnings", json::array()}};
        if (c.extra.value("review", false)) expected["segments"] = json::array();
        EXPECT_EQ(r.result.value(), expected) << c.extra.dump();
        std::vector<std::string> argv = {"-u",      script_path(), video, "--voice", c.extra["voice"],
                                         "--model", "large-v3"};
        argv.insert(argv.end(), c.tail.begin(), c.tail.end());
        argv.push_back(kFixedPath);
        EXPECT_EQ(r.lines, argv) << c.extra.dump();
    }
}

// A review's answer carries the cues exactly as the pipeline reports them,
// and the warnings of any run reach the page too.
TEST_F(DubJobTest, AReviewAnswersWithThePipelinesCuesAndWarningsPassOn) {
    const json segments = json::parse(R"([
        {"start": 500, "end": 2900, "text": "Hello and welcome.", "tr": "Hoş geldiniz."},
        {"start": 3400, "end": 5800, "text": "", "tr": "Görüşürüz <b>yakında</b>."}])");
    const json result = {{"outputs", {"/v/film.orijinal.srt", "/v/film.turkce.srt"}},
                         {"warnings", {"Altyazılar gömülemedi; ayrı iz olarak eklendi"}},
                         {"segments", segments}};
    const auto s = python("print('2/4 Çeviri…')\nprint(" + json(result_line(result)).dump() + ")\n");
    const json args = {{"video", home_ + "/film.mov"}, {"voice", "female"}, {"model", "small"}, {"burn", false}};

    json review = args;
    review["review"] = true;
    Run r = command(s, "dublaj", review);
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    EXPECT_EQ(
        r.result.value(),
        (json{{"ok", true}, {"outputs", result["outputs"]}, {"warnings", result["warnings"]}, {"segments", segments}}));
    EXPECT_EQ(r.lines, std::vector<std::string>{"2/4 Çeviri…"});

    // A voicing run answers without cues, whatever the line holds.
    r = command(s, "dublaj", args);
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    EXPECT_FALSE(r.result.value().contains("segments"));
    EXPECT_EQ(r.result.value()["warnings"], result["warnings"]);
}

// Exit status 0 is not enough: without a result line that says what was made,
// the run failed.
TEST_F(DubJobTest, ARunWithoutAUsableResultLineFails) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no result line", "echo Bitti."},
        {"not JSON", "echo '{\"result\": {\"outputs\": [}'"},
        {"result not an object", "echo '{\"result\": [\"/v/a.mp4\"]}'"},
        {"outputs missing", "echo '{\"result\": {\"warnings\": []}}'"},
        {"outputs not texts", "echo '{\"result\": {\"outputs\": [1]}}'"},
        {"warnings not texts", "echo '{\"result\": {\"outputs\": [], \"warnings\": \"x\"}}'"},
        {"a result line with a space first is progress", "echo ' {\"result\": {\"outputs\": []}}'"},
    };
    const json args = {{"video", home_ + "/v.mp4"}, {"voice", "male"}, {"model", "small"}, {"burn", false}};
    for (const auto& [what, script] : cases) {
        const Run r = command(shell(script), "dublaj", args);
        ASSERT_FALSE(r.result.ok()) << what;
        EXPECT_EQ(r.result.error(), kDubUnknownFailure) << what;
    }
    // Of several result lines the last one counts, and none is shown.
    const Run r = command(shell("echo '" + result_line({{"outputs", {"/a"}}}) + "'; echo ara; echo '" +
                                result_line({{"outputs", {"/b"}}}) + "'"),
                          "dublaj", args);
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    EXPECT_EQ(r.result.value()["outputs"], json({"/b"}));
    EXPECT_EQ(r.lines, std::vector<std::string>{"ara"});
}

// The reviewed texts reach the pipeline as a JSON file in a private folder of
// the job's own, never beside the video, and the folder is gone once the run
// has ended, whether it went well or not.
TEST_F(DubJobTest, EditedTextsGoThroughAPrivateFileThatLeavesWithTheRun) {
    const std::string script = R"(import json, os, stat, sys
args = sys.argv[1:]
path = args[args.index("--texts") + 1]
folder = os.path.dirname(path)
print(" ".join(a for a in args if a != path))
print(folder)
print(oct(stat.S_IMODE(os.stat(folder).st_mode)), oct(stat.S_IMODE(os.stat(path).st_mode)))
print(json.dumps(json.load(open(path, encoding="utf-8")), ensure_ascii=False))
if os.environ.get("KV_FAIL"):
    sys.stderr.write("HATA: metin sayısı tutmuyor\n")
    sys.exit(1)
print(json.dumps({"result": {"outputs": [], "warnings": []}}))
)";
    const std::vector<std::string> texts = {"Düzeltilmiş\nçeviri", "", "\"tırnak\" ve \\ ters bölü", "🎬"};
    const std::string video = home_ + "/Filmler/konuşma.mov";
    const json args = {{"video", video}, {"voice", "male"}, {"model", "small"},
                       {"burn", true},   {"reuse", true},   {"texts", texts}};
    for (const bool fail : {false, true}) {
        keep("KV_FAIL", fail ? std::optional<std::string>("1") : std::nullopt);
        const Run r = command(python(script), "dublaj", args);
        ASSERT_EQ(r.result.ok(), !fail) << (r.result.ok() ? "" : r.result.error());
        if (fail) {
            EXPECT_EQ(r.result.error(), "HATA: metin sayısı tutmuyor\n");
        }
        ASSERT_EQ(r.lines.size(), 4u);
        // Edited texts stand for the reused translation: --texts alone says so.
        EXPECT_EQ(r.lines[0], video + " --voice male --model small --burn --texts");
        const fs::path folder(r.lines[1]);
        EXPECT_EQ(folder.parent_path(), fs::path(temp_root_));
        EXPECT_EQ(r.lines[2], "0o700 0o600");
        EXPECT_EQ(json::parse(r.lines[3]), json(texts));
        EXPECT_FALSE(fs::exists(folder)) << "the private folder is removed after the run";
    }
    EXPECT_TRUE(fs::is_empty(temp_root_));
    EXPECT_FALSE(fs::exists(home_ + "/Filmler")) << "nothing is written beside the video";
}

// `ceviri` asks the pipeline, which answers without doing any work; nothing
// it prints reaches a dubbing run's log.
TEST_F(DubJobTest, TheTranslationQuestionIsThePipelinesToAnswer) {
    const std::string video = home_ + "/Filmler/konuşma.final.mov";
    const std::string srt = home_ + "/Filmler/konuşma.final.turkce.srt";
    struct Case {
        std::string script;
        bool ok;
        json answer;
    };
    const std::vector<Case> cases = {
        {"echo \"$@\" >&2; echo '" + result_line({{"srt", srt}}) + "'", true, {{"srt", srt}}},
        {"echo '" + result_line({{"srt", nullptr}}) + "'", true, {{"srt", nullptr}}},
        {"echo 'bir satır'; echo '" + result_line({{"srt", 5}}) + "'", false, kDubUnknownFailure},
        {"echo '" + result_line(json::object()) + "'", false, kDubUnknownFailure},
        {"echo 'HATA: Türkçe altyazı okunamadı' >&2; exit 1", false, "HATA: Türkçe altyazı okunamadı\n"},
    };
    for (const auto& c : cases) {
        const Run r = command(shell(c.script), "ceviri", {{"video", video}});
        ASSERT_EQ(r.result.ok(), c.ok) << c.script;
        if (c.ok)
            EXPECT_EQ(r.result.value(), c.answer);
        else
            EXPECT_EQ(r.result.error(), c.answer.get<std::string>());
        EXPECT_TRUE(r.lines.empty()) << c.script;
    }
    const Run echo = command(settings("x", {argument_echo()}), "ceviri", {{"video", video}});
    EXPECT_EQ(echo.lines, std::vector<std::string>{});
    // The command line, as the stand-in told it on standard error.
    const Run told = command(shell("echo \"$@\" >&2; exit 1"), "ceviri", {{"video", video}});
    EXPECT_EQ(told.result.error(), video + " --existing-translation\n");
}

TEST_F(DubJobTest, WritesThePipelineIntoTheDataFolderByteForByteOnEveryRun) {
    const std::string script = std::string("PK\x03\x04\0\xFF binary zip head\r\nprint('ğüşİöç')\n", 40);
    const auto s = settings(script, {argument_echo()});
    struct Case {
        std::optional<std::string> xdg_data_home;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {std::nullopt, data_folder()},
        {"", data_folder()},
        {"relative/data", data_folder()},  // not absolute: ignored, as the XDG rules say
        {root_ + "/veri", root_ + "/veri/kavrinvideo"},
    };
    for (const auto& c : cases) {
        keep("XDG_DATA_HOME", c.xdg_data_home);
        fs::create_directories(c.folder);
        write_file(c.folder + "/dub.pyz", repeat("older and longer script\n", 1000));
        const Run r = run(s);
        ASSERT_TRUE(r.result.ok()) << r.result.error();
        ASSERT_GE(r.lines.size(), 2u);
        EXPECT_EQ(r.lines[1], c.folder + "/dub.pyz");
        EXPECT_EQ(read_file(c.folder + "/dub.pyz"), script);
        // Nothing but the script is left in the folder.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(c.folder)) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"dub.pyz"});
        fs::remove_all(c.folder);
    }
    EXPECT_FALSE(fs::exists(home_ + "/Library")) << "nothing goes where macOS keeps such files";
}

TEST_F(DubJobTest, HomeAndDataFolderProblems) {
    const auto s = settings("x", {argument_echo()});

    keep("HOME", std::nullopt);
    Run r = run(s);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), "environment variable not found");

    const std::string bad_home = root_ + "/ev\xFF\"x";
    keep("HOME", bad_home);
    r = run(s);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), "environment variable was not valid unicode: \"" + root_ + "/ev\\xFF\\\"x\"");
    EXPECT_FALSE(fs::exists(bad_home));

    // .local is a file, so the data folder cannot be made.
    const std::string blocked = root_ + "/blocked";
    fs::create_directories(blocked);
    write_file(blocked + "/.local", "");
    keep("HOME", blocked);
    r = run(s);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), "klasör oluşturulamadı: Not a directory (os error 20)");

    // dub.pyz is a folder, so the script cannot be written.
    keep("HOME", home_);
    fs::create_directories(script_path());
    r = run(s);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), "betik yazılamadı: Is a directory (os error 21)");
    EXPECT_TRUE(r.lines.empty());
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
        {"usage", "printf 'usage: dub.pyz video\\n  bad choice  \\n' >&2; exit 2",
         "usage: dub.pyz video\n  bad choice  \n"},
        {"killed, silent", "kill -KILL $$", std::string(kDubUnknownFailure)},
        {"killed, with words", "printf 'son söz\\n' >&2; kill -TERM $$", "son söz\n"},
        {"nonzero, silent", "exit 3", std::string(kDubUnknownFailure)},
        // A result line does not make a failed run a success.
        {"nonzero after a result line", "echo '" + kDone + "'; echo 'HATA: geç' >&2; exit 1", "HATA: geç\n"},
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
    const Run r = run(shell("printf '   ⚠ uyarı\\n' >&2; echo Bitti.; echo '" + kDone + "'"));
    ASSERT_TRUE(r.result.ok()) << r.result.error();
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
        "printf 'son\\n'\n"
        "printf '%s' '" +
        kDone + "'\n";
    const Run r = run(shell(script));
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    EXPECT_EQ(r.lines, (std::vector<std::string>{"bir", "", "iki", "", "üç\rdört", std::string(20000, 'z'), "son"}));
}

// A result line of many megabytes (a review of a long film) arrives whole.
TEST_F(DubJobTest, AHugeResultLineArrivesWhole) {
    const std::string script = R"(import json
segments = [{"start": i * 1000, "end": i * 1000 + 900, "text": "x" * 40, "tr": "ş" * 40} for i in range(100000)]
print(json.dumps({"result": {"outputs": [], "segments": segments}}, ensure_ascii=False))
)";
    const Run r = command(
        python(script), "dublaj",
        {{"video", home_ + "/uzun.mp4"}, {"voice", "female"}, {"model", "small"}, {"burn", false}, {"review", true}});
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    const json& segments = r.result.value()["segments"];
    ASSERT_EQ(segments.size(), 100000u);
    EXPECT_EQ(segments.back()["start"], 99999000);
    EXPECT_EQ(segments.back()["tr"], repeat("ş", 40));
    EXPECT_TRUE(r.lines.empty());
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
    const Run ok_run =
        run(shell("printf '\\300\\n'; i=0; while [ $i -lt 50 ]; do echo satır$i; i=$((i+1)); done; "
                  "echo '" +
                  kDone + "'"));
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
    const Run first =
        run(settings("echo sh-ran; echo '" + kDone + "'", {root_ + "/yok/python3", "/bin/sh", "/usr/bin/python3"}));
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
        const Run r = run(s, {c.video});
        ASSERT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.error(), c.error);
        EXPECT_TRUE(r.lines.empty());
    }
}

// A stopped run ends with the pipeline's own last words on standard error,
// and a run stopped before it said any with a text of ours; either way the
// answer carries the code `stopped`.
TEST_F(DubJobTest, AStoppedRunEndsWithThePipelinesOwnWords) {
    const std::string started = root_ + "/started";
    const std::string script = R"(import signal, sys, time
def stop(*_):
    sys.stderr.write("   ⚠ uyarı\nHATA: Durduruldu.\n")
    sys.exit(1)
signal.signal(signal.SIGTERM, stop)
print("3-4/4 Seslendirme + dublaj (female)…")
open()" + json(started).dump() +
                               R"(, "w").close()
while True:
    time.sleep(1)
)";
    struct Case {
        const char* what;
        std::string script;
        std::string error;
        std::chrono::milliseconds grace;
    };
    const std::vector<Case> cases = {
        {"its own words", script, "   ⚠ uyarı\nHATA: Durduruldu.\n", kDubStopGrace},
        // Deaf to SIGTERM: killed once its grace is over, without a word.
        {"none",
         "import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\nopen(" + json(started).dump() +
             ", 'w').close()\nwhile True:\n    time.sleep(1)\n",
         std::string(kDubStopped), std::chrono::milliseconds(300)},
    };
    for (const auto& c : cases) {
        fs::remove(started);
        StopSignal stop;
        auto s = python(c.script);
        s.stop_grace = c.grace;
        std::thread stopper([&] {
            for (int i = 0; i < 2000 && !fs::exists(started); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop.raise();
        });
        const Run r = run(s, {home_ + "/v.mp4"}, &stop);
        stopper.join();
        ASSERT_FALSE(r.result.ok()) << c.what;
        EXPECT_EQ(r.result.error_code(), ErrorCode::stopped) << c.what;
        EXPECT_EQ(r.result.error(), c.error) << c.what;
    }

    // Stopped before the pipeline could start.
    fs::remove(started);
    StopSignal early;
    early.raise();
    const Run r = run(python(script), {home_ + "/v.mp4"}, &early);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error_code(), ErrorCode::stopped);
    EXPECT_EQ(r.result.error(), kDubStopped);
    EXPECT_FALSE(fs::exists(started));
}

// The pipeline finds the application's own programs first (the whisper-cli
// built with it), then the user's, then the usual places.
TEST(DubProgramPath, OwnFolderThenTheUsersThenTheFixedList) {
    TempDir temp("kv-program-path");
    const std::string root = temp.path();
    const std::string fixed = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
    // An installed layout: <prefix>/bin/kavrinvideo beside <prefix>/lib/kavrinvideo.
    fs::create_directories(root + "/usr/bin");
    fs::create_directories(root + "/usr/lib/kavrinvideo");
    // A build tree: build/kavrinvideo with build/lib/kavrinvideo.
    fs::create_directories(root + "/build/lib/kavrinvideo");
    struct Case {
        const char* what;
        std::string executable;
        std::map<std::string, std::string> env;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"installed",
         root + "/usr/bin/kavrinvideo",
         {{"HOME", "/home/ayşe"}},
         root + "/usr/lib/kavrinvideo:/home/ayşe/.local/bin:" + fixed},
        {"build tree",
         root + "/build/kavrinvideo",
         {{"HOME", "/home/ayşe"}},
         root + "/build/lib/kavrinvideo:/home/ayşe/.local/bin:" + fixed},
        {"neither folder there",
         root + "/elsewhere/kavrinvideo",
         {{"HOME", "/home/ayşe"}},
         "/home/ayşe/.local/bin:" + fixed},
        {"the test's own folder replaces both",
         root + "/usr/bin/kavrinvideo",
         {{"HOME", "/home/ayşe"}, {"KAVRINVIDEO_PROGRAM_DIR", "/deneme/bin"}},
         "/deneme/bin:/home/ayşe/.local/bin:" + fixed},
        {"set but empty: no own folder", root + "/usr/bin/kavrinvideo", {{"KAVRINVIDEO_PROGRAM_DIR", ""}}, fixed},
        {"no usable HOME", "", {{"HOME", "ev"}}, fixed},
        {"a ':' cannot stand in a PATH",
         root + "/build/kavrinvideo",
         {{"HOME", "/home/a:b"}},
         root + "/build/lib/kavrinvideo:" + fixed},
    };
    for (const auto& c : cases) {
        const GetEnvFn env = [&](const std::string& name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional(it->second);
        };
        EXPECT_EQ(dubbing_program_path(c.executable, env), c.path) << c.what;
    }
}

TEST(DubProduction, FixedValues) {
    const DubJobSettings s = production_dub_settings();
    EXPECT_FALSE(s.script.empty());
    EXPECT_EQ(s.interpreters, (std::vector<std::string>{"/opt/homebrew/bin/python3", "/usr/local/bin/python3",
                                                        "/usr/bin/python3", "python3"}));
    EXPECT_TRUE(s.path_value.ends_with(":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin")) << s.path_value;
    EXPECT_TRUE(s.temp_root.starts_with("/")) << s.temp_root;
    // The tests run from the build tree, where the program folder is build/lib/kavrinvideo.
    EXPECT_EQ(running_executable(), fs::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace kv::testing
