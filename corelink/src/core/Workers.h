// Every thread CoreLink starts is started here, so that CloseCoreLink can stop and join
// all of them: nothing CoreLink starts outlives the library's session.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corelink {

class Workers {
public:
    static Workers& Instance();

    // Runs body on a new thread that belongs to the current library session.
    void Start(std::string name, std::function<void()> body);

    // Asks every running thread to stop and joins them all. Long waits inside them (web
    // transfers, sleeps through SleepUnlessStopped) end early.
    void StopAndJoinAll();

    // True on a thread started here once StopAndJoinAll asked it to stop; false elsewhere.
    static bool StopRequested();

    // Sleeps up to ms, returning false early when the thread is asked to stop.
    static bool SleepUnlessStopped(unsigned ms);

    // A thread that a worker starts and joins itself (a pool) shares its starter's stop
    // request: take the token on the starter, adopt it on the new thread.
    using StopToken = std::shared_ptr<std::atomic<bool>>;
    static StopToken CurrentStopToken();
    static void AdoptStopToken(StopToken token);

private:
    struct Worker {
        std::string name;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void JoinFinishedLocked();

    std::mutex mutex_;
    std::list<Worker> workers_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace corelink
