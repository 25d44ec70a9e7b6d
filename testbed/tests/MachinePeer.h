// The player's side of the remote machine's protocols, in the few lines a test needs: a
// control-stream client and the player's UDP sockets, which speak the bytes directly.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testbed::peer {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline void Put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint16_t Get16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline uint32_t Get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(Get16(b, at)) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}

inline Bytes Frame(uint16_t type, const Bytes& body) {
    Bytes out;
    Put32(out, static_cast<uint32_t>(body.size()));
    Put16(out, type);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes IdentityBody(const std::string& key, int32_t version = 20190222, int16_t constant = 2,
                          int32_t zero = 0) {
    Bytes body;
    Put16(body, 0xFFFF);
    Bytes padded(32, 0);
    std::copy_n(key.begin(), std::min<size_t>(key.size(), 32), padded.begin());
    body.insert(body.end(), padded.begin(), padded.end());
    Put32(body, static_cast<uint32_t>(version));
    Put16(body, static_cast<uint16_t>(constant));
    Put32(body, static_cast<uint32_t>(zero));
    return body;
}

struct StartRequest {
    uint16_t chosenWidth = 320, chosenHeight = 240, width = 320, height = 240;
    uint16_t mbps = 10, fps = 30, packetSize = 1024;
    uint8_t hevc = 0, protocolCode = 0;
};

inline Bytes StartParametersBody(const StartRequest& r) {
    Bytes body;
    for (uint16_t v :
         {uint16_t{0xFF}, r.chosenWidth, r.chosenHeight, r.width, r.height, r.mbps, r.fps, r.packetSize})
        Put16(body, v);
    for (uint8_t v : {uint8_t{1}, uint8_t{1}, r.hevc, r.protocolCode}) body.push_back(v);
    Put16(body, 0);
    return body;
}

inline Bytes CommandBody(uint16_t subCode, uint16_t value1 = 0, uint16_t value2 = 0) {
    Bytes body;
    for (uint16_t v : {subCode, value1, value2, uint16_t{0}}) Put16(body, v);
    return body;
}

struct Message {
    uint16_t type = 0;
    Bytes body;
};

class ControlClient {
  public:
    ~ControlClient() {
        if (fd_ >= 0) close(fd_);
    }

    bool Connect(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool SendBytes(const Bytes& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool Send(uint16_t type, const Bytes& body) { return SendBytes(Frame(type, body)); }
    bool SendControl(const Bytes& body) { return Send(0x1001, body); }

    // Takes whatever arrives within the time into the buffer; false once the peer closed.
    bool Pump(milliseconds within) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(within.count())) <= 0) return true;
        uint8_t chunk[65536];
        const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.insert(buffer_.end(), chunk, chunk + got);
        return true;
    }

    // The next whole message within the time, or nothing.
    std::optional<Message> Read(milliseconds within = milliseconds(2000)) {
        const auto end = Clock::now() + within;
        for (;;) {
            if (buffer_.size() >= 6) {
                const size_t length = Get32(buffer_, 0);
                if (buffer_.size() >= 6 + length) {
                    Message message{Get16(buffer_, 4),
                                    Bytes(buffer_.begin() + 6, buffer_.begin() + 6 + length)};
                    buffer_.erase(buffer_.begin(), buffer_.begin() + 6 + length);
                    return message;
                }
            }
            const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
            if (left.count() <= 0 || closed_ || !Pump(left)) return std::nullopt;
        }
    }

    // Every byte that arrives within the time, framed or not.
    Bytes Drain(milliseconds within) {
        const auto end = Clock::now() + within;
        while (!closed_ && Clock::now() < end)
            Pump(std::chrono::duration_cast<milliseconds>(end - Clock::now()) + milliseconds(1));
        return std::exchange(buffer_, {});
    }

    // True when the peer closes within the time.
    bool ClosedWithin(milliseconds within) {
        Drain(within);
        return closed_;
    }

  private:
    int fd_ = -1;
    Bytes buffer_;
    bool closed_ = false;
};

// One of the player's UDP sockets, on a loopback port of its own and connected to a machine
// port, as the player's are.
class PlayerSocket {
  public:
    explicit PlayerSocket(uint16_t machinePort, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        address.sin_port = htons(machinePort);
        connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~PlayerSocket() { close(fd_); }
    PlayerSocket(const PlayerSocket&) = delete;
    PlayerSocket& operator=(const PlayerSocket&) = delete;

    uint16_t Port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    bool Send(const Bytes& datagram) {
        return send(fd_, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size());
    }
    std::optional<Bytes> Receive(milliseconds within) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(within.count())) <= 0) return std::nullopt;
        Bytes datagram(2048);
        const ssize_t got = recv(fd_, datagram.data(), datagram.size(), 0);
        if (got < 0) return std::nullopt;
        datagram.resize(static_cast<size_t>(got));
        return datagram;
    }
    // Datagrams that arrive within the time.
    int Drain(milliseconds within) {
        int count = 0;
        for (const auto end = Clock::now() + within; Clock::now() < end;) {
            if (Receive(std::chrono::duration_cast<milliseconds>(end - Clock::now()))) ++count;
        }
        return count;
    }

  private:
    int fd_ = -1;
};

// The player's video socket, with room for a burst of frames, and its feedback.
class VideoClient : public PlayerSocket {
  public:
    explicit VideoClient(uint16_t machinePort) : PlayerSocket(machinePort, 4 << 20) {}

    void SendFeedback(uint16_t lastComplete, uint16_t firstMissing, uint16_t missingCount, uint64_t sequence,
                      uint16_t kind = 1) {
        Bytes packet;
        for (uint16_t v : {lastComplete, firstMissing, missingCount, kind}) Put16(packet, v);
        Put32(packet, static_cast<uint32_t>(sequence));
        Put32(packet, static_cast<uint32_t>(sequence >> 32));
        Send(packet);
    }
};

}  // namespace testbed::peer
