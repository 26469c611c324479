// Reviewing a dubbing run's translation: the subtitle files read and written
// the pipeline's way, the new `dublaj` arguments, a stopped run, and `ceviri`.
#include "lib/dub/dub_review.hpp"

#include <filesystem>

#include "command_support.hpp"
#include "dub_test_support.hpp"
#include "lib/dub/dub_command.hpp"
#include "lib/dub/srt_file.hpp"

namespace kv::testing {
namespace {

const std::string kSource =
    "1\n00:00:00,500 --> 00:00:02,900\nHello and welcome.\n\n"
    "2\n00:00:03,400 --> 00:00:05,800\nSee you <b>soon</b>.\n";
// Has the same two timings as kSource, because review pairs cues by timing. The markup and the
// single newline at the end matter too: the round trip in the first test compares this text byte
// for byte.
const std::string kTurkish =
    "1\n00:00:00,500 --> 00:00:02,900\nHoş geldiniz.\n\n"
    "2\n00:00:03,400 --> 00:00:05,800\nGörüşürüz <b>yakında</b>.\n";

// Feeds whole subtitle texts to parse_srt and compares start, end and text of each cue, then
// checks the way back through build_srt and srt_time.
TEST(SrtFile, ReadsWhatThePipelineReads) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> cues;
    };
    // Lines of a cue are joined with one space and only the ends are trimmed, so " iki " and
    // "satır" give two spaces in the middle. The digits after the comma count as plain
    // milliseconds: "01:02:04,5" is 3724005, not 3724500. A timing without text still yields an
    // empty cue, while a block whose timing has a dot instead of a comma is dropped.
    const std::vector<Case> cases = {
        {"written form", kTurkish, {{500, 2900, "Hoş geldiniz."}, {3400, 5800, "Görüşürüz <b>yakında</b>."}}},
        {"CR LF, several blank lines, byte order mark, no numbers, lines joined",
         "\xEF\xBB\xBF"
         "00:00:01,000 --> 00:00:02,000\r\n iki \r\nsatır\r\n\r\n \r\n\r\n"
         "10\r\n01:02:03,045 --> 01:02:04,5\r\nson\r\n",
         {{1000, 2000, "iki  satır"}, {3723045, 3724005, "son"}}},
        {"empty text, timing alone, block without timing left out",
         "1\n00:00:01,000 --> 00:00:02,000\n\n00:00:03,000 --> 00:00:04,000\n\n3\nno timing\n\n"
         "4\n00:00:05.000 --> 00:00:06,000\nnokta\n",
         {{1000, 2000, ""}, {3000, 4000, ""}}},
        {"three-digit hours", "1\n100:00:00,000 --> 100:00:01,000\nx\n", {{360000000, 360001000, "x"}}},
        {"nothing", " \n\n", {}},
    };
    for (const auto& c : cases) {
        const auto cues = parse_srt(c.text);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(cues.size(), c.cues.size()) << c.what;
        for (std::size_t i = 0; i < cues.size(); ++i) {
            EXPECT_EQ(cues[i].start_ms, std::get<0>(c.cues[i])) << c.what;
            EXPECT_EQ(cues[i].end_ms, std::get<1>(c.cues[i])) << c.what;
            EXPECT_EQ(cues[i].text, std::get<2>(c.cues[i])) << c.what;
        }
    }
    // Writing what was read gives back the same bytes, with cue numbers counted afresh from 1
    // because the parsed cues checked here carry only times and text.
    EXPECT_EQ(build_srt(parse_srt(kTurkish)), kTurkish);
    EXPECT_EQ(build_srt({}), "");
    EXPECT_EQ(srt_time(0), "00:00:00,000");
    EXPECT_EQ(srt_time(3723045), "01:02:03,045");
    EXPECT_EQ(srt_time(360000000), "100:00:00,000");
}

