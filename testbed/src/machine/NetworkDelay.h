// The network between the remote machine and the player, as the machine's ports see it: what
// crosses it in either direction arrives half a round trip after it left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "testbed/RemoteMachine.h"

namespace testbed {

class NetworkDelay {
  public:
    NetworkDelay() = default;
    ~NetworkDelay();
    NetworkDelay(const NetworkDelay&) = delete;
    NetworkDelay& operator=(const NetworkDelay&) = delete;

    void Start();
    // Joins the thread; what is still on its way is dropped, as is whatever crosses a delaying
    // network from then on.
    void Stop();

    void SetRoundTrip(std::chrono::milliseconds roundTrip);
    std::chrono::milliseconds RoundTrip() const;

    // Runs `arrival` half a round trip from now, on the network's thread, in the order things
    // crossed. Without a round trip it runs at once on the caller's thread, so a machine on
    // plain loopback behaves as if there were no network in between.
    void Cross(std::function<void()> arrival);

  private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::chrono::milliseconds roundTrip_{0};
    bool running_ = false;
    uint64_t crossed_ = 0;
    // By when they arrive, then by the order they crossed in.
    std::map<std::pair<MachineClock::time_point, uint64_t>, std::function<void()>> inFlight_;
    std::thread thread_;
};

}  // namespace testbed
