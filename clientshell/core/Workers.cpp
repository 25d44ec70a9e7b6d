#include "core/Workers.h"

#include <QDebug>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/GlobalContext.h"

namespace {

struct Tracked {
    std::thread thread;
    // Shared with the thread, which may still set it after its entry left the list.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// The quit joins every thread. A process that ends another way (its X server went away, say)
// must not die in std::thread's destructor on the way out: what still runs is let go.
struct TrackedThreads : std::list<Tracked> {
    ~TrackedThreads() {
        for (Tracked& entry : *this) {
            if (!entry.thread.joinable()) continue;
            if (entry.done->load()) {
                entry.thread.join();
            } else {
                entry.thread.detach();
            }
        }
    }
};

std::mutex trackedLock;
TrackedThreads tracked;
std::atomic<bool> closing{false};
std::mutex quitCancelLock;
std::shared_ptr<platform::PipeCancel> quitting = std::make_shared<platform::PipeCancel>();

// Joins the threads that have finished, so a long run does not pile up ended threads.
void reapFinished() {
    for (auto it = tracked.begin(); it != tracked.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = tracked.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

void startTrackedThread(std::function<void()> body) {
    std::lock_guard<std::mutex> guard(trackedLock);
    reapFinished();
    Tracked& entry = tracked.emplace_back();
    entry.thread = std::thread([done = entry.done, body = std::move(body)] {
        body();
        done->store(true);
    });
}

void runDetached(std::function<void()> job) {
    if (closing.load()) {
        qDebug("runDetached: the client is quitting, the job is dropped");
        return;
    }
    startTrackedThread([job = std::move(job)] {
        std::shared_lock<std::shared_mutex> shared(GlobalContext::instance().workerLock);
        if (closing.load()) return;
        job();
    });
}

bool workersClosing() { return closing.load(); }

bool beginClosingWorkers() {
    if (closing.exchange(true)) return false;
    std::lock_guard<std::mutex> guard(quitCancelLock);
    quitting->Cancel();
    return true;
}

void reopenWorkersForTesting() {
    std::lock_guard<std::mutex> guard(quitCancelLock);
    quitting = std::make_shared<platform::PipeCancel>();
    closing.store(false);
}

std::shared_ptr<const platform::PipeCancel> quitCancel() {
    std::lock_guard<std::mutex> guard(quitCancelLock);
    return quitting;
}

void joinWorkers() {
    for (;;) {
        std::thread next;
        {
            std::lock_guard<std::mutex> guard(trackedLock);
            reapFinished();
            if (tracked.empty()) return;
            // Joined outside the lock: a thread that is still running may start another.
            next = std::move(tracked.front().thread);
            tracked.pop_front();
        }
        next.join();
    }
}
