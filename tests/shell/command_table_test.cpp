// The command table's dispatcher: what every row declares is done before its
// handler runs, in one place, the same way for every command: arguments,
// paths and their scope, the worker and the job.
#include "lib/commands/command_table.hpp"

#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include "dub_test_support.hpp"
#include "lib/process/worker.hpp"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

const json kDub = {{"video", "/tmp/film.mp4"}, {"voice", "both"}, {"model", "small"}, {"burn", false}};

json with(json args, const std::string& key, const json& value) {
    args[key] = value;
    return args;
}

json without(json args, const std::string& key) {
    args.erase(key);
    return args;
}

class CommandTableTest : public TempHomeTest {
protected:
    // A pipeline that leaves a mark when it runs at all.
    DubJobSettings marking() {
        return shell("touch '" + mark_ + "'; echo '" + result_line({{"outputs", json::array()}, {"srt", nullptr}}) +
                     "'");
    }
    Result<json> call(const std::string& name, const json& args, const DubJobSettings& s) {
        return command(s, name, args).result;
    }
    const std::string mark_ = root_ + "/ran";
};

TEST_F(CommandTableTest, TakesOnlyTheNamesOfItsRows) {
    std::set<std::string> names;
    for (const CommandRow& row : command_rows()) names.insert(std::string(row.name));
    EXPECT_EQ(names, (std::set<std::string>{"dublaj", "ceviri", "kaydet", "kayipsiz", "dalga", "kareler", "kaynak",
                                            "durdur", "modeller", "model-indir", "model-ekle", "anahtar-kaydet",
                                            "anahtar-sil", "anahtar-sina", "dublaj-olc", "dublaj-dinle",
                                            "dublaj-kisalt"}));
    for (const std::string name : {"Dublaj", "dublaj ", " dublaj", "dubla", "dublajx", "", "DUBLAJ", "dublaj\n"}) {
        bool responded = false;
        EXPECT_FALSE(commands_.dispatch(commands_.context(), name, kDub, [&](Result<json>) { responded = true; }))
            << name;
        EXPECT_FALSE(responded) << name;
    }
    EXPECT_FALSE(fs::exists(data_folder()));
}

// Every argument is read against its row, the first fault named with the one
// argument error; nothing runs for a refused call.
TEST_F(CommandTableTest, ArgumentsAreReadAgainstTheRowInOrder) {
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    const std::string video = home_ + "/film.mp4";
    const json dub = with(kDub, "video", video);
    const std::string d = "dublaj komutu: ";
    const std::vector<Case> cases = {
        {"dublaj", without(dub, "video"), d + "`video` argümanı eksik"},
        {"dublaj", with(dub, "video", 42), d + "`video` argümanı metin olmalı"},
        {"dublaj", with(dub, "video", nullptr), d + "`video` argümanı metin olmalı"},
        {"dublaj", with(dub, "video", "film.mp4"), d + "`video` argümanı mutlak bir yol olmalı"},
        {"dublaj", with(dub, "video", ""), d + "`video` argümanı mutlak bir yol olmalı"},
        {"dublaj", with(dub, "video", video + std::string("\0.txt", 5)), d + "`video` argümanı NUL karakteri içeremez"},
        {"dublaj", without(dub, "voice"), d + "`voice` argümanı eksik"},
        {"dublaj", with(dub, "voice", json::array({"female"})), d + "`voice` argümanı metin olmalı"},
        {"dublaj", with(dub, "model", json::object()), d + "`model` argümanı metin olmalı"},
        {"dublaj", without(dub, "burn"), d + "`burn` argümanı eksik"},
        {"dublaj", with(dub, "burn", "true"), d + "`burn` argümanı true ya da false olmalı"},
        {"dublaj", with(dub, "review", nullptr), d + "`review` argümanı true ya da false olmalı"},
        {"dublaj", with(dub, "reuse", 1), d + "`reuse` argümanı true ya da false olmalı"},
        {"dublaj", with(dub, "texts", "metin"), d + "`texts` argümanı metin dizisi olmalı"},
        {"dublaj", with(dub, "texts", {"a", 2}), d + "`texts[1]` argümanı metin olmalı"},
        {"dublaj", with(dub, "texts", {{"a"}}), d + "`texts[0]` argümanı metin olmalı"},
        {"dublaj", with(dub, "job", 5), d + "`job` argümanı metin olmalı"},
        {"dublaj", with(dub, "job", ""), d + "`job` argümanı 1 ile 128 bayt arasında olmalı"},
        {"dublaj", with(dub, "job", std::string(129, 'j')), d + "`job` argümanı 1 ile 128 bayt arasında olmalı"},
        // The first fault in reading order is the one named.
        {"dublaj", json{{"voice", 1}, {"model", 2}, {"burn", 3}}, d + "`video` argümanı eksik"},
        {"dublaj", with(with(dub, "review", 0), "texts", 0), d + "`review` argümanı true ya da false olmalı"},
        {"dublaj", json::array(), d + "`video` argümanı eksik"},
        {"dublaj", json(), d + "`video` argümanı eksik"},
        {"ceviri", json::object(), "ceviri komutu: `video` argümanı eksik"},
        {"ceviri", {{"video", 1}}, "ceviri komutu: `video` argümanı metin olmalı"},
        {"kaynak", json::object(), "kaynak komutu: `source` argümanı eksik"},
        {"kaynak",
         {{"source", {{"name", "a.mp4"}, {"size", -1}, {"lastModified", 0}}}},
         "kaynak komutu: `source.size` argümanı en az 0 olmalı"},
        {"kaynak",
         {{"source", {{"name", "a.mp4"}, {"size", 1}}}},
         "kaynak komutu: `source.lastModified` argümanı eksik"},
    };
    for (const auto& c : cases) {
        const Result<json> r = call(c.command, c.args, marking());
        ASSERT_FALSE(r.ok()) << c.args.dump();
        EXPECT_EQ(r.error(), c.error) << c.args.dump();
        EXPECT_EQ(r.error_code(), ErrorCode::invalid_argument) << c.args.dump();
    }
    EXPECT_FALSE(fs::exists(mark_));
    EXPECT_FALSE(fs::exists(data_folder())) << "the pipeline was never installed";

    // Optional arguments may be left out; they are then as good as false.
    const Result<json> r = call("dublaj", dub, marking());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::exists(mark_));
}

