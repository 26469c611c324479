/*
 * Tracks the running jobs and carries stop requests to them. begin() enters a job under a serial
 * number and returns a handle, whose end removes the entry and wakes wait_idle(). The registry and
 * its handles share one State, guarded by its mutex. At closing, stop_all() has to come before
 * wait_idle(), or new jobs could still enter after the wait.
 */
#include "lib/process/jobs.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "lib/base/text.hpp"

namespace kv {
namespace {

// Stops that arrived before their job are kept this long a list; the page
// sends a stop only for a job it has just started, so a few suffice.
constexpr std::size_t kEarlyStopsKept = 16;

}  // namespace

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The flag is set before the descriptor is written, so a waiter woken by it finds raised() true.
void StopSignal::raise() {
    if (raised_.exchange(true)) return;
    if (fd_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
    }
}

struct JobRegistry::State {
    struct Entry {
        std::string id;
        std::shared_ptr<StopSignal> signal;
    };

    std::mutex mu;
    std::condition_variable ended;
    bool closing = false;
    std::uint64_t next_serial = 1;
    // Keyed by serial, since several unnamed jobs may run at once with the same empty id.
    std::map<std::uint64_t, Entry> running;
    std::deque<std::string> stopped_early;
};

JobRegistry::JobRegistry() : state_(std::make_shared<State>()) {}

Result<std::shared_ptr<RunningJob>> JobRegistry::begin(const std::string& id) {
    auto signal = std::make_shared<StopSignal>();
    // Held from the closing check to the insertion, so stop_all() either finds this job in the
    // list or has it refused.
    std::lock_guard lock(state_->mu);
    if (state_->closing) return Error{ErrorCode::stopped, "uygulama kapanıyor"};
    if (!id.empty()) {
        for (const auto& [serial, entry] : state_->running)
            if (entry.id == id)
                return Error{ErrorCode::invalid_argument, "bu adla bir iş zaten çalışıyor: " + quote(id)};
        auto& early = state_->stopped_early;
        // A kept stop is used up by one job, which still enters the list but with its signal
        // already raised.
        if (auto it = std::find(early.begin(), early.end(), id); it != early.end()) {
            early.erase(it);
            signal->raise();
        }
    }
    const std::uint64_t serial = state_->next_serial++;
    state_->running.emplace(serial, State::Entry{id, signal});
    return std::make_shared<RunningJob>(state_, serial, signal);
}

bool JobRegistry::stop(const std::string& id) {
    std::lock_guard lock(state_->mu);
    bool found = false;
    for (auto& [serial, entry] : state_->running) {
        // Unnamed jobs have an empty id, so without the first test an empty stop would end them
        // all.
        if (!id.empty() && entry.id == id) {
            entry.signal->raise();
            found = true;
        }
    }
    if (!found && !id.empty()) {
        state_->stopped_early.push_back(id);
        if (state_->stopped_early.size() > kEarlyStopsKept) state_->stopped_early.pop_front();
    }
    return found;
}

void JobRegistry::stop_all() {
    std::lock_guard lock(state_->mu);
    state_->closing = true;
    for (auto& [serial, entry] : state_->running) entry.signal->raise();
}

bool JobRegistry::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mu);
    // Waiting releases the mutex, which ending handles need to remove themselves.
    return state_->ended.wait_for(lock, limit, [this] { return state_->running.empty(); });
}

RunningJob::RunningJob(std::shared_ptr<JobRegistry::State> state, std::uint64_t serial,
                       std::shared_ptr<StopSignal> signal)
    : state_(std::move(state)), serial_(serial), signal_(std::move(signal)) {}

// The lock is released before the members go, so the mutex is free by the time this handle lets go
// of State.
RunningJob::~RunningJob() {
    std::lock_guard lock(state_->mu);
    state_->running.erase(serial_);
    state_->ended.notify_all();
}

}  // namespace kv
