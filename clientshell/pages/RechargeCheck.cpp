/*
 * Polls CoreLink on a detached worker thread until stopped, asking whether the order of the
 * current pay code has been paid, announcing each paid code once and calling `refresh`. The object
 * and its worker share one `State` through a `shared_ptr`, and every field is read and written
 * under `State::lock`. `running` tells the loop to go on, `alive` says a thread owns the loop, and
 * `refreshDue` asks for a refresh before the next check. `start` either revives a loop still alive
 * or launches a new one, `stop` only clears `running`, and the destructor waits for `alive` to
 * drop.
 */
#include "pages/RechargeCheck.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/Workers.h"
#include "pages/QRCode.h"
#include "platform/Clock.h"
#include "widgets/Toast.h"

struct RechargeCheck::State {
    std::function<void()> refresh;
    int intervalMs = 2000;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool running = false;
    // True from the moment `start` launches a thread until the loop ends or its job is dropped
    // unrun; the destructor waits for it to turn false.
    bool alive = false;
    // Set by every `start`, so the loop calls `refresh` before its first check.
    bool refreshDue = false;
    // Lives as long as the object, so a code announced before a stop is not announced again after
    // a restart.
    std::string lastAnnounced;
};

RechargeCheck::RechargeCheck(std::function<void()> refresh, int intervalMs) : state_(std::make_shared<State>()) {
    state_->refresh = std::move(refresh);
    state_->intervalMs = intervalMs;
}

RechargeCheck::~RechargeCheck() {
    std::unique_lock lock(state_->lock);
    state_->running = false;
    state_->wake.notify_all();
    // Woken by the notify at the end of `loop` or by `CheckJob`'s destructor; a check that was
    // never started has `alive` false and returns at once.
    state_->wake.wait(lock, [this] { return !state_->alive; });
}

namespace {

// The check's job as handed to runDetached. A quit that has begun drops jobs without running
// them: the thread the check counted on never comes, so the job says so as it goes.
template <class State>
struct CheckJob {
    std::shared_ptr<State> state;
    bool ran = false;
    ~CheckJob() {
        // `state` is set only when `start` launches a thread, and `ran` is set once the job
        // begins, so only a job dropped before it ran clears `alive`.
        if (ran || !state) return;
        std::lock_guard lock(state->lock);
        state->alive = false;
        state->wake.notify_all();
    }
};

}  // namespace

void RechargeCheck::start() {
    // Made before the lock is taken: if the job is dropped, its destructor takes that same lock.
    auto job = std::make_shared<CheckJob<State>>();
    {
        std::lock_guard lock(state_->lock);
        if (state_->running) return;
        state_->running = true;
        state_->refreshDue = true;
        // A thread that was stopped but has not yet noticed sees `running` again and goes on, so
        // no second thread starts.
        if (state_->alive) return;
        state_->alive = true;
        job->state = state_;
    }
    runDetached([job] {
        job->ran = true;
        loop(job->state);
    });
}

void RechargeCheck::stop() {
    std::lock_guard lock(state_->lock);
    state_->running = false;
    state_->wake.notify_all();
}

bool RechargeCheck::running() const {
    std::lock_guard lock(state_->lock);
    return state_->running;
}

bool RechargeCheck::threadAlive() const {
    std::lock_guard lock(state_->lock);
    return state_->alive;
}

std::string RechargeCheck::lastAnnouncedPayCode() const {
    std::lock_guard lock(state_->lock);
    return state_->lastAnnounced;
}

void RechargeCheck::loop(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->lock);
    uint64_t since = platform::MonotonicMs();
    while (state->running && !workersClosing()) {
        if (state->refreshDue) {
            state->refreshDue = false;
            // Called without the lock, so `refresh` may call `running()` or the other locked
            // getters without deadlocking on the non-recursive mutex.
            lock.unlock();
            state->refresh();
            lock.lock();
            // The interval counts from the end of the refresh.
            since = platform::MonotonicMs();
            continue;
        }
        // With the default 2000 and `since` at 10000 ms, the first check comes on the first wake
        // after 12000.
        if (platform::MonotonicMs() - since > static_cast<uint64_t>(state->intervalMs)) {
            lock.unlock();
            // The pay code is read and CoreLink is asked without the lock, so `stop` and the
            // getters do not wait on the call.
            const std::string payCode = currentPayCode().get();
            const int result = coreLink().CheckCharge(APIWrapper::instance()->token().c_str(), payCode.c_str());
            lock.lock();
            // Compared and stored under the lock: a payment is announced once, whichever
            // round sees it first.
            const bool announce = result == 0 && payCode != state->lastAnnounced;
            if (announce) state->lastAnnounced = payCode;
            // A result of 0 is taken as paid: `refresh` runs after every such check, also when the
            // code was already announced.
            if (result == 0) {
                lock.unlock();
                if (announce) popupMsgW(L"充值成功");
                state->refresh();
                lock.lock();
            }
            since = platform::MonotonicMs();
            continue;
        }
        // Wakes every 50 ms to test the clock, or sooner when `stop` or the destructor notifies.
        state->wake.wait_for(lock, std::chrono::milliseconds(50));
    }
    // Still under the lock, so the destructor's wait sees `alive` turn false together with the
    // notify.
    state->alive = false;
    state->wake.notify_all();
}
