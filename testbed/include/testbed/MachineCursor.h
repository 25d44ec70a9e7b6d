// The remote machine's cursor port: sends cursor shapes and hide messages to the player in
// fragments, in any order the test asks for, and records the player's acknowledgements (whose
// arrival also tells it the player's address).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace testbed {

struct CursorAck {
    uint16_t number = 0;  // last completed message, 0xFFFF before the first
    uint64_t sequence = 0;
    std::vector<uint8_t> token;  // the 32 bytes as sent
    std::vector<uint8_t> bytes;  // the whole datagram
    std::chrono::steady_clock::time_point at;
};

class MachineCursor {
  public:
    static constexpr int kHeaderSize = 16;
    static constexpr int kMessageHeaderSize = 13;

    MachineCursor();  // bound to an ephemeral port on 127.0.0.1, receiving
    ~MachineCursor();
    MachineCursor(const MachineCursor&) = delete;
    MachineCursor& operator=(const MachineCursor&) = delete;

    // A stopped sender binds a fresh port and receives again; nothing when it runs. Throws
    // std::runtime_error when it cannot.
    void Start();
    // Joins the receiver and closes the port (then 0); the record stays. Idempotent.
    void Stop();
    uint16_t Port() const { return port_; }
    // The player's port: the source of its newest datagram, so a reconnected player's new
    // socket is followed.
    std::optional<uint16_t> PlayerPort() const;

    // The messages, as the cursor channel carries them.
    static std::vector<uint8_t> PngMessage(const std::vector<uint8_t>& png, int hotX, int hotY);
    static std::vector<uint8_t> MonochromeMessage(int width, int height, int planeFactor, int hotX, int hotY,
                                                  const std::vector<uint8_t>& andPlane,
                                                  const std::vector<uint8_t>& xorPlane);
    static std::vector<uint8_t> HideMessage(int kind);  // 3 or 4
    // The fragments of `message` numbered `number`, `payloadSize` bytes of it each.
    static std::vector<std::vector<uint8_t>> Fragments(uint16_t number, const std::vector<uint8_t>& message,
                                                       int payloadSize);

    // Sends `message` under the next number; `order` lists fragment indexes to send (repeats
    // allowed), empty for all in order. Returns the number used. Needs the player's address.
    uint16_t Send(const std::vector<uint8_t>& message, const std::vector<int>& order = {},
                  int payloadSize = 1024);
    void SetNextNumber(uint16_t number);
    // One datagram exactly as given.
    bool SendRaw(const std::vector<uint8_t>& datagram);

    bool WaitForPlayer(std::chrono::milliseconds timeout);
    // Waits until an acknowledgement of `number` arrived; the one that did.
    std::optional<CursorAck> WaitForAck(uint16_t number, std::chrono::milliseconds timeout);
    std::vector<CursorAck> Acks() const;
    // Every datagram from the player, acknowledgement or not.
    int DatagramsReceived() const;

  private:
    void ReceiveLoop();

    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread receiver_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<sockaddr_in> player_;
    std::vector<CursorAck> acks_;
    int received_ = 0;
    uint16_t next_ = 0;
};

}  // namespace testbed
