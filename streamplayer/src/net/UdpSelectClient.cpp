/*
 * Runs the UDP channels' select client on POSIX sockets. Create checks the address, copies the
 * registration payload and connects a datagram socket. Start launches a receive thread, plus a
 * ping thread when there is a payload; both report to the channel through onEvent. Close clears
 * the shared running flag under the client's mutex, wakes the ping thread, joins both threads and
 * only then closes the socket. Send holds the same mutex, so it never runs against a socket that
 * close is releasing.
 */
#include "net/UdpSelectClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/PlayerLog.h"

// The select client's private state. Both threads poll `running`, and the ping thread reads
// `payload` and `socket` only while holding the client's mutex.
struct UdpClientPrivate {
    int socket = -1;
    std::atomic<bool> running{false};
    std::vector<uint8_t> payload;  // the registration, empty when none
    std::thread receiver;
    std::thread pinger;
    std::mutex wakeMutex;  // lets close end the ping thread's wait at once
    std::condition_variable wake;
};

namespace {

// Neither poll nor the ping wait blocks longer than this, so the receive thread sees a close
// within about this time.
constexpr int kIdleWaitMs = 100;

// Allocates a new buffer on each pass. On kUdpDatagram the buffer's ownership goes to the
// callback; otherwise it is freed here. If an allocation fails, the thread reports kUdpFailure and
// ends while `running` is still true.
void ReceiveLoop(UdpClient* client) {
    UdpClientPrivate* p = client->priv;
    while (p->running.load()) {
        auto* buffer = static_cast<uint8_t*>(std::calloc(1, kUdpDatagramSize));
        if (!buffer) {
            client->onEvent(client->context, kUdpFailure, 0, nullptr);
            return;
        }
        pollfd ready{p->socket, POLLIN, 0};
        ssize_t length = -1;
        if (poll(&ready, 1, kIdleWaitMs) > 0) {
            // MSG_TRUNC gives the datagram's real size: an oversized one is a failed receive,
            // not a silently cut frame slice.
            length = recv(p->socket, buffer, kUdpDatagramSize, MSG_TRUNC | MSG_DONTWAIT);
        }
        // A 2000-byte datagram makes recv return 2000 under MSG_TRUNC, so this check fails and the
        // channel sees kUdpIdle. An empty datagram, or poll timing out, also ends up here.
        if (length > 0 && length <= kUdpDatagramSize) {
            client->onEvent(client->context, kUdpDatagram, static_cast<int>(length), buffer);
        } else {
            std::free(buffer);
            client->onEvent(client->context, kUdpIdle, 0, nullptr);
        }
    }
}

// The first ping goes out one interval after start, not at once. The wait ends early only when
// `running` turns false. The send re-checks `running` under the client's mutex, so it cannot
// overlap close. A failed send is reported and the loop goes on.
void PingLoop(UdpClient* client) {
    UdpClientPrivate* p = client->priv;
    const auto interval = std::chrono::milliseconds(kUdpPingIntervalMs);
    auto next = std::chrono::steady_clock::now() + interval;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(p->wakeMutex);
            if (p->wake.wait_until(lock, next, [p] { return !p->running.load(); })) return;
        }
        int sent;
        {
            std::lock_guard<std::mutex> lock(client->mutex);
            if (!p->running.load()) return;
            sent = static_cast<int>(send(p->socket, p->payload.data(), p->payload.size(), MSG_NOSIGNAL));
        }
        next = std::chrono::steady_clock::now() + interval;
        if (sent < 0) {
            PLOG_WARN("select client ping failed:%d ", errno);
            client->onEvent(client->context, kUdpFailure, 0, nullptr);
        }
    }
}

// Lets close tell whether it was called from an event callback, which runs on one of these two
// threads.
bool OnOwnThread(const UdpClientPrivate* p) {
    auto self = std::this_thread::get_id();
    return p->receiver.get_id() == self || p->pinger.get_id() == self;
}

}  // namespace

