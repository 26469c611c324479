// Starting children from several threads at once.
#include "lib/child_process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {
namespace {

// While one thread starts long-lived children, another starts short ones: once
// a short child has ended, its output pipe must be at its end at once. Were
// the pipe ends inheritable, a long-lived child forked meanwhile would hold
// one open and the reader would wait for that child instead.
TEST(ChildProcess, PipesAreNotInheritedByChildrenStartedMeanwhile) {
    const auto env = environment_with("PATH", "/usr/bin:/bin");
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<ChildProcess> sleepers;
    std::thread other([&] {
        while (!stop) {
            auto c = spawn_child("/bin/sleep", {"60"}, env);
            if (!c) continue;
            std::lock_guard lock(mutex);
            sleepers.push_back(std::move(c.value()));
            if (sleepers.size() >= 150) break;
        }
    });

    int held_open = 0;
    for (int i = 0; i < 200; ++i) {
        auto c = spawn_child("/bin/true", {}, env);
        ASSERT_TRUE(c.ok()) << c.error();
        UniqueFd out = c.value().take_stdout();
        UniqueFd err = c.value().take_stderr();
        auto status = c.value().wait();
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_TRUE(status.value().success());
        for (int fd : {out.get(), err.get()}) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) != 1 || !(p.revents & POLLHUP)) ++held_open;
        }
    }
    stop = true;
    other.join();
    for (auto& s : sleepers) kill(s.pid(), SIGKILL);
    EXPECT_EQ(held_open, 0);
}

TEST(ChildProcess, ReportsDeathBySignal) {
    auto c = spawn_child("/bin/sh", {"-c", "kill -USR1 $$"}, environment_with("PATH", "/usr/bin:/bin"));
    ASSERT_TRUE(c.ok()) << c.error();
    auto status = c.value().wait();
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status.value().signaled);
    EXPECT_EQ(status.value().code, SIGUSR1);
    EXPECT_FALSE(status.value().success());
}

}  // namespace
}  // namespace kv
