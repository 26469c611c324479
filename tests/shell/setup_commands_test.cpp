// The dubbing dialog's model and key commands: what they check before the
// pipeline runs, what they hand it, how its progress and result come back,
// and the key files the shell writes itself.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "command_support.hpp"
#include "dub_test_support.hpp"
#include "lib/dub/key_files.hpp"

namespace kv::testing {
namespace {

// Stands in for the pipeline: notes its arguments, prints the lines and
// standard error the test asks for and ends with its status, or waits for a
// stop and says so as the pipeline does.
const char* kTaskScript = R"(
import json, os, signal, sys
spec = json.loads(os.environ.get("KV_TASK_SPEC") or "{}")
with open(os.environ["KV_TASK_ARGS"], "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
def stopped(*_):
    print("HATA: Durduruldu.", file=sys.stderr, flush=True)
    sys.exit(1)
if spec.get("wait_for_stop"):
    signal.signal(signal.SIGTERM, stopped)  # before the lines, which tell the test to stop it
for line in spec.get("out", []):
    print(line, flush=True)
while spec.get("wait_for_stop"):
    signal.pause()
sys.stderr.write(spec.get("err", ""))
sys.exit(spec.get("rc", 0))
)";

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class SetupCommandsTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        args_log_ = root_ + "/args.log";
        keep("KV_TASK_ARGS", args_log_);
        keep("KV_TASK_SPEC", std::nullopt);
    }

    void pipeline_says(const json& spec) { keep("KV_TASK_SPEC", spec.dump()); }

    CommandContext context() {
        CommandSettings settings;
        settings.dub = python(kTaskScript);
        UserFolders folders;
        folders.home = home_;
        return CommandContext{[this](const std::string& e, const json& p) { events_.emitter()(e, p); },
                              commands_.sources,
                              commands_.media,
                              commands_.frames,
                              commands_.jobs,
                              folders,
                              settings};
    }

    bool dispatch(const std::string& name, const json& args, Responder respond) {
        return commands_.dispatch(context(), name, args, std::move(respond));
    }

    Result<json> call(const std::string& name, const json& args) {
        Answer answer;
        EXPECT_TRUE(dispatch(name, args, answer.responder())) << name;
        return within(std::chrono::seconds(120), [&] { return answer.get(); });
    }

    // The argument lists the pipeline was started with, one per run.
    std::vector<json> pipeline_runs() const {
        std::vector<json> runs;
        std::istringstream lines(read_file(args_log_));
        for (std::string line; std::getline(lines, line);) runs.push_back(json::parse(line));
        return runs;
    }

    // Records every event, and lets a test wait for the first.
    class Events {
    public:
        EmitFn emitter() {
            return [this](const std::string& event, const json& payload) {
                std::lock_guard lock(mutex_);
                seen_.push_back({event, payload});
                if (seen_.size() == 1) first_.set_value();
            };
        }
        bool first_within(std::chrono::seconds limit) {
            return first_future_.wait_for(limit) == std::future_status::ready;
        }
        std::vector<std::pair<std::string, json>> seen() {
            std::lock_guard lock(mutex_);
            return seen_;
        }

    private:
        std::mutex mutex_;
        std::vector<std::pair<std::string, json>> seen_;
        std::promise<void> first_;
        std::future<void> first_future_ = first_.get_future();
    };

    Events events_;
    std::string args_log_;
};

TEST_F(SetupCommandsTest, StatusPassesThePipelinesAnswerOn) {
    const json status = {{"models", {{{"name", "base"}, {"size", 147951465}, {"installed", false}}}},
                         {"keys", {{"anthropic", false}, {"elevenlabs", true}}}};
    pipeline_says({{"out", {"1/1 düz bir satır", json{{"result", status}}.dump()}}});
    const auto r = call("modeller", json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), status);
    EXPECT_EQ(pipeline_runs(), std::vector<json>{json::array({"--model-status"})});
}

TEST_F(SetupCommandsTest, DownloadProgressLinesBecomeEventsAndTheResultTheAnswer) {
    const json p1 = {{"model", "-base"}, {"done", 0}, {"total", 10}, {"rate", 0}, {"eta", nullptr}};
    const json p2 = {{"model", "-base"}, {"done", 10}, {"total", 10}, {"rate", 5}, {"eta", 0}};
    const json result = {{"model", "-base"}, {"path", "/h/ggml--base.bin"}, {"size", 10}, {"verified", true}};
    pipeline_says({{"out",
                    {json{{"progress", p1}}.dump(), "not JSON", json{{"other", 1}}.dump(),
                     json{{"progress", p2}}.dump(), json{{"result", result}}.dump()}}});
    const auto r = call("model-indir", {{"model", "-base"}, {"job", "indir-1"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), result);
    const auto seen = events_.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::string, json>{"model-progress", p1}));
    EXPECT_EQ(seen[1], (std::pair<std::string, json>{"model-progress", p2}));
    // A name that begins with a dash stays the option's value.
    EXPECT_EQ(pipeline_runs(), std::vector<json>{json::array({"--download-model=-base"})});
}

