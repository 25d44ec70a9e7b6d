#pragma once

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace testbed {

// A data centre's delay-echo server on 127.0.0.1: an ENet server host on its own thread that
// sends every packet it receives back unchanged after a set delay, in the order received.
// Its behaviour can be switched to the ways a real one fails, also while it runs.
class ProbeServer {
  public:
    enum class Behaviour {
        Echo,                 // answer after the set delay
        NoReply,              // accept connections, never answer a probe
        LateReply,            // answer each probe 1500 ms late, past the client's wait
        SilentConnect,        // drop every datagram, so a connect is never answered
        DisconnectOnConnect,  // answer each new connect with a disconnect
        ShortReply,           // answer with the first 10 bytes only
        WrongStamp,           // answer with the stamp (bytes 10-13) inverted
    };

    static constexpr std::chrono::milliseconds kLateReplyDelay{1500};

    ProbeServer();
    ~ProbeServer();
    ProbeServer(const ProbeServer&) = delete;
    ProbeServer& operator=(const ProbeServer&) = delete;

    // Binds an ephemeral port and starts serving; throws std::runtime_error when the host
    // cannot be created.
    void Start();
    // Stops the thread and joins it; replies still waiting are dropped.
    void Stop();
    uint16_t Port() const { return port_; }

    void SetDelay(std::chrono::milliseconds delay);
    void SetBehaviour(Behaviour behaviour);
    // Drops this fraction of probes without answering, in a pseudo-random pattern that the
    // seed fixes.
    void SetLoss(double fraction, uint32_t seed = 1);

    uint64_t ProbesReceived() const { return probesReceived_.load(); }
    uint64_t RepliesSent() const { return repliesSent_.load(); }
    // The port each client connected from, in order.
    std::vector<uint16_t> ClientPorts() const;

  private:
    using Clock = std::chrono::steady_clock;

    struct Reply {
        Clock::time_point due;
        ENetPeer* peer;
        std::vector<uint8_t> bytes;
    };

    static int Intercept(ENetHost* host, ENetEvent* event);
    void Run();
    void Answer(ENetPeer* peer, const ENetPacket& probe);
    void SendDueReplies();
    int NextWaitMs() const;

    ENetHost* host_ = nullptr;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    // Read by the server thread for every datagram, so a change holds for the next one.
    std::atomic<Behaviour> behaviour_{Behaviour::Echo};
    std::mutex settingsMutex_;
    std::chrono::milliseconds delay_{0};
    double loss_ = 0;
    std::mt19937 lossPattern_{1};

    std::deque<Reply> replies_;  // server thread only; in the order the probes came
    mutable std::mutex clientsMutex_;
    std::vector<uint16_t> clientPorts_;
    std::atomic<uint64_t> probesReceived_{0};
    std::atomic<uint64_t> repliesSent_{0};
};

// Several probe servers, one per data centre, started together with the given delays.
class ProbeFarm {
  public:
    explicit ProbeFarm(const std::vector<std::chrono::milliseconds>& delays);
    ~ProbeFarm();

    size_t Size() const { return servers_.size(); }
    ProbeServer& Server(size_t index) { return *servers_.at(index); }
    std::vector<uint16_t> Ports() const;
    void Stop();

  private:
    std::vector<std::unique_ptr<ProbeServer>> servers_;
};

}  // namespace testbed
