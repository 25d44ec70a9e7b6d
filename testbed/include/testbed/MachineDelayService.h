#pragma once

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

// The remote machine's delay and message service on 127.0.0.1: an ENet server host on its own
// thread. A delay probe (request code 528) is echoed unchanged after a set delay; a message
// poll (request code 529) is answered at once with the next scripted reply, or with "nothing
// new" (kind 4, result 0) when none is queued. Replies are raw bytes, so malformed ones can be
// scripted as easily as good ones.
class MachineDelayService {
  public:
    MachineDelayService();
    ~MachineDelayService();
    MachineDelayService(const MachineDelayService&) = delete;
    MachineDelayService& operator=(const MachineDelayService&) = delete;

    // Binds `port` (0: an ephemeral one) and starts serving; throws std::runtime_error when
    // the host cannot be created. A stopped service can be started again on the same port.
    void Start(uint16_t port = 0);
    // Stops the thread and joins it; connections vanish without a disconnect, as when the
    // machine goes away.
    void Stop();
    uint16_t Port() const { return port_; }

    void SetEchoDelay(std::chrono::milliseconds delay);
    // While false, probes and polls are received and counted but never answered.
    void SetAnswering(bool answering);

    // Queues the reply to a later poll.
    void QueueReply(std::vector<uint8_t> bytes);
    // A kind-4 reply: result code at 12, the three values at 16, 20 and 24.
    static std::vector<uint8_t> ResultReply(int32_t code, int32_t value1 = 0, int32_t value2 = 0,
                                            int32_t value3 = 0);
    // A kind-8 reply carrying `text`; the length field says `declaredLength`, or the text's
    // true length.
    static std::vector<uint8_t> TextReply(const std::string& text,
                                          std::optional<int32_t> declaredLength = std::nullopt);
    size_t RepliesQueued();

    uint64_t ProbesReceived() const { return probesReceived_.load(); }
    uint64_t PollsReceived() const { return pollsReceived_.load(); }
    uint64_t Connections() const { return connections_.load(); }
    // The port the last connected player sends from (0 before any): where a stranger on the
    // network would aim.
    uint16_t LastClientPort() const { return lastClientPort_.load(); }
    // The bytes of the last probe and the last poll received.
    std::vector<uint8_t> LastProbe();
    std::vector<uint8_t> LastPoll();

  private:
    using Clock = std::chrono::steady_clock;
    struct Echo {
        Clock::time_point due;
        ENetPeer* peer;
        std::vector<uint8_t> bytes;
    };

    void Run();
    void Receive(ENetPeer* peer, const ENetPacket& packet);
    void Send(ENetPeer* peer, const std::vector<uint8_t>& bytes);
    void SendDueEchoes();

    ENetHost* host_ = nullptr;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> answering_{true};

    std::mutex mutex_;  // guards the settings, the script and the records below
    std::chrono::milliseconds echoDelay_{0};
    std::deque<std::vector<uint8_t>> script_;
    std::vector<uint8_t> lastProbe_, lastPoll_;

    std::deque<Echo> echoes_;  // server thread only
    std::atomic<uint64_t> probesReceived_{0};
    std::atomic<uint64_t> pollsReceived_{0};
    std::atomic<uint64_t> connections_{0};
    std::atomic<uint16_t> lastClientPort_{0};
};

}  // namespace testbed