// An edited text has to stay on one line, because a blank line inside it would end the cue when
// the file is read again.
TEST(DubReview, EditedTextsBecomeOneCueLineEach) {
    // Each newline inside becomes its own space, hence two between the words, while spaces and
    // line breaks at the ends are cut off.
    EXPECT_EQ(cue_line("  Merhaba\n\ndünya\r\n"), "Merhaba  dünya");
    // Tab, a control byte, U+0085, U+2028 and U+2029 each turn into one space, even where the
    // character takes two or three bytes. The literal is split because a hex escape swallows
    // following hex digits: "\x01c" would be read as the single byte 0x1C.
    EXPECT_EQ(cue_line("a\tb\x01"
                       "c\xC2\x85"
                       "d\xE2\x80\xA8"
                       "e\xE2\x80\xA9"
                       "f"),
              "a b c d e f");
    EXPECT_EQ(cue_line("\n \n"), "");
    EXPECT_EQ(cue_line("-ğüş <i>&amp;</i>"), "-ğüş <i>&amp;</i>");
}

// Sets up a video path with two dots in its name, so the tests show that only the last extension
// is replaced. The video itself is not created; the paths are derived from its name alone.
class DubReviewTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        folder_ = root_ + "/Filmler";
        std::filesystem::create_directories(folder_);
        video_ = folder_ + "/konuşma.final.mov";
    }
    std::string folder_, video_;
    // These initialisers may use root_, which the base class sets at construction. home_ and bin_
    // are still empty at this point, as they are filled in SetUp.
    const std::string tr_ = root_ + "/Filmler/konuşma.final.turkce.srt";
    const std::string src_ = root_ + "/Filmler/konuşma.final.orijinal.srt";
};

// Walks through the files going missing one by one: the source text is optional and falls back to
// an empty string, the translation is required.
TEST_F(DubReviewTest, SegmentsPairEachTurkishCueWithTheSourceCueOfTheSameTiming) {
    write_file(src_, kSource);
    write_file(tr_, kTurkish);
    auto segments = review_segments(video_);
    ASSERT_TRUE(segments.ok()) << segments.error();
    EXPECT_EQ(segments.value(), json::parse(R"([
        {"start": 500, "end": 2900, "text": "Hello and welcome.", "tr": "Hoş geldiniz."},
        {"start": 3400, "end": 5800, "text": "See you <b>soon</b>.", "tr": "Görüşürüz <b>yakında</b>."}])"));

    // A hand-edited translation: one timing moved, bytes that are not UTF-8.
    write_file(tr_, "1\n00:00:00,500 --> 00:00:02,900\nbozuk \xFF\n\n2\n00:00:03,000 --> 00:00:05,800\nkaydı\n");
    // The second cue now starts at 3000 while the source has 3400, so no source cue matches and
    // its text is empty. The stray byte 0xFF comes back as U+FFFD, which keeps the segment valid
    // UTF-8 for JSON.
    segments = review_segments(video_);
    ASSERT_TRUE(segments.ok());
    EXPECT_EQ(segments.value()[0]["tr"], "bozuk \xEF\xBF\xBD");
    EXPECT_EQ(segments.value()[1]["text"], "");

    std::filesystem::remove(src_);
    segments = review_segments(video_);
    ASSERT_TRUE(segments.ok());
    EXPECT_EQ(segments.value()[0]["text"], "");

    std::filesystem::remove(tr_);
    segments = review_segments(video_);
    ASSERT_FALSE(segments.ok());
    EXPECT_EQ(segments.error(), "Türkçe altyazı yok: " + tr_);
}

