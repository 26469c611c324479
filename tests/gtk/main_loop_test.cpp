// Getting onto the main loop from a worker: never by running on the worker,
// also once the loop has ended (when GLib would run the callable in place).
#include "gtk/main_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace kv::gtk {
namespace {

void drain_default_context() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(RunOnMain, AWorkerNeverRunsTheCallableItself) {
    // No loop turns here, as after the window's loop has returned.
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    std::thread worker([&] {
        run_on_main([&] {
            ran_on = std::this_thread::get_id();
            ran = true;
        });
    });
    worker.join();
    EXPECT_FALSE(ran) << "run on the worker";
    drain_default_context();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(RunOnMain, FromTheRunningLoopItRunsAtOnceAndInOrder) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct Seen {
        GMainLoop* loop;
        std::string order;
    } seen{loop, ""};
    g_idle_add(
        +[](gpointer data) -> gboolean {
            auto& s = *static_cast<Seen*>(data);
            run_on_main([&s] { s.order += "a"; });
            s.order += "b";
            std::thread([&s] {
                run_on_main([&s] { s.order += "c"; });
                run_on_main([&s] {
                    s.order += "d";
                    g_main_loop_quit(s.loop);
                });
            }).join();
            return G_SOURCE_REMOVE;
        },
        &seen);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    EXPECT_EQ(seen.order, "abcd");
    drain_default_context();
}

}  // namespace
}  // namespace kv::gtk
