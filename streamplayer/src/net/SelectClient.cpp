/*
 * Implements the "select" TCP client: a non-blocking IPv4 stream socket, one receive thread that
 * reads framed messages, and sends serialised by a mutex. Create copies the config and its address
 * text. Connect or Attach installs the socket, sets running and starts ReceiveLoop. ReceiveLoop
 * waits for input, reads a fixed-size header, asks parseHeader for the body length, reads that
 * body into a malloc'd buffer and hands it to onData. Shutdown clears running and shuts the socket
 * down so blocked polls wake. Close then joins the thread, closes the descriptor under the send
 * lock and deletes the client.
 */
#include "net/SelectClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "base/PlayerLog.h"
#include "platform/Clock.h"

// State of one client. `running` is the flag every thread checks to tell a shutdown from a peer
// failure. The socket is -1 until Attach and again after Close.
struct SelectClient {
    SelectClientConfig config;
    // Holds the client's own copy of the address, so the caller's string need not outlive Create:
    // at most 31 characters plus the zero from the initialiser.
    char address[32] = {};
    int socket = -1;
    std::atomic<bool> running{false};
    std::mutex sendMutex;
    std::thread receiver;
};

namespace {

// Size of the on-stack header buffer in ReceiveLoop; ValidConfig rejects a headerSize above it.
constexpr int kMaxHeader = 16;

// ReadExact returns the requested count on success and one of these negative values otherwise, so
// callers detect success by comparing the result with the count they asked for.
enum ReadResult { kReadDone = 0, kReadFailed = -1, kReadTimeout = -2, kReadClosed = -3 };

// Waits until the socket is ready for `events` or `timeoutMs` passed: >0 ready, 0 not ready, <0
// error.
int WaitReady(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int r;
    do {
        // A negative time-out would make poll wait forever, so it is clamped to 0, turning an
        // exhausted budget into a single check.
        r = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Reads exactly `n` bytes, all within the read time-out counted from the start. A read that
// ends early says how much arrived.
int ReadExact(SelectClient* c, uint8_t* buffer, int n) {
    // The deadline is counted once from the start, so a peer that trickles bytes cannot stretch
    // one read beyond readTimeoutMs in total.
    const uint64_t start = platform::MonotonicMs();
    int got = 0;
    while (got < n) {
        ssize_t r = recv(c->socket, buffer + got, static_cast<size_t>(n - got), 0);
        if (r > 0) {
            got += static_cast<int>(r);
            continue;
        }
        int result = kReadFailed;
        if (!c->running.load()) return kReadClosed;  // shut down: not the peer's doing
        if (r == 0) {
            PLOG_ERROR("socket disconnected by remote:%d. ", c->socket);
            result = kReadClosed;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            // Example: with readTimeoutMs 10000 and 9400 ms already spent, 600 ms remain for the
            // next poll; at 10000 or more the read ends as a timeout.
            int left = c->config.readTimeoutMs - static_cast<int>(platform::MonotonicMs() - start);
            if (left > 0) {
                // The poll result is not checked: the loop retries recv, which either yields data
                // or comes back here with less time left.
                WaitReady(c->socket, POLLIN, left);
                continue;
            }
            PLOG_ERROR("read timeout, need:%d and recv:%d. ", n, got);
            result = kReadTimeout;
        } else {
            PLOG_ERROR("read failed: %d. ", errno);
        }
        // A partial read is reported as kSelectShortRead with the count received before the
        // failure, unless the client is shutting down.
        if (got > 0) {
            PLOG_ERROR("do not recv enough data ");
            if (c->running.load()) c->config.onData(c->config.context, kSelectShortRead, got, nullptr);
        }
        return result;
    }
    return n;
}

// Ends the thread with a report, unless the client was shut down: then the failure is ours.
void ReportAndEnd(SelectClient* c, int kind) {
    if (!c->running.load()) {
        PLOG_INFO("select client recv loop return. ");
        return;
    }
    // Loss and error reports carry length 0 and no data.
    c->config.onData(c->config.context, kind, 0, nullptr);
}

void ReceiveLoop(SelectClient* c) {
    // Holds the header bytes of every message; headerSize was checked against kMaxHeader at create
    // time.
    uint8_t header[kMaxHeader];
    const int headerSize = c->config.headerSize;
    while (c->running.load()) {
        // Polling with the read time-out instead of blocking lets the loop re-check running at
        // least once per period; an idle stream is not an error.
        int ready = WaitReady(c->socket, POLLIN, c->config.readTimeoutMs);
        if (ready == 0) continue;
        // A poll error is treated like a failed header read.
        int code = ready < 0 ? kReadFailed : ReadExact(c, header, headerSize);
        // After a shutdown the failed read is our own doing, so the loop ends without reporting.
        if (!c->running.load()) break;
        // Anything but a full header (timeout, close or failure) ends the thread with
        // kSelectClosed.
        if (code != headerSize) {
            PLOG_ERROR("select client[%d] disconnect or recv timeout :%d-%d . ", c->socket, code, errno);
            return ReportAndEnd(c, kSelectClosed);
        }
        int length = c->config.parseHeader(header);
        // The maxBody bound stops a header from choosing an arbitrary allocation size: with
        // maxBody 65536, a header announcing 70000 bytes ends the stream with kSelectError.
        if (length < 0 || length > c->config.maxBody) {
            PLOG_ERROR("blocked client recv error:%d. ", length);
            return ReportAndEnd(c, kSelectError);
        }
        // malloc(0) may return null, so an empty body still gets one byte. That keeps the null
        // check meaning out-of-memory and gives the callee a pointer to free.
        auto* body = static_cast<uint8_t*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
        if (!body) {
            PLOG_ERROR("select client mem alloc failed :%d. ", length);
            return ReportAndEnd(c, kSelectError);
        }
        if (length > 0) {
            code = ReadExact(c, body, length);
            if (code != length) {
                std::free(body);
                PLOG_ERROR("select client disconnect or recv timeout :%d-%d. ", code, errno);
                return ReportAndEnd(c, kSelectClosed);
            }
        }
        // A shutdown during the body read drops the message instead of delivering it to a stopped
        // client.
        if (!c->running.load()) {
            std::free(body);
            break;
        }
        // Ownership of body passes to onData.
        c->config.onData(c->config.context, kSelectBody, length, body);
    }
    PLOG_INFO("select client recv loop return. ");
}

// Rejects configs the loop cannot use: a missing address or callback, a header larger than the
// stack buffer, a non-positive time-out or a port outside 1..65535.
bool ValidConfig(const SelectClientConfig& config) {
    return config.address && config.parseHeader && config.onData && config.headerSize > 0 &&
           config.headerSize <= kMaxHeader && config.maxBody >= 0 && config.readTimeoutMs > 0 &&
           config.port > 0 && config.port < 65536;
}

}  // namespace

SelectClient* SelectClientCreate(const SelectClientConfig& config) {
    if (!ValidConfig(config)) return nullptr;
    auto* c = new (std::nothrow) SelectClient();
    if (!c) return nullptr;
    c->config = config;
    // Copying at most 31 bytes into the zeroed array keeps the text terminated; a longer address
    // is truncated.
    std::strncpy(c->address, config.address, sizeof c->address - 1);
    // The stored config points at the client's own copy, not the caller's buffer.
    c->config.address = c->address;
    return c;
}

int SelectClientConnect(SelectClient* c) {
    // A client that already has a socket cannot connect again.
    if (!c || c->socket >= 0) return -2;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(c->config.port));
    // Only dotted IPv4 text is accepted; no name lookup is done.
    if (inet_pton(AF_INET, c->address, &to.sin_addr) != 1) {
        PLOG_ERROR("select client connect failed:%d. ", EINVAL);
        return -3;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        PLOG_ERROR("create select socket failed:%d. ", errno);
        return -2;
    }
    int one = 1;
    // Disables Nagle's algorithm so small control messages go out at once; a failure here is
    // ignored.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Connecting without blocking bounds the wait for an unreachable machine by the read
    // time-out instead of the system's retry schedule.
    int r = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // EINPROGRESS means the handshake continues in the background. Writability within the time-out
    // marks its end, and SO_ERROR says whether it succeeded; a poll that times out leaves error at
    // ETIMEDOUT.
    if (r != 0 && errno == EINPROGRESS) {
        int error = ETIMEDOUT;
        socklen_t size = sizeof error;
        if (WaitReady(fd, POLLOUT, c->config.readTimeoutMs) > 0)
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        // errno is set so that the log below prints the real cause.
        errno = error;
        r = error == 0 ? 0 : -1;
    }
    if (r != 0) {
        PLOG_ERROR("select client connect failed:%d. ", errno);
        close(fd);
        return -3;
    }
    PLOG_ERROR("select client connect to remote success. ");
    return SelectClientAttach(c, fd);
}

int SelectClientAttach(SelectClient* c, int fd) {
    // On any rejection the descriptor is closed, so after this call the caller never still owns
    // fd.
    if (!c || c->socket >= 0 || fd < 0) {
        if (fd >= 0) close(fd);
        return -3;
    }
    c->socket = fd;
    // running must be true before the thread starts, or ReceiveLoop would exit at once.
    c->running = true;
    try {
        // std::thread throws system_error when no thread can be made; the client is then put back
        // into its unattached state.
        c->receiver = std::thread(ReceiveLoop, c);
    } catch (const std::system_error&) {
        c->running = false;
        c->socket = -1;
        close(fd);
        return -3;
    }
    return 0;
}

int SelectClientSend(SelectClient* c, int length, const uint8_t* data) {
    // A zero length with null data is allowed and sends nothing.
    if (!c || length < 0 || (length > 0 && !data)) return -1;
    // The lock keeps concurrent messages from interleaving on the stream and keeps Close from
    // closing the descriptor mid-send.
    std::lock_guard<std::mutex> lock(c->sendMutex);
    if (c->socket < 0 || !c->running.load()) return -1;
    // The time-out covers the whole message, not each send call.
    const uint64_t start = platform::MonotonicMs();
    bool waitLogged = false;
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        ssize_t r = ::send(c->socket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<int>(r);
            continue;
        }
        // A send that returns 0 falls through to the failure below.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The peer does not read: wait for room rather than spin, but not forever.
            if (!waitLogged) PLOG_ERROR("send block and wait. ");
            waitLogged = true;
            int left = c->config.readTimeoutMs - static_cast<int>(platform::MonotonicMs() - start);
            // A poll failure, a timeout or a shutdown falls through and fails the send.
            if (left > 0 && c->running.load() && WaitReady(c->socket, POLLOUT, left) > 0) continue;
        }
        PLOG_ERROR("send failed:%d. ", errno);
        return -1;
    }
    return 0;
}