// Texts are matched to cues by position, so their number must equal the number of cues; otherwise
// the file stays as it was.
TEST_F(DubReviewTest, EditedTextsReplaceTheTextsAndKeepTheTimings) {
    write_file(tr_, kTurkish);
    ASSERT_TRUE(write_edited_translation(video_, {"Yeni\nmetin", ""}).ok());
    // The newline in the first text became a space. The empty second text keeps its cue: number,
    // timing and an empty text line, so later positions do not shift.
    EXPECT_EQ(read_file(tr_), "1\n00:00:00,500 --> 00:00:02,900\nYeni metin\n\n2\n00:00:03,400 --> 00:00:05,800\n\n");
    // Nothing else was left in the folder.
    std::vector<std::string> names;
    // Lists the whole folder, so a temporary file left behind by the write would show up as a
    // second name.
    for (const auto& e : std::filesystem::directory_iterator(folder_)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"konuşma.final.turkce.srt"});

    const std::string before = read_file(tr_);
    auto refused = write_edited_translation(video_, {"tek"});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Düzenlenen metin sayısı (1) Türkçe altyazıdaki segment sayısını (2) tutmuyor: " + tr_);
    EXPECT_EQ(read_file(tr_), before);

    std::filesystem::remove(tr_);
    // The missing file is reported even for an empty list of texts, and no new file is created in
    // its place.
    refused = write_edited_translation(video_, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Türkçe altyazı yok: " + tr_);
    EXPECT_FALSE(std::filesystem::exists(tr_));
}

TEST_F(DubReviewTest, ExistingTranslationIsOnlyARegularFileBesideTheVideo) {
    EXPECT_EQ(existing_translation(video_), std::nullopt);
    // A folder carrying the subtitle's name does not count as a translation. It is empty, so the
    // plain remove below is enough to clear the path for a real file.
    std::filesystem::create_directories(tr_);
    EXPECT_EQ(existing_translation(video_), std::nullopt);
    std::filesystem::remove(tr_);
    // Existence is all that is asked: a file of zero bytes counts.
    write_file(tr_, "");
    EXPECT_EQ(existing_translation(video_), tr_);
    // Another extension leads to the same subtitle, since only the part before the last dot is
    // used.
    EXPECT_EQ(existing_translation(folder_ + "/konuşma.final.webm"), tr_);
    // "konuşma.final" names "konuşma.turkce.srt", which is not there.
    EXPECT_EQ(existing_translation(folder_ + "/konuşma.final"), std::nullopt);
}

// A missing translation is a successful answer with a null `srt`; only a missing or wrongly typed
// `video` is an error.
TEST_F(DubReviewTest, TheCommandTellsWhetherTheFileIsThere) {
    TestCommands commands;
    struct Case {
        json args;
        bool ok;
        // Holds the expected value when ok is true, and the expected error text as a JSON string
        // when it is false.
        json answer;
    };
    write_file(tr_, kTurkish);
    const std::vector<Case> cases = {
        {{{"video", video_}}, true, {{"srt", tr_}}},
        {{{"video", folder_ + "/başka.mp4"}}, true, {{"srt", nullptr}}},
        {json::object(), false, "ceviri komutu: `video` argümanı eksik"},
        {{{"video", 1}}, false, "ceviri komutu: `video` argümanı metin olmalı"},
    };
    for (const auto& c : cases) {
        Answer answer;
        ASSERT_TRUE(dispatch_command(commands.context(), "ceviri", c.args, answer.responder()));
        ASSERT_TRUE(answer.arrives_within(std::chrono::seconds(10)));
        const Result<json> r = answer.get();
        ASSERT_EQ(r.ok(), c.ok) << c.args.dump();
        if (c.ok)
            EXPECT_EQ(r.value(), c.answer);
        else
            EXPECT_EQ(r.error(), c.answer.get<std::string>());
    }
}

