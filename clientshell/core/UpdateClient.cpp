/*
 * Runs the version query over one TCP connection. queryVersion resolves the host, connects within
 * a limit, sends the request with sendMessage, reads the fixed header and then the announced body
 * with receive, and parses the body with parseVersionReply. Every wait goes through waitFor, so a
 * cancel ends a connect or a read at once. The Socket guard closes the descriptor on early
 * returns; once connected, release hands it to disconnect, which sends the goodbye before closing.
 */
#include "core/UpdateClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDebug>
#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Deployment.h"
#include "platform/Clock.h"

namespace {

constexpr uint8_t kVersionRequest[] = {0x02, 0x01, 0x00};
constexpr uint8_t kGoodbye[] = {0x02, 0x00, 0x00};
// The longest single poll in receive, so the overall limit is rechecked at least this often.
constexpr int kWaitSliceMs = 500;

// Closes the socket on every path out of the query.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over so the destructor no longer closes it; the caller must close it,
    // as disconnect does.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Waits for the events on fd, or the cancel; 1 ready, 0 time-out, -1 cancelled or failed.
int waitFor(int fd, short events, int timeoutMs, const platform::PipeCancel* cancel) {
    pollfd fds[2] = {{fd, events, 0}, {cancel ? cancel->Descriptor() : -1, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, cancel ? 2 : 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        // A readable cancel wins over a ready fd: both seen in one poll still give -1.
        if (ready < 0 || (cancel && (fds[1].revents & POLLIN))) return -1;
        return ready == 0 ? 0 : 1;
    }
}

bool connectWithin(int fd, const addrinfo& address, int limitMs, const platform::PipeCancel* cancel) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // A nonblocking connect usually returns EINPROGRESS; writability then only means the attempt
    // ended, so SO_ERROR decides whether it succeeded.
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS || waitFor(fd, POLLOUT, limitMs, cancel) != 1) return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
    }
    // Sends block within the send time-out from here; reads wait in receive().
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

// Little-endian, as the header is: bytes 10 27 00 00 read as 10000.
uint32_t readU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t readU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

}  // namespace

// Skips 3 leading bytes unread; `text` takes a u16 length and that many bytes, checking each
// against the body's end. Example, an 11-byte body: 3 skipped, length 3 and "1.2" (at 8), length 0
// (at 10), flag at index 10.
bool parseVersionReply(const std::vector<uint8_t>& body, _DATA_& record) {
    size_t at = 3;
    auto text = [&](std::string& into) {
        if (at + 2 > body.size()) return false;
        const size_t length = readU16(&body[at]);
        at += 2;
        if (at + length > body.size()) return false;
        into.assign(reinterpret_cast<const char*>(&body[at]), length);
        at += length;
        return true;
    };
    // Filled as a local copy, so a failed parse leaves `record` untouched; on success unused1 and
    // unused2 come back empty.
    _DATA_ read;
    if (!text(read.version) || !text(read.description) || at + 1 > body.size()) return false;
    read.flag = body[at];
    record = read;
    return true;
}

UpdateClient::UpdateClient(std::string host, uint16_t port, Limits limits)
    : host_(std::move(host)), port_(port), limits_(limits) {}

UpdateClient UpdateClient::fromDeployment() {
    const Deployment& deployment = Deployment::current();
    return UpdateClient(deployment.updateHost, static_cast<uint16_t>(deployment.updatePort),
                        Limits{deployment.updateSocketMs, deployment.updateReplyMs});
}

