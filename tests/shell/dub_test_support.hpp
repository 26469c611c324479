#pragma once
// Shared by the dubbing tests: a throw-away HOME, a recorder for progress
// events, stand-in pipelines that honour the pipeline's contract, and a guard
// that turns a stalled job into a failure instead of a hang.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_support.hpp"
#include "lib/dub/dub_job.hpp"
#include "temp_dir.hpp"

namespace kv::testing {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    chmod(path.c_str(), mode);
}

// Collects `dublaj-progress` payloads from any thread.
class EventLog {
public:
    EmitFn emitter() {
        return [this](const std::string& event, const json& payload) {
            std::lock_guard lock(mutex_);
            names_.push_back(event);
            payloads_.push_back(payload);
            threads_.push_back(std::this_thread::get_id());
        };
    }
    // The payloads as texts; every one must be a JSON string that serialises.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < payloads_.size(); ++i) {
            EXPECT_EQ(names_[i], "dublaj-progress");
            EXPECT_TRUE(payloads_[i].is_string());
            EXPECT_NO_THROW((void)payloads_[i].dump());
            out.push_back(payloads_[i].get<std::string>());
        }
        return out;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<json> payloads_;
    std::vector<std::thread::id> threads_;
};

// Receives the one answer to a call. The promise is shared with the responder,
// so the worker may still be inside it when the test has its answer and ends.
class Answer {
public:
    Answer() : promise_(std::make_shared<std::promise<Result<json>>>()), future_(promise_->get_future()) {}
    Responder responder() {
        return [p = promise_](Result<json> r) { p->set_value(std::move(r)); };
    }
    bool arrives_within(std::chrono::milliseconds limit) {
        return future_.wait_for(limit) == std::future_status::ready;
    }
    Result<json> get() { return future_.get(); }

private:
    std::shared_ptr<std::promise<Result<json>>> promise_;
    std::future<Result<json>> future_;
};

// Runs `work` on a thread of its own; a job that has not ended in time fails
// the test run outright rather than leaving it hanging.
template <class F>
auto within(std::chrono::seconds limit, F work) {
    using R = decltype(work());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the job did not end within " << limit.count() << " s";
        std::fprintf(stderr, "stalled job, giving up\n");
        std::fflush(nullptr);
        std::abort();
    }
    return done.get();
}

// A result line as the pipeline prints it, for stand-ins written in sh.
inline std::string result_line(const json& result) { return json{{"result", result}}.dump(); }

// A fresh temporary folder as HOME for each test, with XDG_DATA_HOME unset;
// both come back as they were after.
class TempHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = root_ + "/home";
        bin_ = root_ + "/bin";
        temp_root_ = root_ + "/tmp";
        for (const auto& folder : {home_, bin_, temp_root_}) std::filesystem::create_directories(folder);
        keep("HOME", home_);
        keep("XDG_DATA_HOME", std::nullopt);
        commands_.scope = FileScope(UserFolders{home_, home_ + "/Downloads", home_ + "/Desktop"});
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }
    // Sets (or unsets) an environment variable until the test ends.
    void keep(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

    std::string data_folder() const { return home_ + "/.local/share/kavrinvideo"; }
    std::string script_path() const { return data_folder() + "/dub.pyz"; }

    // An interpreter stand-in that prints each argument it gets, then its
    // PATH, then a result line naming one output (and no cues).
    std::string argument_echo(const std::string& name = "argecho") {
        const std::string path = bin_ + "/" + name;
        write_file(path,
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                   "printf 'PATH=%s\\n' \"$PATH\"\n"
                   "printf '%s\\n' '" +
                       result_line({{"outputs", {"/x/film.dublaj-female.mp4"}},
                                    {"warnings", json::array()},
                                    {"segments", json::array()}}) +
                       "'\n",
                   0755);
        return path;
    }

    DubJobSettings settings(const std::string& script, std::vector<std::string> interpreters) {
        scripts_.push_back(std::make_shared<std::string>(script));
        return DubJobSettings{*scripts_.back(), std::move(interpreters),
                              "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin", temp_root_};
    }
    DubJobSettings python(const std::string& script) { return settings(script, {"/usr/bin/python3"}); }
    DubJobSettings shell(const std::string& script) { return settings(script, {"/bin/sh"}); }

    struct Run {
        Result<json> result;
        std::vector<std::string> lines;
    };
    // The pipeline run by itself, with `args` after its path.
    Run run(const DubJobSettings& s, const std::vector<std::string>& args = {"/tmp/film.mp4"},
            const StopSignal* stop = nullptr) {
        auto log = std::make_shared<EventLog>();
        Result<json> result =
            within(std::chrono::seconds(120), [&, log] { return run_pipeline(log->emitter(), args, s, stop); });
        return Run{std::move(result), log->lines()};
    }
    // A command through the dispatcher, with HOME in its file scope.
    Run command(const DubJobSettings& s, const std::string& name, const json& args) {
        auto log = std::make_shared<EventLog>();
        CommandSettings with;
        with.dub = s;
        Answer answer;
        if (!commands_.dispatch(commands_.context(log->emitter(), with), name, args, answer.responder()))
            return Run{Error{ErrorCode::not_found, "no such command"}, {}};
        Result<json> result = within(std::chrono::seconds(120), [&answer] { return answer.get(); });
        return Run{std::move(result), log->lines()};
    }

    TempDir temp_{"kv-dub-test"};
    const std::string root_ = temp_.path();
    std::string home_, bin_, temp_root_;
    std::map<std::string, std::optional<std::string>> saved_;
    std::vector<std::shared_ptr<std::string>> scripts_;
    TestCommands commands_;
};

}  // namespace kv::testing