// A video outside the file scope is refused with the bridge's own words for
// files, before the pipeline is even installed: nothing is read or written.
TEST_F(CommandTableTest, VideosOutsideTheFileScopeAreRefusedBeforeAnythingRuns) {
    fs::create_directories(root_ + "/outside");
    fs::create_directories(home_ + "/.secret");
    fs::create_directories(home_ + "/Filmler");
    write_file(root_ + "/outside/film.mp4", "x");
    write_file(home_ + "/.secret/film.mp4", "x");
    fs::create_symlink(root_ + "/outside", home_ + "/Filmler/dışarı");
    const std::vector<std::string> refused = {
        root_ + "/outside/film.mp4",         // outside home
        root_ + "/outside/yok.mp4",          // missing, outside home
        home_ + "/.secret/film.mp4",         // in a dot-folder of home
        home_ + "/Filmler/.gizli.mp4",       // a dot-file
        home_ + "/Filmler/dışarı/film.mp4",  // through a symlink out of the scope
        home_ + "/Filmler/../../outside/film.mp4",
        "/etc/passwd",
    };
    for (const std::string name : {"dublaj", "ceviri"}) {
        for (const std::string& video : refused) {
            const Result<json> r = call(name, with(kDub, "video", video), marking());
            ASSERT_FALSE(r.ok()) << name << " " << video;
            EXPECT_EQ(r.error_code(), ErrorCode::not_allowed) << video;
            if (video.find("..") == std::string::npos)
                EXPECT_EQ(r.error(), "forbidden path: " + video);
            else
                EXPECT_EQ(r.error(), "cannot traverse directory, rewrite the path without the use of `../`");
        }
    }
    EXPECT_FALSE(fs::exists(mark_));
    EXPECT_FALSE(fs::exists(data_folder()));

    // Inside home, and a video the user picked outside it, run.
    EXPECT_TRUE(call("ceviri", {{"video", home_ + "/Filmler/film.mp4"}}, marking()).ok());
    commands_.scope.allow_picked(root_ + "/outside/film.mp4", false);
    EXPECT_TRUE(call("ceviri", {{"video", root_ + "/outside/film.mp4"}}, marking()).ok());
    EXPECT_TRUE(fs::exists(mark_));
}

