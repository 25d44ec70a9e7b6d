/*
 * Sends ICMP messages and receives the replies for IPv4 addresses given in network order.
 * OpenIcmpSocket tries a raw socket first, then the datagram kind. On the datagram kind the kernel
 * puts its own identifier into echo requests. SendIcmp remembers the caller's identifier and the
 * kernel's, and ReceiveIcmp swaps the caller's back into matching echo replies. Raw replies have
 * their IP header removed, so both kinds return a bare ICMP message.
 */
#include "platform/IcmpSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace platform {

namespace {
constexpr size_t kIcmpHeaderSize = 8;
constexpr uint8_t kEchoReply = 0;
}  // namespace

struct IcmpSocket {
    int fd = -1;
    bool raw = false;
    uint16_t kernelIdentifier = 0;         // datagram kind: what the kernel stamps, network order
    uint8_t callerIdentifier[2] = {0, 0};  // what the caller wrote into its last request
};

int OpenIcmpSocket(IcmpSocket** out) {
    *out = nullptr;
    auto* made = new (std::nothrow) IcmpSocket();
    if (!made) return ENOMEM;
    // A raw socket needs privilege; without it, creation fails and the datagram kind is tried.
    made->fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    made->raw = made->fd >= 0;
    if (made->fd < 0) made->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (made->fd < 0) {
        // errno is saved before delete, which could change it.
        const int error = errno;
        delete made;
        return error;
    }
    *out = made;
    return 0;
}

void CloseIcmpSocket(IcmpSocket* socket) {
    if (!socket) return;
    close(socket->fd);
    delete socket;
}

bool IcmpSocketIsRaw(const IcmpSocket* socket) { return socket && socket->raw; }

int SendIcmp(IcmpSocket* socket, uint32_t address, const uint8_t* message, size_t size) {
    if (!socket || !message || size < kIcmpHeaderSize) return -EINVAL;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    // Bytes 4 and 5 of an echo header are the identifier, kept to be restored in replies.
    std::memcpy(socket->callerIdentifier, message + 4, 2);
    const ssize_t sent = sendto(socket->fd, message, size, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (sent < 0) return -errno;
    // Only the first successful send of the datagram kind records the identifier. A
    // kernelIdentifier of 0 means not yet read.
    if (!socket->raw && socket->kernelIdentifier == 0) {
        // The datagram kind is bound at its first send; its port is the identifier it stamps.
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (getsockname(socket->fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
            socket->kernelIdentifier = bound.sin_port;
    }
    return static_cast<int>(sent);
}

int WaitIcmp(IcmpSocket* socket, int timeoutMs) {
    if (!socket) return -EINVAL;
    pollfd wait{socket->fd, POLLIN, 0};
    // A negative timeout polls once without waiting instead of blocking.
    const int ready = poll(&wait, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0) return -errno;
    return ready > 0 ? 1 : 0;
}

int ReceiveIcmp(IcmpSocket* socket, uint8_t* buffer, size_t capacity, uint32_t* from) {
    if (!socket || !buffer) return -EINVAL;
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t got =
        recvfrom(socket->fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (got < 0) return -errno;
    if (from) *from = sender.sin_addr.s_addr;
    size_t size = static_cast<size_t>(got);
    if (socket->raw) {
        // The raw kind hands over the whole IP packet; its header length is in the first byte.
        const size_t header = size > 0 ? static_cast<size_t>(buffer[0] & 0x0F) * 4 : 0;
        // A result of 0 means the packet was dropped as not IPv4, too short or with a bad header
        // length.
        if (size == 0 || (buffer[0] >> 4) != 4 || header < 20 || size < header + kIcmpHeaderSize) return 0;
        std::memmove(buffer, buffer + header, size - header);
        size -= header;
    } else if (size < kIcmpHeaderSize) {
        return 0;
    }
    // Only echo replies that carry the kernel's identifier are rewritten; other messages are left
    // as received.
    if (!socket->raw && buffer[0] == kEchoReply &&
        std::memcmp(buffer + 4, &socket->kernelIdentifier, 2) == 0) {
        std::memcpy(buffer + 4, socket->callerIdentifier, 2);
    }
    return static_cast<int>(size);
}

}  // namespace platform