TEST(DubArguments, OptionalChoicesHaveExactTypes) {
    const json base = {{"video", "/tmp/film.mp4"}, {"voice", "male"}, {"model", "small"}, {"burn", false}};
    // Lays extra arguments over a copy of the valid base, so each case differs from a working call
    // only in what it names.
    auto with = [&](const json& extra) {
        json args = base;
        args.update(extra);
        return args;
    };
    // Missing: today's run.
    auto plain = read_dub_args(base);
    ASSERT_TRUE(plain.ok());
    // An empty job stands for "not given". It cannot be confused with a given one, because an
    // empty `job` is refused below.
    EXPECT_EQ(plain.value().job, "");
    EXPECT_FALSE(plain.value().request.review || plain.value().request.reuse || plain.value().request.texts);

    auto full = read_dub_args(with({{"job", "dublaj-1"}, {"review", true}, {"reuse", true}, {"texts", {"a", ""}}}));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full.value().job, "dublaj-1");
    EXPECT_TRUE(full.value().request.review && full.value().request.reuse);
    EXPECT_EQ(full.value().request.texts, (std::vector<std::string>{"a", ""}));
    // An empty array is kept apart from a missing argument: the optional is set and holds no
    // texts.
    auto empty = read_dub_args(with({{"texts", json::array()}}));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value().request.texts, std::vector<std::string>{});

    const std::string prefix = "dublaj komutu: ";
    // Nothing is converted: the number 1 and the text "true" are not booleans, and an explicit
    // null is refused rather than taken as missing.
    const std::vector<std::pair<json, std::string>> refused = {
        {{{"job", 5}}, "`job` argümanı metin olmalı"},
        {{{"job", ""}}, "`job` argümanı 1 ile 128 bayt arasında olmalı"},
        {{{"review", "true"}}, "`review` argümanı true ya da false olmalı"},
        {{{"review", nullptr}}, "`review` argümanı true ya da false olmalı"},
        {{{"reuse", 1}}, "`reuse` argümanı true ya da false olmalı"},
        {{{"texts", "metin"}}, "`texts` argümanı metin dizisi olmalı"},
        {{{"texts", {"a", 2}}}, "`texts` argümanı metin dizisi olmalı"},
        {{{"texts", {{"a"}}}}, "`texts` argümanı metin dizisi olmalı"},
        // The first wrong one in reading order is named.
        {{{"review", 0}, {"texts", 0}}, "`review` argümanı true ya da false olmalı"},
    };
    for (const auto& [extra, error] : refused) {
        auto r = read_dub_args(with(extra));
        ASSERT_FALSE(r.ok()) << extra.dump();
        EXPECT_EQ(r.error(), prefix + error) << extra.dump();
    }
}

// Checks that the command line and the list of promised outputs follow from the same request.
TEST(DubArguments, ChoicesBecomeOptionsAndOutputs) {
    struct Case {
        DubRequest request;
        std::vector<std::string> tail;  // after "--model", the model
        std::vector<std::string> outputs;
    };
    auto req = [](std::string voice, bool review, bool reuse, bool texts) {
        DubRequest r{"/v/film.mov", std::move(voice), "small", false, review, reuse};
        if (texts) r.texts = std::vector<std::string>{"x"};
        return r;
    };
    // Outputs name only what this run writes. Edited texts imply --reuse-translation without the
    // reuse flag and list the Turkish file, which is rewritten; plain reuse leaves it out. Review
    // stops before a video is made, so review with reuse yields no outputs at all.
    const std::vector<Case> cases = {
        {req("female", false, false, false),
         {},
         {"/v/film.orijinal.srt", "/v/film.turkce.srt", "/v/film.dublaj-female.mp4"}},
        {req("both", true, false, false), {"--stop-after-translation"}, {"/v/film.orijinal.srt", "/v/film.turkce.srt"}},
        {req("male", false, true, false), {"--reuse-translation"}, {"/v/film.dublaj-male.mp4"}},
        {req("altyazi", false, false, true), {"--reuse-translation"}, {"/v/film.turkce.srt", "/v/film.altyazili.mp4"}},
        {req("female", true, true, false), {"--reuse-translation", "--stop-after-translation"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{"/v/film.mov", "--voice", c.request.voice, "--model", "small"};
        argv.insert(argv.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(dub_script_arguments(c.request), argv);
        EXPECT_EQ(dub_outputs(c.request), c.outputs);
    }
}

// A review run answers with the cues of the two files the pipeline wrote;
// voicing the reviewed texts writes them beside the video before the
// pipeline starts, which then finds them there.
TEST_F(DubReviewTest, ReviewThenVoiceTheEditedTexts) {
    const std::string script = R"(import sys, os
args = sys.argv[1:]
stem = os.path.splitext(args[0])[0]
if "--stop-after-translation" in args:
    open(stem + ".orijinal.srt", "w").write()" +
                               json(kSource).dump() + R"()
    open(stem + ".turkce.srt", "w").write()" +
                               json(kTurkish).dump() + R"()
    print("Çeviri hazır.")
else:
    print(" ".join(args[1:]))
    print(open(stem + ".turkce.srt").read().replace("\n", "|"))
    print("Bitti.")
)";
    const auto s = python(script);
    DubRequest review{video_, "male", "small", false, true};
    Run r = run(s, review);
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    EXPECT_EQ(r.lines, std::vector<std::string>{"Çeviri hazır."});
    EXPECT_EQ(r.result.value()["outputs"], json({src_, tr_}));
    ASSERT_EQ(r.result.value()["segments"].size(), 2u);
    EXPECT_EQ(r.result.value()["segments"][1]["tr"], "Görüşürüz <b>yakında</b>.");

    DubRequest voice{video_, "male", "small", true};
    voice.texts = std::vector<std::string>{"Düzeltilmiş\nçeviri", ""};
    r = run(s, voice);
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{
                  "--voice male --model small --burn --reuse-translation",
                  "1|00:00:00,500 --> 00:00:02,900|Düzeltilmiş çeviri||2|00:00:03,400 --> 00:00:05,800||", "Bitti."}));
    // The whole answer is compared, so a voicing run must not carry `segments` as the review run
    // does.
    EXPECT_EQ(r.result.value(), json({{"ok", true}, {"outputs", {tr_, folder_ + "/konuşma.final.dublaj-male.mp4"}}}));
    EXPECT_EQ(read_file(src_), kSource);

    // Texts that do not fit the file: the pipeline never starts.
    voice.texts = std::vector<std::string>{"bir", "iki", "üç"};
    r = run(s, voice);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), "Düzenlenen metin sayısı (3) Türkçe altyazıdaki segment sayısını (2) tutmuyor: " + tr_);
    EXPECT_TRUE(r.lines.empty());
}

