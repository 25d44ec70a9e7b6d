/*
 * Serves the machine's cursor channel on a loopback UDP socket, opened by the constructor, which
 * throws if it cannot bind. A receive thread treats the sender of the latest datagram as the
 * player and keeps each 48-byte datagram as an acknowledgement. Static builders lay out cursor
 * messages behind a little-endian header, and Fragments cuts a message into numbered datagrams.
 * Send numbers a message, fragments it and sends the pieces to the player in any chosen order.
 * Callers wait on a condition variable for a player or for the ack of a given message number.
 */
#include "testbed/MachineCursor.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace testbed {

namespace {

// Writes the low 16 bits little-endian, so 300 becomes 0x2C then 0x01; larger values are cut to 16
// bits.
void PutWord(std::vector<uint8_t>& out, size_t at, int value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Byte 0 is the kind and bytes 1-4 the hotspot. The rest of the kMessageHeaderSize bytes start as
// zero and are filled by the kind-specific builders.
std::vector<uint8_t> MessageHeader(int kind, int hotX, int hotY) {
    std::vector<uint8_t> message(MachineCursor::kMessageHeaderSize, 0);
    message[0] = static_cast<uint8_t>(kind);
    PutWord(message, 1, hotX);
    PutWord(message, 3, hotY);
    return message;
}

}  // namespace

MachineCursor::MachineCursor() { Start(); }

MachineCursor::~MachineCursor() { Stop(); }

void MachineCursor::Start() {
    if (receiver_.joinable()) return;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("cursor port: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd_);
        fd_ = -1;
        throw std::runtime_error("cursor port: cannot bind");
    }
    port_ = ntohs(address.sin_port);
    stop_ = false;
    receiver_ = std::thread(&MachineCursor::ReceiveLoop, this);
}

void MachineCursor::Stop() {
    stop_ = true;
    if (receiver_.joinable()) receiver_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    port_ = 0;
}

std::optional<uint16_t> MachineCursor::PlayerPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!player_) return std::nullopt;
    return ntohs(player_->sin_port);
}

void MachineCursor::ReceiveLoop() {
    uint8_t buffer[2048];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms poll bounds how long Stop waits for the join.
        if (poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        ++received_;
        player_ = from;
        // Only datagrams of exactly 48 bytes count as acks: number from bytes 0-1, sequence from
        // bytes 8-15 little-endian, token from bytes 16-47. Bytes 2-7 are kept only in the raw
        // copy. Datagrams of other sizes still raise the count and still move the player address.
        if (n == 48) {
            CursorAck ack;
            ack.number = static_cast<uint16_t>(buffer[0] | buffer[1] << 8);
            for (int i = 0; i < 8; ++i) ack.sequence |= static_cast<uint64_t>(buffer[8 + i]) << (8 * i);
            ack.token.assign(buffer + 16, buffer + 48);
            ack.bytes.assign(buffer, buffer + 48);
            ack.at = std::chrono::steady_clock::now();
            acks_.push_back(std::move(ack));
        }
        changed_.notify_all();
    }
}

std::vector<uint8_t> MachineCursor::PngMessage(const std::vector<uint8_t>& png, int hotX, int hotY) {
    std::vector<uint8_t> message = MessageHeader(1, hotX, hotY);
    // The size field is 16 bits, so a PNG over 65535 bytes records only the low bits of its size.
    PutWord(message, 11, static_cast<int>(png.size()));
    message.insert(message.end(), png.begin(), png.end());
    return message;
}

