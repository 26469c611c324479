// Starting children from several threads at once.
#include "lib/process/child_process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {
namespace {

// Whether the pipe reaches its end within `limit`. A child forked by another
// thread holds a copy of every descriptor from its fork until its exec, where
// close-on-exec drops them, so the end may come a moment after our own child
// has ended; a copy that survived the exec would be held for the child's life.
bool reaches_end_within(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return false;
        if (p.revents & POLLHUP) return true;
        char byte;
        if (read(fd, &byte, 1) == 0) return true;  // readable at its end
    }
}

// While one thread starts long-lived children, another starts short ones: once
// a short child has ended, its output pipes must reach their end. Were the
// pipe ends inheritable, a long-lived child forked meanwhile would hold one
// open for the minute it sleeps, far past the wait below.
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
    for (int i = 0; i < 200 && held_open == 0; ++i) {
        auto c = spawn_child("/bin/true", {}, env);
        ASSERT_TRUE(c.ok()) << c.error();
        UniqueFd out = c.value().take_stdout();
        UniqueFd err = c.value().take_stderr();
        auto status = c.value().wait();
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_TRUE(status.value().success());
        for (int fd : {out.get(), err.get()})
            if (!reaches_end_within(fd, std::chrono::seconds(10))) ++held_open;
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