TEST_F(SetupCommandsTest, WhatTheAnswerIsWhenTheResultLineIsNotThere) {
    const std::string result_line = json{{"result", {{"ok", true}}}}.dump();
    struct Case {
        json spec;
        ErrorCode code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"out", {"a line"}}}, ErrorCode::program_failed, "İşlem başarısız (bilinmeyen hata)"},
        {{{"out", {result_line}}, {"rc", 1}, {"err", "HATA: Bilinmeyen model: large (bilinenler: base, small)\n"}},
         ErrorCode::program_failed,
         "HATA: Bilinmeyen model: large (bilinenler: base, small)\n"},
        {{{"rc", 1}, {"err", " \n"}}, ErrorCode::program_failed, "İşlem başarısız (bilinmeyen hata)"},
    };
    for (const auto& c : cases) {
        pipeline_says(c.spec);
        const auto r = call("modeller", json::object());
        ASSERT_FALSE(r.ok()) << c.spec.dump();
        EXPECT_EQ(r.error_code(), c.code) << c.spec.dump();
        EXPECT_EQ(r.error(), c.text) << c.spec.dump();
    }
}

TEST_F(SetupCommandsTest, ADownloadIsStoppedByItsJobName) {
    pipeline_says({{"out", {json{{"progress", {{"model", "small"}, {"done", 1}}}}.dump()}}, {"wait_for_stop", true}});
    Answer answer;
    ASSERT_TRUE(dispatch("model-indir", {{"model", "small"}, {"job", "indir-2"}}, answer.responder()));
    ASSERT_TRUE(events_.first_within(std::chrono::seconds(120)));
    Answer stop;
    ASSERT_TRUE(dispatch("durdur", {{"job", "indir-2"}}, stop.responder()));
    EXPECT_EQ(stop.get().value(), json({{"stopped", true}}));
    const auto r = within(std::chrono::seconds(120), [&] { return answer.get(); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_code(), ErrorCode::stopped);
    EXPECT_EQ(r.error(), "HATA: Durduruldu.\n");
}

TEST_F(SetupCommandsTest, ImportTakesOnlyAFileOfTheUsersOwn) {
    const std::string inside = home_ + "/İndirilenler/ggml small.bin";
    std::filesystem::create_directories(home_ + "/İndirilenler");
    write_file(inside, "ggml");
    std::filesystem::create_directories(home_ + "/.cache");
    write_file(home_ + "/.cache/m.bin", "ggml");
    std::filesystem::create_symlink(home_ + "/.cache/m.bin", home_ + "/link.bin");
    struct Case {
        json args;
        std::string error;  // "" when the pipeline runs
    };
    const std::string p = "model-ekle komutu: ";
    const std::vector<Case> cases = {
        {{{"path", "/etc/passwd"}, {"model", "base"}}, "forbidden path: /etc/passwd"},
        {{{"path", home_ + "/.cache/m.bin"}, {"model", "base"}}, "forbidden path: " + home_ + "/.cache/m.bin"},
        // a link is judged by where it leads
        {{{"path", home_ + "/link.bin"}, {"model", "base"}}, "forbidden path: " + home_ + "/link.bin"},
        {{{"path", home_ + "/../x.bin"}, {"model", "base"}}, kTraversalText},
        {{{"path", "m.bin"}, {"model", "base"}}, p + "`path` argümanı mutlak bir yol olmalı"},
        {{{"path", inside}}, p + "`model` argümanı eksik"},
        {{{"path", inside}, {"model", std::string(65, 'm')}}, p + "`model` argümanı 1 ile 64 bayt arasında olmalı"},
        {{{"path", inside}, {"model", ""}}, p + "`model` argümanı 1 ile 64 bayt arasında olmalı"},
        {{{"path", inside}, {"model", "small"}}, ""},
    };
    pipeline_says({{"out", {json{{"result", {{"model", "small"}}}}.dump()}}});
    for (const auto& c : cases) {
        const auto r = call("model-ekle", c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.args.dump();
            EXPECT_EQ(r.error(), c.error) << c.args.dump();
        }
    }
    EXPECT_EQ(pipeline_runs(), std::vector<json>{json::array({"--import-model=" + inside, "--model=small"})});
}

TEST_F(SetupCommandsTest, KeysAreSavedForTheUserAloneAndNeverComeBack) {
    const std::string folder = home_ + "/.kavrinvideo";
    // A folder made by hand earlier, open to others, and a key file of those days.
    std::filesystem::create_directories(folder);
    chmod(folder.c_str(), 0755);
    write_file(folder + "/elevenlabs_key", "old\n", 0644);
    const mode_t old_mask = umask(0);  // the modes must not depend on the user's mask
    const auto saved = call("anahtar-kaydet", {{"service", "anthropic"}, {"key", "  sk-ant-çok-gizli \n"}});
    const auto replaced = call("anahtar-kaydet", {{"service", "elevenlabs"}, {"key", "el-new"}});
    umask(old_mask);
    ASSERT_TRUE(saved.ok()) << saved.error();
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_EQ(saved.value(), json({{"service", "anthropic"}, {"saved", true}}));
    EXPECT_EQ(read_file(folder + "/anthropic_key"), "sk-ant-çok-gizli\n");
    EXPECT_EQ(read_file(folder + "/elevenlabs_key"), "el-new\n");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder + "/anthropic_key"), 0600u);
    EXPECT_EQ(mode_of(folder + "/elevenlabs_key"), 0600u);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"anthropic_key", "elevenlabs_key"}));  // no part left

    const auto deleted = call("anahtar-sil", {{"service", "anthropic"}});
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_EQ(deleted.value(), json({{"service", "anthropic"}, {"saved", false}}));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"elevenlabs_key"});
    EXPECT_TRUE(call("anahtar-sil", {{"service", "anthropic"}}).ok());  // gone already
    EXPECT_TRUE(pipeline_runs().empty());
}

