// ICMP echo over IPv4: the stand-in for a raw Winsock ICMP socket. A raw socket needs a right
// an ordinary user may lack; the unprivileged ICMP datagram socket ("ping socket") serves
// instead, and the differences are hidden here: messages are read without their IP header
// from either kind, and the identifier the datagram kind stamps on requests in place of the
// caller's is put back into the echo replies it reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct IcmpSocket;

// A non-blocking ICMP socket: raw when the process may open one, else the datagram kind.
// 0, or the errno of the last kind tried.
int OpenIcmpSocket(IcmpSocket** out);
void CloseIcmpSocket(IcmpSocket* socket);
// Whether the socket is the raw kind (for reports).
bool IcmpSocketIsRaw(const IcmpSocket* socket);

// Sends one ICMP message, its header included, to `address` (IPv4, network byte order). The
// datagram kind fills in its own identifier and checksum. Bytes sent, or -errno.
int SendIcmp(IcmpSocket* socket, uint32_t address, const uint8_t* message, size_t size);

// Waits up to `timeoutMs` until a message can be read: 1, 0 on time-out, -errno.
int WaitIcmp(IcmpSocket* socket, int timeoutMs);

// Reads one message (its ICMP header first) and its sender (network byte order). Bytes read;
// 0 for a datagram that carries no whole ICMP header (dropped); -EAGAIN when nothing waits;
// -errno.
int ReceiveIcmp(IcmpSocket* socket, uint8_t* buffer, size_t capacity, uint32_t* from);

}  // namespace platform