std::vector<uint8_t> MachineCursor::MonochromeMessage(int width, int height, int planeFactor, int hotX,
                                                      int hotY, const std::vector<uint8_t>& andPlane,
                                                      const std::vector<uint8_t>& xorPlane) {
    std::vector<uint8_t> message = MessageHeader(2, hotX, hotY);
    PutWord(message, 5, height);
    PutWord(message, 7, width);
    PutWord(message, 9, planeFactor);
    // The XOR plane begins width * factor bytes into the image, whatever the AND plane's size.
    std::vector<uint8_t> image(andPlane);
    // Pads the AND plane with zeros or cuts it to width * factor bytes. Width 32 and factor 4 give
    // 128, so a 100-byte AND plane gains 28 zeros before the XOR plane.
    image.resize(static_cast<size_t>(width) * planeFactor);
    image.insert(image.end(), xorPlane.begin(), xorPlane.end());
    message.insert(message.end(), image.begin(), image.end());
    return message;
}

// Only a header with a zero hotspot; the caller supplies the kind.
std::vector<uint8_t> MachineCursor::HideMessage(int kind) { return MessageHeader(kind, 0, 0); }

std::vector<std::vector<uint8_t>> MachineCursor::Fragments(uint16_t number,
                                                           const std::vector<uint8_t>& message,
                                                           int payloadSize) {
    // Rounds up, with a floor of one, so an empty message still yields one header-only datagram.
    // 2500 bytes with payloadSize 1000 give three fragments of 1000, 1000 and 500 bytes.
    // payloadSize must be positive.
    const size_t count = std::max<size_t>(1, (message.size() + payloadSize - 1) / payloadSize);
    std::vector<std::vector<uint8_t>> fragments;
    for (size_t i = 0; i < count; ++i) {
        const size_t begin = i * payloadSize;
        const size_t end = std::min(message.size(), begin + payloadSize);
        // Each header carries the message number, fragment index and fragment count as 16-bit
        // words. Byte 6 is set to 1 and the rest are zero up to kHeaderSize.
        std::vector<uint8_t> datagram(kHeaderSize, 0);
        PutWord(datagram, 0, number);
        PutWord(datagram, 2, static_cast<int>(i));
        PutWord(datagram, 4, static_cast<int>(count));
        datagram[6] = 1;
        datagram.insert(datagram.end(), message.begin() + begin, message.begin() + end);
        fragments.push_back(std::move(datagram));
    }
    return fragments;
}

void MachineCursor::SetNextNumber(uint16_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = number;
}

uint16_t MachineCursor::Send(const std::vector<uint8_t>& message, const std::vector<int>& order,
                             int payloadSize) {
    uint16_t number;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Numbers advance once per Send and wrap at 65535; SetNextNumber moves the counter.
        number = next_++;
    }
    const auto fragments = Fragments(number, message, payloadSize);
    // An empty order sends every fragment in sequence. Otherwise only the listed indices go out,
    // in that order and possibly repeated, so fragments can be dropped, duplicated or reordered.
    // An out-of-range index throws from at(), and the send results are not checked.
    if (order.empty()) {
        for (const auto& fragment : fragments) SendRaw(fragment);
    } else {
        for (int index : order) SendRaw(fragments.at(static_cast<size_t>(index)));
    }
    return number;
}

bool MachineCursor::SendRaw(const std::vector<uint8_t>& datagram) {
    // The address is copied under the lock and the send is made without it, so a slow send does
    // not block the receive thread. Before any datagram has arrived there is no destination, and
    // the method returns false.
    std::optional<sockaddr_in> player;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        player = player_;
    }
    if (!player) return false;
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&*player),
                  sizeof *player) == static_cast<ssize_t>(datagram.size());
}

bool MachineCursor::WaitForPlayer(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return player_.has_value(); });
}

// Scans every ack ever received, not only new ones. An ack that arrived before the call, or one
// for an earlier message with the same wrapped number, satisfies the wait. Returns the first
// match, or nothing on timeout.
std::optional<CursorAck> MachineCursor::WaitForAck(uint16_t number, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<CursorAck> found;
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& ack : acks_) {
            if (ack.number == number) {
                found = ack;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<CursorAck> MachineCursor::Acks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acks_;
}

int MachineCursor::DatagramsReceived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

}  // namespace testbed