// What a dubbing run made beside a picked video may be shown in the file
// manager afterwards, as the video itself may; nothing else there may.
TEST_F(CommandTableTest, ADubbingRunsOutputsJoinTheFileScope) {
    fs::create_directories(root_ + "/usb");
    const std::string video = root_ + "/usb/film.mp4";
    write_file(video, "x");
    commands_.scope.allow_picked(video, false);
    const std::vector<std::string> outputs = {root_ + "/usb/film.orijinal.srt", root_ + "/usb/film.dublaj-male.mp4"};
    EXPECT_FALSE(commands_.scope.check(outputs[1]));
    const Result<json> r =
        call("dublaj", with(kDub, "video", video), shell("echo '" + result_line({{"outputs", outputs}}) + "'"));
    ASSERT_TRUE(r.ok()) << r.error();
    for (const auto& path : outputs) EXPECT_TRUE(commands_.scope.check(path)) << path;
    EXPECT_FALSE(commands_.scope.check(root_ + "/usb/başka.mp4"));
}

// A row that blocks runs on a worker and answers from there, with the call
// already returned; the others answer before the dispatcher returns.
TEST_F(CommandTableTest, WorkerRowsAnswerFromTheirWorkerTheRestAtOnce) {
    const std::string flag = root_ + "/release";
    CommandSettings settings;
    settings.dub = shell("echo '1/4 başladı'; while [ ! -e '" + flag + "' ]; do sleep 0.05; done; echo Bitti.; echo '" +
                         result_line({{"outputs", {"/v/a.mp4"}}}) + "'");
    EventLog log;
    Answer answer;
    std::thread::id answered_on;
    ASSERT_TRUE(commands_.dispatch(commands_.context(log.emitter(), settings), "dublaj",
                                   with(kDub, "video", home_ + "/konuşma.mov"), [&, r = answer.responder()](auto a) {
                                       answered_on = std::this_thread::get_id();
                                       r(std::move(a));
                                   }));
    // The dispatcher has returned while the pipeline waits for the flag.
    write_file(flag, "");
    ASSERT_TRUE(answer.arrives_within(std::chrono::seconds(60)));
    const Result<json> r = answer.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(answered_on, std::this_thread::get_id());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"1/4 başladı", "Bitti."}));
    for (const auto id : log.threads()) EXPECT_NE(id, std::this_thread::get_id());

    std::optional<Result<json>> stop;
    ASSERT_TRUE(commands_.dispatch(commands_.context(), "durdur", {{"job", "yok"}}, [&](Result<json> a) { stop = a; }));
    ASSERT_TRUE(stop.has_value()) << "answered before the dispatcher returned";
    EXPECT_EQ(stop->value(), (json{{"stopped", false}}));
}

// A row that can be stopped runs under the page's name for it: `durdur`
// finds it there, and a second job by the same name is refused.
TEST_F(CommandTableTest, AStoppableRowRunsUnderItsJobName) {
    const std::string started = root_ + "/started";
    auto s = shell("touch '" + started + "'; while :; do sleep 0.05; done");
    s.stop_grace = std::chrono::milliseconds(200);
    CommandSettings settings;
    settings.dub = s;
    const json args = with(with(kDub, "video", home_ + "/film.mp4"), "job", "dublaj-7");
    Answer first;
    ASSERT_TRUE(commands_.dispatch(commands_.context({}, settings), "dublaj", args, first.responder()));
    for (int i = 0; i < 2000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(started));

    Answer second;
    ASSERT_TRUE(commands_.dispatch(commands_.context({}, settings), "dublaj", args, second.responder()));
    ASSERT_TRUE(second.arrives_within(std::chrono::seconds(10)));
    EXPECT_EQ(second.get().error(), "bu adla bir iş zaten çalışıyor: \"dublaj-7\"");

    std::optional<Result<json>> stop;
    commands_.dispatch(commands_.context(), "durdur", {{"job", "dublaj-7"}}, [&](Result<json> a) { stop = a; });
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->value(), (json{{"stopped", true}}));
    ASSERT_TRUE(first.arrives_within(std::chrono::seconds(30)));
    const Result<json> r = first.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_code(), ErrorCode::stopped);
    EXPECT_TRUE(commands_.jobs.wait_idle(std::chrono::seconds(10)));
}

TEST(CommandWorker, AThrowingJobStillAnswers) {
    Answer answer;
    run_blocking(
        "dublaj", []() -> Result<json> { throw std::runtime_error("boom"); }, answer.responder());
    ASSERT_TRUE(answer.arrives_within(std::chrono::seconds(10)));
    const Result<json> r = answer.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "dublaj komutu beklenmedik biçimde sona erdi: boom");
}

}  // namespace
}  // namespace kv::testing