void SelectClientShutdown(SelectClient* c) {
    if (!c) return;
    // The socket stays open until close, so its number cannot be reused under a thread that
    // still waits on it; shutting it down wakes those waits at once.
    if (c->running.exchange(false) && c->socket >= 0) ::shutdown(c->socket, SHUT_RDWR);
}

void SelectClientClose(SelectClient* c) {
    if (!c) return;
    SelectClientShutdown(c);
    // The thread is joined before the socket is closed, so it never polls a closed or reused
    // descriptor.
    if (c->receiver.joinable()) c->receiver.join();
    {
        // Taking the send lock waits out any send still running before the descriptor is closed.
        std::lock_guard<std::mutex> lock(c->sendMutex);
        if (c->socket >= 0) close(c->socket);
        c->socket = -1;
    }
    delete c;
}

// The operations table that callers select by name; the control stream uses it as its default
// kind.
const TcpClientKind kSelectClientKind = {
    "select",         SelectClientCreate,   SelectClientConnect,
    SelectClientSend, SelectClientShutdown, SelectClientClose,
};

// A null name matches nothing.
const TcpClientKind* FindTcpClientKind(const char* name) {
    static const TcpClientKind* const kinds[] = {&kSelectClientKind};
    for (const TcpClientKind* kind : kinds) {
        if (name && std::strcmp(kind->name, name) == 0) return kind;
    }
    return nullptr;
}
