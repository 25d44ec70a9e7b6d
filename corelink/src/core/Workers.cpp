/*
 * Tracks each thread started for a library session. Start hands each thread the session's shared
 * stop flag through the thread_local t_stop and marks the thread done when its body returns.
 * Finished threads are joined lazily on the next Start. StopAndJoinAll takes the list and swaps in
 * a fresh flag under the mutex, raises the old flag and wakes sleepers. It then joins outside the
 * mutex, so a worker that calls Start during shutdown does not block; that new thread joins the
 * next session's list.
 */
#include "core/Workers.h"

#include <chrono>
#include <condition_variable>

namespace corelink {
namespace {

// The stop flag of the session the current thread was started for; null on other threads.
thread_local std::shared_ptr<std::atomic<bool>> t_stop;

std::mutex g_sleepMutex;
std::condition_variable g_sleepWake;

}  // namespace

Workers& Workers::Instance() {
    static Workers* workers = new Workers();  // threads may still be asked about it at exit
    return *workers;
}

void Workers::Start(std::string name, std::function<void()> body) {
    std::lock_guard<std::mutex> lock(mutex_);
    JoinFinishedLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The flag is copied under the mutex, so the thread belongs to the session that is current at
    // Start, even if StopAndJoinAll replaces stop_ later.
    auto stop = stop_;
    std::thread thread([body = std::move(body), done, stop] {
        t_stop = stop;
        body();
        t_stop.reset();
        // done is set only after the body returns and t_stop is cleared, which lets
        // JoinFinishedLocked join the thread without blocking for long.
        done->store(true);
    });
    workers_.push_back(Worker{std::move(name), std::move(thread), std::move(done)});
}

void Workers::JoinFinishedLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void Workers::StopAndJoinAll() {
    std::list<Worker> running;
    std::shared_ptr<std::atomic<bool>> stop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running.swap(workers_);
        stop = stop_;
        stop_ = std::make_shared<std::atomic<bool>>(false);  // the next session starts afresh
    }
    {
        // Raising the flag under the sleepers' mutex means a sleeper that has just seen it unset
        // cannot miss the notify before it starts waiting.
        std::lock_guard<std::mutex> lock(g_sleepMutex);
        stop->store(true);
    }
    g_sleepWake.notify_all();
    for (Worker& worker : running) worker.thread.join();
}

bool Workers::StopRequested() { return t_stop && t_stop->load(); }

Workers::StopToken Workers::CurrentStopToken() { return t_stop; }

void Workers::AdoptStopToken(StopToken token) { t_stop = std::move(token); }

bool Workers::SleepUnlessStopped(unsigned ms) {
    if (!t_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    std::unique_lock<std::mutex> lock(g_sleepMutex);
    // wait_for returns true once the flag is set, which is negated to false. A timeout gives true.
    // A stop raised before the call returns false at once.
    return !g_sleepWake.wait_for(lock, std::chrono::milliseconds(ms), [] { return t_stop->load(); });
}

}  // namespace corelink