// Returns -1 for bad arguments or a client that is already created. The address must be an IPv4
// literal and the port must be 1 to 65535. Each failure path releases whatever it has allocated so
// far, and `priv` is set only on success.
int UdpSelectClientCreate(UdpClient* client, int payloadLength, const uint8_t* payload) {
    if (!client || client->priv || payloadLength < 0 || (payloadLength > 0 && !payload)) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(client->port));
    if (client->port <= 0 || client->port > 65535 || inet_pton(AF_INET, client->address, &to.sin_addr) != 1) {
        PLOG_ERROR("udp client address not usable, port:%d. ", client->port);
        return -1;
    }
    auto* p = new (std::nothrow) UdpClientPrivate();
    if (!p) {
        PLOG_ERROR("mem alloc failed. ");
        return -3;
    }
    try {
        if (payloadLength > 0) p->payload.assign(payload, payload + payloadLength);
    } catch (const std::bad_alloc&) {
        delete p;
        PLOG_ERROR("mem alloc failed. ");
        return -3;
    }
    p->socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (p->socket < 0) {
        PLOG_ERROR("create udp select client failed:%d. ", errno);
        delete p;
        return -4;
    }
    PLOG_INFO("create udp select client :%d. ", p->socket);
    int size = kUdpReceiveBuffer;
    setsockopt(p->socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Connected: the system delivers only the remote machine's datagrams to this socket.
    if (connect(p->socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        PLOG_ERROR("udp client connect failed:%d. ", errno);
        close(p->socket);
        delete p;
        return -1;
    }
    client->priv = p;
    return 0;
}

// Refuses a second start even after the threads have stopped, because the receiver stays joinable
// until close joins it. If the receive thread fails to start, the ping thread that was already
// started is stopped and joined.
int UdpSelectClientStart(UdpClient* client) {
    if (!client || !client->priv) return -1;
    UdpClientPrivate* p = client->priv;
    if (p->running.load() || p->receiver.joinable()) return -1;
    p->running = true;
    try {
        if (!p->payload.empty()) p->pinger = std::thread(PingLoop, client);
        p->receiver = std::thread(ReceiveLoop, client);
    } catch (const std::system_error&) {
        p->running = false;
        p->wake.notify_all();
        if (p->pinger.joinable()) p->pinger.join();
        return -1;
    }
    return 0;
}

void UdpSelectClientClose(UdpClient* client) {
    if (!client) return;
    UdpClientPrivate* p;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        p = client->priv;
        if (!p) return;
        if (OnOwnThread(p)) {
            // A thread cannot join itself: stop here, the owner's close joins later.
            p->running = false;
            return;
        }
        p->running = false;
    }
    {
        std::lock_guard<std::mutex> lock(p->wakeMutex);
        p->wake.notify_all();
    }
    // The joins happen outside the client's mutex, because the ping thread takes that mutex before
    // every send.
    if (p->pinger.joinable()) p->pinger.join();
    if (p->receiver.joinable()) p->receiver.join();
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        // Setting `priv` to null comes before the socket closes, so a later send returns -1
        // instead of reaching freed state.
        client->priv = nullptr;
    }
    // Closed only now, so no thread ever waits on a socket number that could be reused.
    close(p->socket);
    PLOG_INFO("close udp select client :%d. ", p->socket);
    delete p;
}

// Holds the client's mutex for the whole send, so close cannot free `priv` or close the socket
// while it runs. A length of zero sends an empty datagram.
int UdpSelectClientSend(UdpClient* client, int length, const uint8_t* data) {
    if (!client || length < 0 || (length > 0 && !data)) return -1;
    std::lock_guard<std::mutex> lock(client->mutex);
    if (!client->priv || !client->priv->running.load()) return -1;
    ssize_t sent = send(client->priv->socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

const UdpClientKind kUdpSelectClientKind = {
    "select", UdpSelectClientCreate, UdpSelectClientStart, UdpSelectClientClose, UdpSelectClientSend,
};

// A null name, or any name other than "select", gives null.
const UdpClientKind* FindUdpClientKind(const char* name) {
    static const UdpClientKind* const kinds[] = {&kUdpSelectClientKind};
    for (const UdpClientKind* kind : kinds) {
        if (name && std::strcmp(kind->name, name) == 0) return kind;
    }
    return nullptr;
}

// The address is copied into the zeroed 32-byte field, so it keeps at most 31 characters and stays
// terminated. Create is called directly, without looking up the kind by name.
UdpClient* NewUdpClient(int port, const char* address, int payloadLength, const uint8_t* payload,
                        UdpEventCallback onEvent, void* context) {
    if (!address || !onEvent) return nullptr;
    auto* client = new (std::nothrow) UdpClient();
    if (!client) return nullptr;
    client->onEvent = onEvent;
    client->context = context;
    client->port = port;
    std::strncpy(client->address, address, sizeof client->address - 1);
    if (kUdpSelectClientKind.create(client, payloadLength, payload) != 0) {
        delete client;
        return nullptr;
    }
    return client;
}

// Close returns at once when `priv` is already null, so freeing a client that was closed before is
// allowed.
void FreeUdpClient(UdpClient* client) {
    if (!client) return;
    UdpSelectClientClose(client);
    delete client;
}

// A 12-character token fills bytes 4 to 13 with its first 10 characters and has no terminator. A
// null token leaves those 10 bytes zero.
void BuildAudioRegistration(const char* channelToken, uint8_t out[kAudioRegistrationSize]) {
    std::memset(out, 0, kAudioRegistrationSize);
    std::memcpy(out, "PING", 4);
    if (channelToken) std::memcpy(out + 4, channelToken, strnlen(channelToken, kAudioRegistrationSize - 4));
}