// A stopped run ends with the pipeline's own last words on standard error,
// and a run stopped before it said any with a text of ours; either way the
// answer carries the code `stopped`.
TEST_F(DubReviewTest, AStoppedRunEndsWithThePipelinesOwnWords) {
    const std::string started = root_ + "/started";
    // The handler is installed before the marker file is created. In the reverse order the signal
    // could arrive while SIGTERM still has its default effect, and the script would die without
    // its last words.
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
        // A marker left from the previous case would let the stopper fire before the new script
        // has set up its signal handling.
        std::filesystem::remove(started);
        StopSignal stop;
        auto s = python(c.script);
        s.stop_grace = c.grace;
        // Waits for the marker up to 2000 times 10 ms, about 20 seconds, then raises the signal
        // anyway, so a script that never gets that far is still stopped.
        std::thread stopper([&] {
            for (int i = 0; i < 2000 && !std::filesystem::exists(started); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop.raise();
        });
        const Run r = run(s, DubRequest{video_, "female", "small", false}, &stop);
        // Join before the first ASSERT: a failing one returns from the test, and destroying a
        // thread that is still joinable terminates the program. The thread also refers to `stop`,
        // which lives only in this loop body.
        stopper.join();
        ASSERT_FALSE(r.result.ok()) << c.what;
        EXPECT_EQ(r.result.error_code(), ErrorCode::stopped) << c.what;
        EXPECT_EQ(r.result.error(), c.error) << c.what;
    }

    // Stopped before the pipeline could start.
    std::filesystem::remove(started);
    StopSignal early;
    // Raised before the run begins, so the answer is the fixed text, and the absent marker shows
    // that the script never got to run.
    early.raise();
    const Run r = run(python(script), DubRequest{video_, "female", "small", false}, &early);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error_code(), ErrorCode::stopped);
    EXPECT_EQ(r.result.error(), kDubStopped);
    EXPECT_FALSE(std::filesystem::exists(started));
}

}  // namespace
}  // namespace kv::testing
