// The command dispatcher and the `dublaj` command: argument reading, and the
// job running on a worker thread while the caller goes on.
#include "lib/dub/dub_command.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "command_support.hpp"
#include "dub_test_support.hpp"
#include "lib/process/worker.hpp"

namespace kv::testing {
namespace {

// The tests start from this call, which has all four required arguments, and change one key at a
// time, so a refusal can be traced to that key. The helpers below work on a copy, which keeps the
// shared value the same for every case.
const json kGoodArgs = {{"video", "/tmp/film.mp4"}, {"voice", "both"}, {"model", "small"}, {"burn", false}};

// Replaces the value when the key is present and adds the key when it is not.
json with(const std::string& key, const json& value) {
    json args = kGoodArgs;
    args[key] = value;
    return args;
}

json without(const std::string& key) {
    json args = kGoodArgs;
    args.erase(key);
    return args;
}

// GoogleTest builds a new fixture for each test, so no job or loaded source carries over from one
// test to the next.
class DubCommandTest : public TempHomeTest {
protected:
    TestCommands commands_;
};

TEST_F(DubCommandTest, TakesOnlyTheExactName) {
    // Near misses in letter case, surrounding white space and length, which would match if the
    // name were trimmed, folded or compared by prefix.
    for (const std::string name : {"Dublaj", "dublaj ", " dublaj", "dubla", "dublajx", "", "DUBLAJ", "dublaj\n"}) {
        bool responded = false;
        EXPECT_FALSE(dispatch_command(commands_.context(), name, kGoodArgs, [&](Result<json>) { responded = true; }))
            << name;
        EXPECT_FALSE(responded) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(support_folder()));
}

TEST_F(DubCommandTest, RejectsMissingOrMistypedArgumentsByName) {
    struct Case {
        json args;
        std::string error;
    };
    const std::string prefix = "dublaj komutu: ";
    // A null value counts as present but of the wrong type, so it gets "metin olmalı" rather than
    // "eksik". Arguments that are not an object, such as an array or null, read as if every key
    // were missing, so `video` is named.
    const std::vector<Case> cases = {
        {without("video"), prefix + "`video` argümanı eksik"},
        {with("video", 42), prefix + "`video` argümanı metin olmalı"},
        {with("video", nullptr), prefix + "`video` argümanı metin olmalı"},
        {without("voice"), prefix + "`voice` argümanı eksik"},
        {with("voice", json::array({"female"})), prefix + "`voice` argümanı metin olmalı"},
        {without("model"), prefix + "`model` argümanı eksik"},
        {with("model", json::object()), prefix + "`model` argümanı metin olmalı"},
        {without("burn"), prefix + "`burn` argümanı eksik"},
        {with("burn", "true"), prefix + "`burn` argümanı true ya da false olmalı"},
        {with("burn", 1), prefix + "`burn` argümanı true ya da false olmalı"},
        // The first argument in reading order is the one named.
        {json{{"voice", 1}, {"model", 2}, {"burn", 3}}, prefix + "`video` argümanı eksik"},
        {json{{"video", "/tmp/x.mp4"}, {"model", 5}, {"burn", 1}}, prefix + "`voice` argümanı eksik"},
        {json::array(), prefix + "`video` argümanı eksik"},
        {json(), prefix + "`video` argümanı eksik"},
    };
    for (const auto& c : cases) {
        Answer answer;
        // True means only that the name was recognised; the refusal itself arrives through the
        // responder.
        ASSERT_TRUE(dispatch_command(commands_.context(), "dublaj", c.args, answer.responder()));
        ASSERT_TRUE(answer.arrives_within(std::chrono::seconds(10))) << c.args.dump();
        const Result<json> r = answer.get();
        ASSERT_FALSE(r.ok()) << c.args.dump();
        EXPECT_EQ(r.error(), c.error) << c.args.dump();
    }
    // The script was never touched.
    EXPECT_FALSE(std::filesystem::exists(support_folder()));
}

// The dispatcher returns while the job is still running; events and the answer
// come from the worker.
TEST_F(DubCommandTest, RunsTheJobOnAWorkerAndAnswersFromThere) {
    // The child loops until this file exists, so the test decides when the job may end.
    const std::string flag = root_ + "/release";
    CommandSettings settings;
    settings.dub = shell("echo '1/4 başladı'; while [ ! -e '" + flag + "' ]; do sleep 0.05; done; echo Bitti.");

    EventLog log;
    Answer answer;
    ASSERT_TRUE(dispatch_command(commands_.context(log.emitter(), settings), "dublaj",
                                 with("video", "/tmp/konuşma.mov"), answer.responder()));
    // The flag is not written yet, so an answer here would mean the job had not waited. Had the
    // job run on the calling thread, dispatch would never have returned, since the flag is written
    // only below.
    EXPECT_FALSE(answer.arrives_within(std::chrono::milliseconds(300)));

    write_file(flag, "");
    ASSERT_TRUE(answer.arrives_within(std::chrono::seconds(20)));
    const Result<json> r = answer.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().dump(), json({{"ok", true},
                                      {"outputs",
                                       {"/tmp/konuşma.orijinal.srt", "/tmp/konuşma.turkce.srt",
                                        "/tmp/konuşma.dublaj-female.mp4", "/tmp/konuşma.dublaj-male.mp4"}}})
                                    .dump());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"1/4 başladı", "Bitti."}));
    // The check of the lines above proves that events were logged, so this loop cannot pass merely
    // by having nothing to compare.
    for (const auto id : log.threads()) EXPECT_NE(id, std::this_thread::get_id());
}

// Calls the worker directly, without the dispatcher. The exception has to become an error result,
// or the caller would wait for an answer that never comes; the text joins the command name and the
// exception's own message, "boom".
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
