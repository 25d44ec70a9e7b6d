// The UDP loss-probe server on 127.0.0.1 that ProbeKit's UDP ping test talks to. A client's
// probes are 17 bytes: six zero bytes, 1 while it waits for the answer to its opening (0
// afterwards), 0x0A, a 64-bit sequence number and a mode byte. The first opening (byte 6 = 1)
// of a client is answered with four 16-bit figures at offsets 16-22 (type byte 6 = 1): the
// milliseconds between groups, the number of groups, the packets per group and the size of a
// data packet; then come the groups of data packets (type 3), each with its group number at
// offset 0, its index in the group at 2 and the group size at 4. A script drops, repeats,
// stops or forges packets the way a lossy path does.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace testbed {

class PingServer {
  public:
    struct Script {
        uint16_t intervalMs = 10;  // between two groups: the first figure
        uint16_t groups = 10;
        uint16_t packetsPerGroup = 5;
        uint16_t packetSize = 64;                  // the fourth figure, at least 8
        std::set<std::pair<int, int>> drops;       // (group, index) never sent
        std::set<std::pair<int, int>> duplicates;  // (group, index) sent twice
        bool answer = true;                        // false: every probe goes unanswered
        int answerDelayMs = 0;                     // the answer to an opening comes this much later
        int groupsSent = -1;                       // the server falls silent after this many groups (-1: all)
        // Another socket of this host sends the client a forged answer (1 group of 1) before
        // the real one and every data packet, the dropped ones included.
        bool secondSender = false;
    };

    PingServer();
    ~PingServer();
    PingServer(const PingServer&) = delete;
    PingServer& operator=(const PingServer&) = delete;

    // Binds an ephemeral port and serves on its own thread; throws std::runtime_error when it
    // cannot bind.
    void Start();
    void Stop();
    uint16_t Port() const { return port_; }

    // For the next exchanges (an exchange already running keeps its script).
    void SetScript(const Script& script);

    uint64_t ProbesReceived() const { return probes_.load(); }
    uint64_t Openings() const { return openings_.load(); }
    // The mode byte of the last probe.
    int LastMode() const { return lastMode_.load(); }

  private:
    struct Exchange;
    void Run();

    int fd_ = -1;
    int secondFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex scriptMutex_;
    Script script_;
    std::atomic<uint64_t> probes_{0}, openings_{0};
    std::atomic<int> lastMode_{-1};
};

}  // namespace testbed
