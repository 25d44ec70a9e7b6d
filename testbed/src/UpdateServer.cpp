/*
 * Runs a loopback TCP server that speaks a small framed protocol. Each message is a 6-byte header
 * followed by the body; the header holds the body length in four little-endian bytes and then a
 * two-byte tag, low byte first. One thread runs Serve, accepts clients one at a time and hands
 * each to Handle. Handle waits for the first complete message, replies according to the current
 * Behaviour, and keeps reading until the client closes or the server stops. SetAnswer and
 * SetBehaviour change what later replies contain, Connections returns every byte each finished
 * connection sent, and stop_ becoming readable ends both loops.
 */
#include "testbed/UpdateServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testbed {
namespace {

constexpr uint16_t kTag = 0x0A02;

// The length is written low byte first, e.g. 300 becomes 2C 01 00 00, followed by the tag's low
// byte and then its high byte.
std::string Header(uint32_t length, uint16_t tag = kTag) {
    std::string header(6, '\0');
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>(length >> (8 * i));
    header[4] = static_cast<char>(tag & 0xFF);
    header[5] = static_cast<char>(tag >> 8);
    return header;
}

// Stops without reporting when send fails or the peer has closed. MSG_NOSIGNAL makes writing to a
// closed socket return an error instead of raising SIGPIPE.
void SendAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t sent = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) return;
        at += static_cast<size_t>(sent);
    }
}

// Writes two little-endian bytes; bits above 16 are dropped, so a length of 65536 would be written
// as 0.
std::string U16(size_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

}  // namespace

// The body is three fixed bytes, the version's length as U16, the version, the notes' length as
// U16, the notes, and one flag byte. For example, version "1.2" with empty notes gives 3+2+3+2+0+1
// = 11 bytes.
std::string UpdateServer::ReplyBody(const std::string& version, const std::string& notes, uint8_t flag) {
    return std::string("\x02\x01\x00", 3) + U16(version.size()) + version + U16(notes.size()) + notes +
           std::string(1, static_cast<char>(flag));
}

UpdateServer::UpdateServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so bind gets a free port from the kernel, and
    // getsockname then reads that port back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("update server: no listener");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only after port_ is set and the listener is ready.
    thread_ = std::thread([this] { Serve(); });
}

UpdateServer::~UpdateServer() {
    // Cancel makes the stop descriptor readable, which wakes both poll loops. The thread is joined
    // before the listener is closed, so Serve never polls a closed descriptor.
    stop_.Cancel();
    if (thread_.joinable()) thread_.join();
    close(listener_);
}

void UpdateServer::SetAnswer(std::string version, std::string notes, uint8_t flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = std::move(version);
    notes_ = std::move(notes);
    flag_ = flag;
}

void UpdateServer::SetBehaviour(Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = behaviour;
}

std::vector<std::string> UpdateServer::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool UpdateServer::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts only connections that have ended; returns false if fewer than count ended before the
    // timeout.
    return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= count; });
}

void UpdateServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_.Descriptor(), POLLIN, 0}};
        // A poll interrupted by a signal goes round the loop again; any other poll error ends the
        // thread.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Handle runs on this thread, so the next client is accepted only after the previous
        // connection has finished.
        Handle(client);
    }
}

void UpdateServer::Handle(int client) {
    std::string received;
    bool answered = false;
    for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {stop_.Descriptor(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        char buffer[4096];
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<size_t>(got));
        // The request is the first message: 6 header bytes and its body.
        if (answered || received.size() < 6) continue;
        // The body length is rebuilt from the first four bytes, low byte first. The reply waits
        // until the header plus that many body bytes have arrived, even when they come over
        // several recv calls.
        const uint32_t length = static_cast<uint8_t>(received[0]) | (static_cast<uint8_t>(received[1]) << 8) |
                                (static_cast<uint8_t>(received[2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(received[3])) << 24);
        if (received.size() < 6 + length) continue;
        // Only the first message gets a reply; later bytes are just collected into the record.
        answered = true;

        // The reply settings are copied under the lock and sent after unlocking, so a slow send
        // does not block SetAnswer or Connections.
        std::unique_lock<std::mutex> lock(mutex_);
        const Behaviour behaviour = behaviour_;
        const std::string body = ReplyBody(version_, notes_, flag_);
        lock.unlock();
        switch (behaviour) {
            case Behaviour::Answer:
                SendAll(client, Header(static_cast<uint32_t>(body.size())) + body);
                break;
            case Behaviour::Silent:
                break;
            case Behaviour::AnnounceZero:
                SendAll(client, Header(0));
                break;
            case Behaviour::AnnounceTooMany:
                // The header announces 1 << 20 = 1048576 bytes, but only the real body follows it.
                SendAll(client, Header(1 << 20) + body);
                break;
            case Behaviour::LengthsPastBody: {
                std::string broken = body;
                // Byte 3 is the low byte of the version's length. For version "1.2" the length
                // bytes 03 00 become FF 00 = 255, which runs past the end of the 11-byte body.
                broken[3] = static_cast<char>(0xFF);  // the version's length
                SendAll(client, Header(static_cast<uint32_t>(broken.size())) + broken);
                break;
            }
            case Behaviour::CloseMidBody:
                // Sends the full header but only the first half of the body (5 of 11 bytes), then
                // closes the write side. The loop keeps reading until the client closes.
                SendAll(client, Header(static_cast<uint32_t>(body.size())) + body.substr(0, body.size() / 2));
                shutdown(client, SHUT_WR);
                break;
            case Behaviour::WrongTag:
                // The frame is well formed except that its tag is one the client does not expect.
                SendAll(client, Header(static_cast<uint32_t>(body.size()), 0x0A03) + body);
                break;
        }
    }
    close(client);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The connection is recorded only after close, so WaitForConnections counts finished
        // connections, each entry holding every byte that connection received.
        connections_.push_back(received);
    }
    changed_.notify_all();
}

}  // namespace testbed