bool UpdateClient::queryVersion(_DATA_& record, const platform::PipeCancel* cancel) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host_.empty() || getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0 || !found) {
        qDebug("DNS failed!");
        return false;
    }
    Socket socket(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    // Milliseconds split for timeval: 5000 gives {5, 0}, 2500 gives {2, 500000}.
    const timeval limit{limits_.socketMs / 1000, (limits_.socketMs % 1000) * 1000};
    // The time-outs are set before connecting; connectWithin restores blocking mode, so each later
    // send waits at most socketMs.
    const bool connected = socket.get() >= 0 &&
                           setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
                           setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
                           connectWithin(socket.get(), *found, limits_.socketMs, cancel);
    freeaddrinfo(found);
    if (!connected) {
        qDebug("update server not reached");
        return false;
    }
    qDebug("Connect update srv OK!");
    if (!sendMessage(socket.get(), kVersionRequest, sizeof kVersionRequest)) {
        qDebug("update request not sent");
        // A failed request still gets a goodbye attempt, and the socket is closed there.
        disconnect(socket.release());
        return false;
    }

    bool answered = false;
    uint8_t header[6];
    // Bytes 0-3 carry the body length, 4-5 the tag. Header and body each get a full replyMs, so a
    // reply may take twice that.
    if (!receive(socket.get(), header, sizeof header, limits_.replyMs, cancel)) {
        qDebug("update server: no reply header");
    } else if (readU16(header + 4) != kTag) {
        qDebug("update server: reply tag 0x%04x refused", readU16(header + 4));
    } else if (readU32(header) > kMaxBody) {
        qDebug("update server: reply of %u bytes refused", readU32(header));
    } else {
        std::vector<uint8_t> body(readU32(header));
        if (!receive(socket.get(), body.data(), body.size(), limits_.replyMs, cancel)) {
            qDebug("update server: reply body incomplete");
        } else if (!body.empty() && !parseVersionReply(body, record)) {
            qDebug("update server: reply lengths run past its %zu bytes", body.size());
        } else {
            answered = true;
        }
    }
    disconnect(socket.release());
    return answered;
}

// The header's length counts both parts but not its own 6 bytes: a 3-byte body goes out as 03 00
// 00 00 02 0A and then the body.
bool UpdateClient::sendMessage(int socket, const void* body, size_t length, const void* second,
                               size_t secondLength) {
    std::lock_guard<std::mutex> guard(sendLock_);
    const uint32_t total = static_cast<uint32_t>(length + secondLength);
    // One buffer, one send: a peer that closes at once still gets the message whole.
    std::vector<uint8_t> message = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
                                    static_cast<uint8_t>(total >> 16), static_cast<uint8_t>(total >> 24),
                                    static_cast<uint8_t>(kTag & 0xFF), static_cast<uint8_t>(kTag >> 8)};
    const auto* first = static_cast<const uint8_t*>(body);
    message.insert(message.end(), first, first + length);
    if (second) {
        const auto* more = static_cast<const uint8_t*>(second);
        message.insert(message.end(), more, more + secondLength);
    }
    size_t at = 0;
    while (at < message.size()) {
        // A partial send resumes from `at`; MSG_NOSIGNAL turns a closed peer into an error instead
        // of SIGPIPE.
        const ssize_t sent = send(socket, message.data() + at, message.size() - at, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        at += static_cast<size_t>(sent);
    }
    return true;
}

// The limit covers the whole read on the monotonic clock. Example: limitMs 10000 with 9800 spent
// leaves 200, so the last poll waits 200 ms, not 500.
bool UpdateClient::receive(int socket, void* buffer, size_t length, int limitMs, const platform::PipeCancel* cancel) {
    const uint64_t start = platform::MonotonicMs();
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < length) {
        const uint64_t spent = platform::MonotonicMs() - start;
        if (spent >= static_cast<uint64_t>(limitMs)) return false;
        const int left = limitMs - static_cast<int>(spent);
        const int ready = waitFor(socket, POLLIN, left < kWaitSliceMs ? left : kWaitSliceMs, cancel);
        if (ready < 0) return false;
        if (ready == 0) continue;
        const ssize_t read = recv(socket, bytes + got, length - got, MSG_DONTWAIT);
        // Zero bytes means the peer closed before `length` arrived.
        if (read == 0) return false;
        if (read < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(read);
    }
    return true;
}

void UpdateClient::disconnect(int socket) {
    sendMessage(socket, kGoodbye, sizeof kGoodbye);
    close(socket);
    std::printf("safely disconnect!\n");
    std::fflush(stdout);
}

bool isNewerVersion(const std::string& current, const std::string& offered) {
    auto numbers = [](const std::string& text, std::vector<unsigned long>& parts) {
        size_t at = 0;
        // `<=` lets "", or a text ending in '.', reach an empty field, which rejects it.
        while (at <= text.size()) {
            const size_t dot = text.find('.', at);
            const std::string field = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
            if (field.empty() || field.size() > 9 || field.find_first_not_of("0123456789") != std::string::npos) {
                return false;
            }
            parts.push_back(std::stoul(field));
            if (dot == std::string::npos) return true;
            at = dot + 1;
        }
        return false;
    };
    std::vector<unsigned long> mine, theirs;
    if (!numbers(current, mine) || !numbers(offered, theirs)) return false;
    const size_t length = std::max(mine.size(), theirs.size());
    mine.resize(length, 0);
    theirs.resize(length, 0);
    return mine < theirs;
}
