// The registry of running jobs and the `durdur` command that stops one.
#include "lib/process/jobs.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command_support.hpp"

namespace kv::testing {
namespace {

using namespace std::chrono_literals;

// What a waiter on the signal's descriptor sees, without waiting.
bool readable(const StopSignal& signal) {
    pollfd p{signal.fd(), POLLIN, 0};
    // With a timeout of zero, poll returns at once: 1 if the descriptor has an event, 0 if not. A
    // failure gives -1, which counts as not readable.
    return poll(&p, 1, 0) == 1;
}

TEST(JobRegistry, StopsAJobByItsNameOnly) {
    JobRegistry jobs;
    auto a = jobs.begin("a");
    auto b = jobs.begin("b");
    auto nameless = jobs.begin("");
    ASSERT_TRUE(a && b && nameless);
    EXPECT_FALSE(readable(a.value()->stop_signal()));

    EXPECT_TRUE(jobs.stop("a"));
    EXPECT_TRUE(a.value()->stop_signal().raised());
    // The flag and the descriptor must change together, since a waiter may be blocked on the
    // descriptor and not look at the flag.
    EXPECT_TRUE(readable(a.value()->stop_signal()));
    EXPECT_FALSE(b.value()->stop_signal().raised());
    EXPECT_FALSE(nameless.value()->stop_signal().raised());
    EXPECT_FALSE(jobs.stop("")) << "a nameless job is not the page's to stop";

    // The handle of the first "b" is still held here, so its name is taken.
    auto again = jobs.begin("b");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error_code(), ErrorCode::invalid_argument);
    EXPECT_EQ(again.error(), "bu adla bir iş zaten çalışıyor: \"b\"");
    b.value().reset();
    EXPECT_TRUE(jobs.begin("b")) << "the name is free once its job has ended";
}

TEST(JobRegistry, AStopThatOvertakesItsJobStopsItAtItsStart) {
    JobRegistry jobs;
    // False means no job of that name is running, yet the registry keeps the request for the next
    // job that begins under it.
    EXPECT_FALSE(jobs.stop("sonra"));
    auto late = jobs.begin("sonra");
    ASSERT_TRUE(late);
    EXPECT_TRUE(late.value()->stop_signal().raised());
    // Frees the name; without this the next begin would be refused as a duplicate.
    late.value().reset();
    auto next = jobs.begin("sonra");
    ASSERT_TRUE(next);
    EXPECT_FALSE(next.value()->stop_signal().raised()) << "a kept stop counts once";
}

TEST(JobRegistry, ClosingStopsEveryJobRefusesNewOnesAndWaitsForTheRest) {
    JobRegistry jobs;
    auto named = jobs.begin("kaydet-1");
    auto nameless = jobs.begin("");
    ASSERT_TRUE(named && nameless);
    // A wait of zero only asks whether the registry is idle now; two held handles make it false.
    EXPECT_FALSE(jobs.wait_idle(0ms));

    // Raising the signals does not end the jobs: they count as running until their handles are
    // dropped.
    jobs.stop_all();
    EXPECT_TRUE(named.value()->stop_signal().raised());
    EXPECT_TRUE(nameless.value()->stop_signal().raised());
    auto refused = jobs.begin("");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_code(), ErrorCode::stopped);

    EXPECT_FALSE(jobs.wait_idle(20ms)) << "two jobs are still tidying up";
    named.value().reset();
    // Moving the handle into the thread leaves no copy here, so its reset ends the last job. That
    // may happen before or during the wait, and both must give true; 60 seconds is only an upper
    // limit.
    std::thread last([job = std::move(nameless.value())]() mutable { job.reset(); });
    EXPECT_TRUE(jobs.wait_idle(60s));
    last.join();
}

TEST(JobRegistry, AHandleMayOutliveItsRegistry) {
    std::shared_ptr<RunningJob> job;
    {
        JobRegistry jobs;
        job = jobs.begin("x").value();
    }
    // The registry was destroyed at the end of the inner block, while this handle kept the job
    // alive.
    job.reset();  // must not touch a registry that is gone
}

TEST(StopCommand, StopsTheNamedJobAndChecksItsArgument) {
    TestCommands commands;
    auto job = commands.jobs.begin("kaydet-7");
    ASSERT_TRUE(job);
    auto call = [&](const json& args) {
        std::optional<Result<json>> answer;
        // The callback writes to a local by reference, so the answer has to arrive before this
        // lambda returns.
        EXPECT_TRUE(commands.dispatch(commands.context(), "durdur", args, [&](Result<json> r) { answer = r; }));
        EXPECT_TRUE(answer.has_value()) << "answered at once";
        return answer.value_or(Error{ErrorCode::internal, "no answer"});
    };
    const auto stopped = call({{"job", "kaydet-7"}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped.value(), (json{{"stopped", true}}));
    EXPECT_TRUE(job.value()->stop_signal().raised());
    // A name without a running job is a normal answer, not an error.
    EXPECT_EQ(call({{"job", "bitmiş"}}).value(), (json{{"stopped", false}}));

    struct Bad {
        json args;
        std::string error;
    };
    // An array has no keys, so it is reported as a missing argument like the empty object. The
    // 129-byte name is one over the limit.
    for (const Bad& b : std::vector<Bad>{
             {json::object(), "durdur komutu: `job` argümanı eksik"},
             {json::array(), "durdur komutu: `job` argümanı eksik"},
             {{{"job", 7}}, "durdur komutu: `job` argümanı metin olmalı"},
             {{{"job", ""}}, "durdur komutu: `job` argümanı 1 ile 128 bayt arasında olmalı"},
             {{{"job", std::string(129, 'x')}}, "durdur komutu: `job` argümanı 1 ile 128 bayt arasında olmalı"},
         }) {
        const auto answer = call(b.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error_code(), ErrorCode::invalid_argument);
        EXPECT_EQ(answer.error(), b.error);
    }
}

}  // namespace
}  // namespace kv::testing
