// Small peers on 127.0.0.1 for the player's network tests: a TCP listener that plays the
// remote machine's control stream one message at a time, and a UDP socket that stands for one
// of its channel ports. Every wait has a time-out, so a broken client fails a test instead of
// hanging it; the usual one (kWaitMs) takes the test bed's stretch under the sanitizers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "testbed/WaitStretch.h"

namespace nettest {

using Bytes = std::vector<uint8_t>;

constexpr std::chrono::milliseconds kWait = testbed::Stretched(std::chrono::seconds(5));
constexpr int kWaitMs = static_cast<int>(kWait.count());

inline sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline int BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

inline bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

inline void PutWord(Bytes* b, int v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}

inline void PutInt(Bytes* b, int64_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline int Word(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

// A control-stream message: the 6-byte header and the body.
inline Bytes Message(const Bytes& body, int type = 0x1001) {
    Bytes out;
    PutInt(&out, static_cast<int64_t>(body.size()));
    PutWord(&out, type);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

class TcpPeer {
  public:
    TcpPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 4);
    }
    ~TcpPeer() {
        CloseConnection();
        close(listener_);
    }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    int Port() const { return BoundPort(listener_); }

    bool Accept(int timeoutMs = kWaitMs) {
        if (!WaitReadable(listener_, timeoutMs)) return false;
        CloseConnection();
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }

    // Exactly `n` bytes, or false on a time-out or a close.
    bool Read(Bytes* out, size_t n, int timeoutMs = kWaitMs) {
        out->assign(n, 0);
        size_t got = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got < n) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !WaitReadable(connection_, static_cast<int>(left.count()))) return false;
            ssize_t r = recv(connection_, out->data() + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }

    // One whole message (header included), or an empty one on a time-out or a close.
    Bytes ReadMessage(int timeoutMs = kWaitMs) {
        Bytes header, body;
        if (!Read(&header, 6, timeoutMs)) return {};
        size_t length = static_cast<size_t>(header[0] | header[1] << 8 | header[2] << 16 | header[3] << 24);
        if (!Read(&body, length, timeoutMs)) return {};
        header.insert(header.end(), body.begin(), body.end());
        return header;
    }

    // True when the player closed its end within the time (whatever it sent before is read).
    bool ClosedByPlayer(int timeoutMs = kWaitMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        uint8_t scratch[256];
        while (std::chrono::steady_clock::now() < deadline) {
            if (!WaitReadable(connection_, 50)) continue;
            if (recv(connection_, scratch, sizeof scratch, 0) <= 0) return true;
        }
        return false;
    }

    void Send(const Bytes& bytes) { send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    void CloseConnection() {
        if (connection_ >= 0) close(connection_);
        connection_ = -1;
    }

  private:
    int listener_ = -1;
    int connection_ = -1;
};

class UdpPeer {
  public:
    UdpPeer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~UdpPeer() { close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    int Port() const { return BoundPort(fd_); }

    // The next datagram (its sender noted as the one to answer), or an empty one on a time-out.
    Bytes Receive(int timeoutMs = kWaitMs) {
        if (!WaitReadable(fd_, timeoutMs)) return {};
        Bytes out(65536);
        socklen_t size = sizeof from_;
        ssize_t r = recvfrom(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from_), &size);
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return out;
    }

    // Drops what is queued.
    void Drain() {
        while (WaitReadable(fd_, 0)) Receive(0);
    }

    int SenderPort() const { return ntohs(from_.sin_port); }

    void SendTo(int port, const Bytes& bytes) {
        sockaddr_in to = Loopback(port);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // To whoever sent the last datagram.
    void Reply(const Bytes& bytes) { SendTo(SenderPort(), bytes); }

  private:
    int fd_ = -1;
    sockaddr_in from_{};
};

// Waits (with a generous limit) until `ready` holds; the check runs under `mutex`.
inline bool WaitFor(std::mutex& mutex, std::condition_variable& cv, const std::function<bool()>& ready,
                    int timeoutMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace nettest