TEST_F(SetupCommandsTest, KeysThatAreRefusedLeaveNothingAndAreNeverEchoed) {
    const std::string secret = "sk-ant-SECRET-9";
    struct Case {
        json args;
        std::string error;
    };
    const std::string p = "anahtar-kaydet komutu: ";
    const std::vector<Case> cases = {
        {{{"service", "../anthropic"}, {"key", secret}},
         p + "`service` argümanı \"anthropic\" ya da \"elevenlabs\" olmalı"},
        {{{"service", "anthropic"}}, p + "`key` argümanı eksik"},
        {{{"service", "anthropic"}, {"key", 7}}, p + "`key` argümanı metin olmalı"},
        {{{"service", "anthropic"}, {"key", " \t\n"}}, "Anahtar boş."},
        {{{"service", "anthropic"}, {"key", secret + "\nx-extra: 1"}},
         "Anahtar tek satır olmalı, denetim karakteri içeremez."},
        {{{"service", "anthropic"}, {"key", secret + std::string("\x01")}},
         "Anahtar tek satır olmalı, denetim karakteri içeremez."},
        {{{"service", "anthropic"}, {"key", std::string(kMaxKeyBytes + 1, 'k')}},
         "Anahtar çok uzun (en çok 1024 bayt)."},
        {{{"service", "anthropic"}, {"key", secret + "\xff"}}, "Anahtar geçerli bir metin değil."},
    };
    for (const auto& c : cases) {
        const auto r = call("anahtar-kaydet", c.args);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(r.error().find(secret), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(home_ + "/.kavrinvideo"));

    // Where the folder cannot be made, the system says why.
    write_file(home_ + "/.kavrinvideo", "a file in the folder's place");
    const auto r = call("anahtar-kaydet", {{"service", "anthropic"}, {"key", secret}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "anahtar klasörü hazırlanamadı: Not a directory (os error 20)");
}

TEST_F(SetupCommandsTest, AKeyIsTriedByThePipelineWithTheServiceNameOnly) {
    std::filesystem::create_directories(home_ + "/.kavrinvideo");
    write_file(home_ + "/.kavrinvideo/anthropic_key", "sk-ant-on-disk\n", 0600);
    pipeline_says({{"out", {json{{"result", {{"service", "anthropic"}, {"ok", true}}}}.dump()}}});
    const auto r = call("anahtar-sina", {{"service", "anthropic"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), json({{"service", "anthropic"}, {"ok", true}}));
    EXPECT_EQ(pipeline_runs(), std::vector<json>{json::array({"--test-key=anthropic"})});

    const auto refused = call("anahtar-sina", {{"service", "openai"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_code(), ErrorCode::invalid_argument);
}

}  // namespace
}  // namespace kv::testing
