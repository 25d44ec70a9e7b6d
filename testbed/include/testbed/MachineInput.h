// The remote machine's input port: receives the player's key and mouse datagrams on
// 127.0.0.1, decodes them with its own codec and keeps what a remote desktop would act on:
// the held keys, the buttons, the wheel, the summed movement, the pointer's place and every
// sequence number seen.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace testbed {

struct InputKeyPacket {
    uint64_t sequence = 0;
    std::vector<uint8_t> keys;  // held, in pressing order
};

struct InputMousePacket {
    uint64_t sequence = 0;
    uint8_t buttons = 0;
    int8_t wheel = 0;
    float x = 0, y = 0;
    int16_t moveX = 0, moveY = 0;
};

// Decoders of one datagram; nothing when the size, the mark or the kind is wrong, or when a
// key packet claims more than 10 keys.
std::optional<InputKeyPacket> DecodeInputKeyPacket(const uint8_t* data, size_t length);
std::optional<InputMousePacket> DecodeInputMousePacket(const uint8_t* data, size_t length);

class MachineInput {
  public:
    struct Record {
        std::vector<uint8_t> heldKeys;  // as the newest key packet says
        uint8_t buttons = 0;
        int wheelSum = 0;              // signed wheel bytes added up
        std::vector<int8_t> wheels;    // every non-zero wheel byte
        int64_t moveX = 0, moveY = 0;  // movement added up
        float x = 0, y = 0;
        uint16_t fromPort = 0;  // the sender of the newest accepted packet
        uint64_t keyPackets = 0, mousePackets = 0, rejected = 0;
        std::vector<uint64_t> sequences;            // every accepted packet's, in arrival order
        std::vector<std::vector<uint8_t>> keySets;  // every key packet's set, in arrival order
        // When the packet arrived that last changed the held keys / the buttons, so that a
        // waiter woken late still learns when the remote desktop would have acted; the clock's
        // epoch until the first change.
        std::chrono::steady_clock::time_point keysChangedAt, buttonsChangedAt;
    };

    // Binds an ephemeral UDP port on 127.0.0.1 and starts receiving; throws std::runtime_error
    // when it cannot.
    MachineInput();
    ~MachineInput();
    MachineInput(const MachineInput&) = delete;
    MachineInput& operator=(const MachineInput&) = delete;

    // A stopped receiver binds a fresh port and receives again; nothing when it runs. Throws
    // std::runtime_error when it cannot.
    void Start();
    // Joins the receiver and closes the port (then 0); the record stays. Idempotent.
    void Stop();
    uint16_t Port() const { return port_; }
    Record Snapshot();
    // Waits up to `timeoutMs` until `done` holds for the record; the last result.
    bool WaitFor(const std::function<bool(const Record&)>& done, int timeoutMs);

  private:
    void ReceiveLoop();
    // Every packet counts, whichever port it comes from: a reconnected player sends from a
    // new one.
    void Accept(const uint8_t* data, size_t length, uint16_t fromPort);
    void CloseSockets();

    int socket_ = -1;
    int wakePipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    Record record_;
    std::thread receiver_;
};

}  // namespace testbed
