/*
 * Receives the player's input datagrams on a loopback UDP port opened by the constructor, which
 * throws if it cannot bind. A thread blocks in poll on the socket and on the read end of a pipe,
 * and Stop writes one byte to the pipe to end it. Each datagram is decoded as a 28-byte key packet
 * or a 31-byte mouse packet and folded into one Record under a mutex, or else counted as rejected.
 * Snapshot copies the record, and WaitFor blocks until a caller's predicate holds on it.
 */
#include "testbed/MachineInput.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testbed {
namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kKeySize = 28;
constexpr size_t kMouseSize = 31;
constexpr size_t kMaxKeys = 10;

// Reads from byte 7 down, so byte 0 ends up least significant.
uint64_t Le64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Assembles the four bytes little-endian, then copies the 32 bits into a float unchanged.
float LeFloat(const uint8_t* p) {
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Header: six zero bytes, the mark 0x0303, the sequence number; byte 16 is the kind.
bool HeaderOf(const uint8_t* data, size_t length, size_t size, uint8_t kind) {
    // The length must equal the packet's exact size, so extra or missing bytes reject it. Bytes
    // 8-15 hold the sequence and are not checked here.
    if (length != size || length < kHeaderSize + 1) return false;
    for (int i = 0; i < 6; ++i) {
        if (data[i] != 0) return false;
    }
    return Le16(data + 6) == 0x0303 && data[16] == kind;
}

}  // namespace

std::optional<InputKeyPacket> DecodeInputKeyPacket(const uint8_t* data, size_t length) {
    // Byte 17 is the key count, at most 10, and the keys follow from byte 18; 18 + 10 = 28 keeps
    // them inside the packet. With a count of 3 only bytes 18-20 are taken, and the rest are
    // ignored.
    if (!HeaderOf(data, length, kKeySize, 0) || data[17] > kMaxKeys) return std::nullopt;
    InputKeyPacket packet;
    packet.sequence = Le64(data + 8);
    packet.keys.assign(data + 18, data + 18 + data[17]);
    return packet;
}

std::optional<InputMousePacket> DecodeInputMousePacket(const uint8_t* data, size_t length) {
    if (!HeaderOf(data, length, kMouseSize, 1)) return std::nullopt;
    InputMousePacket packet;
    packet.sequence = Le64(data + 8);
    packet.buttons = data[17];
    // Wheel and both movement deltas are signed; x and y are floats at bytes 19 and 23, and the
    // packet ends at byte 31.
    packet.wheel = static_cast<int8_t>(data[18]);
    packet.x = LeFloat(data + 19);
    packet.y = LeFloat(data + 23);
    packet.moveX = static_cast<int16_t>(Le16(data + 27));
    packet.moveY = static_cast<int16_t>(Le16(data + 29));
    return packet;
}

MachineInput::MachineInput() { Start(); }

MachineInput::~MachineInput() { Stop(); }

void MachineInput::Start() {
    if (receiver_.joinable()) return;
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0 lets the system choose. If the socket, pipe, bind or getsockname fails, whatever was
    // opened is closed and the constructor's call throws.
    if (socket_ < 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0 ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        CloseSockets();
        throw std::runtime_error("input port: cannot bind");
    }
    port_ = ntohs(address.sin_port);
    receiver_ = std::thread(&MachineInput::ReceiveLoop, this);
}

void MachineInput::Stop() {
    if (receiver_.joinable()) {
        const char stop = 1;
        // The byte wakes the receiver's poll; the loop returns on any pipe event without reading
        // it.
        if (::write(wakePipe_[1], &stop, 1) != 1) {
            // The pipe cannot be full: nothing else writes to it.
        }
        receiver_.join();
    }
    CloseSockets();
}

void MachineInput::CloseSockets() {
    for (int* fd : {&socket_, &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    port_ = 0;
}

void MachineInput::ReceiveLoop() {
    // One byte more than the largest packet, so an over-long datagram is seen as such.
    uint8_t buffer[64];
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // Waits with no timeout, so only a datagram or the pipe wakes the loop.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        // MSG_TRUNC makes recvfrom report the datagram's full length. A 100-byte datagram reports
        // 100, is clamped to 64, then fails every size check and is rejected.
        const ssize_t got = ::recvfrom(socket_, buffer, sizeof buffer, MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got < 0) continue;
        Accept(buffer, static_cast<size_t>(got) > sizeof buffer ? sizeof buffer : static_cast<size_t>(got),
               ntohs(from.sin_port));
    }
}

void MachineInput::Accept(const uint8_t* data, size_t length, uint16_t fromPort) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto keys = DecodeInputKeyPacket(data, length)) {
        // keysChangedAt moves only when the held set differs, order included. A repeated packet is
        // still counted and its sequence kept.
        if (keys->keys != record_.heldKeys) record_.keysChangedAt = now;
        record_.heldKeys = keys->keys;
        record_.keySets.push_back(keys->keys);
        record_.fromPort = fromPort;
        record_.sequences.push_back(keys->sequence);
        ++record_.keyPackets;
    } else if (auto mouse = DecodeInputMousePacket(data, length)) {
        if (mouse->buttons != record_.buttons) record_.buttonsChangedAt = now;
        record_.buttons = mouse->buttons;
        // Only nonzero wheel steps are listed, but all of them are summed. Movement accumulates,
        // while x and y take the latest position.
        if (mouse->wheel != 0) record_.wheels.push_back(mouse->wheel);
        record_.wheelSum += mouse->wheel;
        record_.moveX += mouse->moveX;
        record_.moveY += mouse->moveY;
        record_.x = mouse->x;
        record_.y = mouse->y;
        record_.fromPort = fromPort;
        record_.sequences.push_back(mouse->sequence);
        ++record_.mousePackets;
    } else {
        ++record_.rejected;
    }
    changed_.notify_all();
}

MachineInput::Record MachineInput::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

bool MachineInput::WaitFor(const std::function<bool(const Record&)>& done, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs while holding mutex_, so it must not call Snapshot, which locks the same
    // mutex.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(record_); });
}

}  // namespace testbed
