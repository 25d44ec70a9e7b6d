/*
 * Delays callbacks on a thread of its own, as a network would delay messages. Cross puts each
 * callback in inFlight_ under its due time and a sequence number; Run sleeps until the earliest is
 * due and runs it. Stop ends the thread and drops what is still queued. mutex_ guards the round
 * trip, the queue and running_.
 */
#include "machine/NetworkDelay.h"

#include <utility>

namespace testbed {

NetworkDelay::~NetworkDelay() { Stop(); }

void NetworkDelay::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Start does nothing.
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

void NetworkDelay::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // The queue is cleared after the join, once Run no longer reads it.
    inFlight_.clear();
}

void NetworkDelay::SetRoundTrip(std::chrono::milliseconds roundTrip) {
    std::lock_guard<std::mutex> lock(mutex_);
    roundTrip_ = roundTrip;
}

std::chrono::milliseconds NetworkDelay::RoundTrip() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return roundTrip_;
}

void NetworkDelay::Cross(std::function<void()> arrival) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Microseconds before halving keep an odd round trip exact: 25 ms gives 12500 µs.
        if (roundTrip_.count() > 0) {
            // With a round trip set but no running thread, the arrival is dropped.
            if (running_)
                inFlight_.emplace(
                    std::make_pair(MachineClock::now() + std::chrono::microseconds(roundTrip_) / 2,
                                   crossed_++),
                    std::move(arrival));
            wake_.notify_all();
            return;
        }
    }
    arrival();
}

void NetworkDelay::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
        if (inFlight_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto next = inFlight_.begin();
        const MachineClock::time_point due = next->first.first;
        if (MachineClock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        // Moved out and erased before the unlock, and run without the lock, so an arrival may
        // itself call Cross.
        std::function<void()> arrival = std::move(next->second);
        inFlight_.erase(next);
        lock.unlock();
        arrival();
        lock.lock();
    }
}

}  // namespace testbed
