// Round trips by ICMP echo, and packet loss over a UDP exchange with a probe server.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Backend.h"
#include "platform/Clock.h"
#include "probekit.h"

namespace probekit {
namespace {

// ---- ICMP ----

constexpr uint8_t kEchoReply = 0, kEchoRequest = 8;
// The 8-byte ICMP header is followed by a 4-byte stamp at offset 8 and the 4-byte process id at
// offset 12. This leaves 65507 - 16 = 65491 bytes as the largest payload.
constexpr size_t kEchoHeader = 16;  // type, code, checksum, identifier, sequence, stamp, process id
constexpr size_t kReplyCapacity = 2048;
constexpr int kMaxPayload = 65507 - static_cast<int>(kEchoHeader);

// Shared by every call and thread; being atomic, concurrent pings get distinct numbers. Wraps from
// 65535 to 0.
std::atomic<uint16_t> icmpSequence{0};

void PutLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

uint32_t Le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// RFC 1071: the one's complement of the one's complement sum of the 16-bit words.
uint16_t InternetChecksum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0;
    // Words are read little-endian and the result is stored little-endian. Since the one's
    // complement sum does not depend on byte order, the bytes come out as a network-order
    // computation would give. An odd last byte counts as a word padded with zero.
    for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(bytes[i] | bytes[i + 1] << 8);
    if (size % 2) sum += bytes[size - 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> EchoRequest(int payload, uint16_t sequence, uint32_t stamp) {
    std::vector<uint8_t> message(kEchoHeader + static_cast<size_t>(payload), 0);
    message[0] = kEchoRequest;
    message[4] = 0x00;  // identifier: bytes 00 01
    message[5] = 0x01;
    PutLe16(&message[6], sequence);
    PutLe32(&message[8], stamp);
    PutLe32(&message[12], static_cast<uint32_t>(getpid()));
    // The checksum is computed last, over a message whose checksum bytes are still zero from the
    // vector's initialisation.
    PutLe16(&message[2], InternetChecksum(message.data(), message.size()));
    return message;
}

enum class Reply { kOther, kEcho, kError };

// Whether `message` from `sender` answers the request `sequence` sent to `target`: an echo
// reply carrying its sequence and our process id, or an ICMP error quoting the request.
Reply Classify(const uint8_t* message, size_t size, uint32_t sender, uint32_t target, uint16_t sequence) {
    // Replies from any address but the target are ignored; under 8 bytes there is not even an ICMP
    // header.
    if (sender != target || size < 8) return Reply::kOther;
    const uint8_t type = message[0];
    if (type == kEchoReply) {
        // An echo reply must hold all 16 bytes, because the process id sits at bytes 12 to 15.
        const bool ours = message[1] == 0 && size >= kEchoHeader && message[4] == 0x00 &&
                          message[5] == 0x01 && Le16(&message[6]) == sequence &&
                          Le32(&message[12]) == static_cast<uint32_t>(getpid());
        return ours ? Reply::kEcho : Reply::kOther;
    }
    // Destination unreachable, time exceeded, parameter problem: the original IP header and
    // at least the first 8 bytes of our request follow the 8-byte ICMP header.
    if (type != 3 && type != 11 && type != 12) return Reply::kOther;
    const uint8_t* quoted = message + 8;
    const size_t left = size - 8;
    // The quoted IPv4 header is version 4 and IHL times 4 bytes long. With IHL 5 that is 20 bytes,
    // so the request starts at message + 28 and at least 28 bytes must follow the ICMP header.
    if (left < 20 || (quoted[0] >> 4) != 4) return Reply::kOther;
    const size_t header = static_cast<size_t>(quoted[0] & 0x0F) * 4;
    if (header < 20 || left < header + 8) return Reply::kOther;
    const uint8_t* request = quoted + header;
    // Only the type, identifier and sequence are checked: the process id lies beyond the 8 quoted
    // bytes that are guaranteed.
    const bool quotesOurs = request[0] == kEchoRequest && request[4] == 0x00 && request[5] == 0x01 &&
                            Le16(&request[6]) == sequence;
    return quotesOurs ? Reply::kError : Reply::kOther;
}

struct EchoOutcome {
    int result = 0;  // 0 echo, 1 time-out, 2 ICMP error, -1 send, -3 wait, -4 read
    int elapsedMs = 0;
    // The errno of a failed send, wait or read.
    int error = 0;
};

EchoOutcome OneEcho(const SocketBackend& sockets, Handle socket, uint32_t target, int payload,
                    int timeoutMs) {
    EchoOutcome outcome;
    // Pre-increment: the first ping of the process carries sequence 1.
    const uint16_t sequence = ++icmpSequence;
    const uint64_t start = platform::MonotonicMs();
    const std::vector<uint8_t> request = EchoRequest(payload, sequence, platform::TickCountMs());
    const int sent = sockets.sendIcmp(socket, target, request.data(), request.size());
    // A send that returns fewer bytes than the request is a send failure, reported as EMSGSIZE.
    if (sent != static_cast<int>(request.size())) {
        outcome.result = -1;
        outcome.error = sent < 0 ? -sent : EMSGSIZE;
        return outcome;
    }
    std::vector<uint8_t> buffer(kReplyCapacity);
    for (;;) {
        // Recomputed on each pass, so packets that are not ours do not extend the wait. For
        // example, with a 1000 ms time-out and 300 ms gone, the next wait is 700 ms.
        const int64_t left =
            static_cast<int64_t>(start) + timeoutMs - static_cast<int64_t>(platform::MonotonicMs());
        if (left <= 0) {
            outcome.result = 1;
            return outcome;
        }
        const int ready = sockets.waitIcmp(socket, static_cast<int>(left));
        if (ready == -EINTR) continue;
        if (ready < 0) {
            outcome.result = -3;
            outcome.error = -ready;
            return outcome;
        }
        if (ready == 0) {
            outcome.result = 1;
            return outcome;
        }
        uint32_t sender = 0;
        const int got = sockets.receiveIcmp(socket, buffer.data(), buffer.size(), &sender);
        // An empty or interrupted read is treated as nothing received and the wait goes on.
        if (got == -EAGAIN || got == -EWOULDBLOCK || got == -EINTR || got == 0) continue;
        if (got < 0) {
            outcome.result = -4;
            outcome.error = -got;
            return outcome;
        }
        // Anything else (other hosts, other pings, our own request looped back) waits out
        // the time-out rather than passing for an answer.
        switch (Classify(buffer.data(), static_cast<size_t>(got), sender, target, sequence)) {
            case Reply::kEcho:
                // Measured from before the request was built and sent.
                outcome.elapsedMs = static_cast<int>(platform::MonotonicMs() - start);
                return outcome;
            case Reply::kError:
                outcome.result = 2;
                return outcome;
            case Reply::kOther:
                break;
        }
    }
}

// Dotted IPv4 only. s_addr stays in network byte order, the form in which it is passed to the
// socket calls and compared with the sender.
bool ParseAddress(const char* text, uint32_t* address) {
    in_addr parsed{};
    if (!text || inet_pton(AF_INET, text, &parsed) != 1) return false;
    *address = parsed.s_addr;
    return true;
}

// ---- UDP ----

constexpr size_t kProbeSize = 17;
constexpr uint8_t kMarker = 0x0A;
constexpr uint8_t kAnswer = 1, kData = 3;
// 512 KiB asked of the socket's receive buffer.
constexpr int kReceiveBuffer = 524288;
constexpr size_t kDatagramCapacity = 1600;
constexpr int kProbeIntervalMs = 100;
constexpr int kReceiveWaitMs = 100;
// The receiver gives up after 2 s without any datagram.
constexpr int kSilenceMs = 2000;

// Continues across calls; each probe carries the next value in bytes 8 to 15, little-endian.
std::atomic<uint64_t> udpSequence{0};

// The four 16-bit values of the server's answer. second is the number of groups and third the
// packets in each; first and fourth are only stored and reported.
struct Figures {
    int first = 0, second = 0, third = 0, fourth = 0;
};
std::mutex figuresMutex;
Figures lastFigures;  // of the last answer to an opening, for GetUDPPingDesc

// One exchange: what the sender, the receiver and the caller share, under one lock.
struct Exchange {
    const SocketBackend* sockets = nullptr;
    Handle socket = nullptr;
    char mode = 0;

    std::mutex mutex;
    std::condition_variable changed;
    // Cleared by the caller's stop or by the receiver after the silence; the sender stops with it.
    bool running = true;
    // Sent as byte 6 of every probe until the first answer clears it.
    bool awaitingAnswer = true;
    bool receiverDone = false;
    int lastError = 0;
    Figures figures;
    int expectedGroups = 0, expectedPackets = 0;
    int completeGroups = 0, receivedPackets = 0;
    int currentGroup = 0, countInGroup = 0, lastGroupSize = 0;

    // Takes the lock, so the receiver can check the flag between its socket calls without holding
    // the mutex.
    bool Running() {
        std::lock_guard<std::mutex> lock(mutex);
        return running;
    }
};

// Sends a probe about every 100 ms for as long as the exchange runs, and keeps sending after the
// answer, with the flag byte then 0. Bytes 0 to 5 of each probe stay zero.
void SendProbes(Exchange* exchange) {
    std::unique_lock<std::mutex> lock(exchange->mutex);
    while (exchange->running) {
        uint8_t probe[kProbeSize] = {};
        probe[6] = exchange->awaitingAnswer ? 1 : 0;
        probe[7] = kMarker;
        const uint64_t sequence = ++udpSequence;
        for (int i = 0; i < 8; ++i) probe[8 + i] = static_cast<uint8_t>(sequence >> (8 * i));
        probe[16] = static_cast<uint8_t>(exchange->mode);
        // The lock is released during the send so the receiver and the caller are not held up by
        // the socket call.
        lock.unlock();
        const int sent = exchange->sockets->sendUdp(exchange->socket, probe, sizeof probe);
        lock.lock();
        if (sent < 0) {
            exchange->lastError = -sent;
            std::printf("send ping error: %d \n", -sent);
        }
        // The predicate also covers a stop whose notification came while the send was in progress,
        // so the sender leaves without waiting out the interval.
        exchange->changed.wait_for(lock, std::chrono::milliseconds(kProbeIntervalMs),
                                   [exchange] { return !exchange->running; });
    }
}

// Takes one datagram from the server (the lock held); true when the exchange is complete.
bool Count(Exchange* e, const uint8_t* bytes, size_t size) {
    // Server datagrams carry the kind in byte 6 and the marker in byte 7. Data packets hold their
    // group in bytes 0 and 1 and its size in bytes 4 and 5; an answer holds the figures in bytes
    // 16 to 23.
    if (size < 8 || bytes[7] != kMarker) return false;
    if (bytes[6] == kAnswer) {
        // Only the first answer counts; later ones cannot change the expected counts.
        if (size < 24 || !e->awaitingAnswer) return false;
        e->figures = {Le16(bytes + 16), Le16(bytes + 18), Le16(bytes + 20), Le16(bytes + 22)};
        e->expectedGroups = e->figures.second;
        // For example, 10 groups of 20 packets make 200 expected packets.
        e->expectedPackets = e->figures.second * e->figures.third;
        e->awaitingAnswer = false;
        // The caller waits for the answer before it starts the exchange's own time-out.
        e->changed.notify_all();
        // figuresMutex is taken while the exchange's mutex is held; GetUDPPingDesc takes only
        // figuresMutex, so the two locks are always taken in this order.
        std::lock_guard<std::mutex> lock(figuresMutex);
        lastFigures = e->figures;
        return false;
    }
    if (bytes[6] != kData) return false;
    ++e->receivedPackets;
    const int group = Le16(bytes), groupSize = Le16(bytes + 4);
    bool completed = false;
    // Packets of a group already passed count toward receivedPackets but toward no group. A packet
    // of a later group drops the partial count of the current one.
    if (group >= e->currentGroup) {
        if (group > e->currentGroup) {
            e->currentGroup = group;
            e->countInGroup = 0;
        }
        ++e->countInGroup;
        e->lastGroupSize = groupSize;
        // For example, with groups of 20, the twentieth packet of group 3 completes it and moves
        // currentGroup to 4, so late packets of group 3 no longer count toward a group.
        if (e->countInGroup == groupSize) {
            ++e->completeGroups;
            ++e->currentGroup;
            e->countInGroup = 0;
            completed = true;
        }
    }
    // Duplicated packets can make up the expected count while the last group is still on its
    // way; the exchange is over only with a group completed once the count is reached.
    return completed && e->expectedPackets > 0 && e->receivedPackets >= e->expectedPackets;
}

// Polls in 100 ms waits, so a cleared running flag is noticed within about one wait. Silence from
// the start, or since the last datagram, ends the exchange.
void ReceivePackets(Exchange* exchange) {
    std::vector<uint8_t> buffer(kDatagramCapacity);
    uint64_t lastTraffic = platform::MonotonicMs();
    bool done = false;
    while (!done && exchange->Running()) {
        const int ready = exchange->sockets->waitUdp(exchange->socket, kReceiveWaitMs);
        if (ready > 0) {
            const int got = exchange->sockets->receiveUdp(exchange->socket, buffer.data(), buffer.size());
            // The lock is taken only after the read, never across a socket call.
            std::lock_guard<std::mutex> lock(exchange->mutex);
            if (got > 0) {
                lastTraffic = platform::MonotonicMs();
                done = Count(exchange, buffer.data(), static_cast<size_t>(got));
            } else if (got < 0 && got != -EAGAIN && got != -EINTR) {
                // A refused port comes back on a connected socket as an error: note it, go on.
                exchange->lastError = -got;
            }
        } else if (ready < 0 && ready != -EINTR) {
            std::lock_guard<std::mutex> lock(exchange->mutex);
            exchange->lastError = -ready;
        }
        // lastTraffic counts any datagram read, even one that Count ignores.
        if (!done && platform::MonotonicMs() - lastTraffic > static_cast<uint64_t>(kSilenceMs)) {
            std::lock_guard<std::mutex> lock(exchange->mutex);
            exchange->running = false;  // the sender stops with it
            done = true;
        }
    }
    // Set on every way out, and notified, so the caller's second wait ends as soon as the receiver
    // does.
    std::lock_guard<std::mutex> lock(exchange->mutex);
    exchange->receiverDone = true;
    exchange->changed.notify_all();
}

}  // namespace
}  // namespace probekit

using probekit::CurrentBackend;
using probekit::Handle;

// The unnamed parameter is ignored. The result is that of the last echo: 0 answer, 1 time-out, 2
// ICMP error, or negative, which ends the loop. Time-outs and ICMP errors add timeoutMs to the
// sum. worstMs is only ever raised above the caller's value.
extern "C" PROBEKIT_API int TestICMPPing(int payloadSize, int count, int intervalMs, int timeoutMs,
                                         const char* address, int, int* averageMs, int* worstMs,
                                         int* lastError) {
    int error = 0;
    auto finish = [&](int result) {
        if (lastError) *lastError = error;
        return result;
    };
    uint32_t target = 0;
    // Invalid arguments give -1 with EINVAL, before any socket is opened.
    if (count < 1 || payloadSize < 0 || payloadSize > probekit::kMaxPayload || timeoutMs < 0 ||
        !probekit::ParseAddress(address, &target)) {
        error = EINVAL;
        return finish(-1);
    }
    const probekit::SocketBackend& sockets = CurrentBackend().sockets;
    Handle socket = nullptr;
    if (const int opened = sockets.openIcmp(&socket); opened != 0) {
        std::printf("socket client create failed:%d \n", opened);
        error = opened;
        return finish(-1);
    }
    long long sum = 0;
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const probekit::EchoOutcome outcome =
            probekit::OneEcho(sockets, socket, target, payloadSize, timeoutMs);
        result = outcome.result;
        if (result < 0) {
            error = outcome.error;
            break;
        }
        if (result == 0) {
            sum += outcome.elapsedMs;
            if (worstMs && outcome.elapsedMs > *worstMs) *worstMs = outcome.elapsedMs;
        } else {
            sum += timeoutMs;
        }
        // The pause follows every echo, the last one included.
        if (intervalMs > 0) platform::SleepMs(static_cast<uint32_t>(intervalMs));
    }
    sockets.closeIcmp(socket);
    // Written only when the last echo was answered. For example, with count 4 and times of 10, 20,
    // a 1000 ms time-out and 30, the sum is 1060 and the average 265.
    if (result == 0 && averageMs) *averageMs = static_cast<int>(sum / count);
    return finish(result);
}

extern "C" PROBEKIT_API int TestUDPPing(int timeoutMs, const char* server, int port, int* lossA, int* lossB,
                                        int* lastError, char mode) {
    probekit::Exchange exchange;
    auto finish = [&](int result) {
        if (lastError) *lastError = exchange.lastError;
        return result;
    };
    uint32_t address = 0;
    if (!probekit::ParseAddress(server, &address) || port <= 0 || port > 65535) {
        exchange.lastError = EINVAL;
        return finish(-1);
    }
    const probekit::SocketBackend& sockets = CurrentBackend().sockets;
    exchange.sockets = &sockets;
    exchange.mode = mode;
    if (const int opened = sockets.openUdp(&exchange.socket); opened != 0) {
        exchange.lastError = opened;
        return finish(-1);
    }
    // The socket is closed on every return after it opened; the closer's destructor runs after
    // stop() has joined both threads.
    struct Closer {
        const probekit::SocketBackend& sockets;
        Handle socket;
        ~Closer() { sockets.closeUdp(socket); }
    } closer{sockets, exchange.socket};
    if (const int set = sockets.setReceiveBuffer(exchange.socket, probekit::kReceiveBuffer); set != 0) {
        exchange.lastError = set;
        return finish(-2);
    }
    if (const int connected = sockets.connectUdp(exchange.socket, address, static_cast<uint16_t>(port));
        connected != 0) {
        exchange.lastError = connected;
        return finish(-1);
    }

    std::thread sender, receiver;
    // The notification wakes the sender at once; the receiver notices the flag at its next poll.
    // The joinable checks cover a failed start, where only the sender may exist.
    auto stop = [&] {
        {
            std::lock_guard<std::mutex> lock(exchange.mutex);
            exchange.running = false;
        }
        exchange.changed.notify_all();
        if (sender.joinable()) sender.join();
        if (receiver.joinable()) receiver.join();
    };
    try {
        sender = std::thread(probekit::SendProbes, &exchange);
        receiver = std::thread(probekit::ReceivePackets, &exchange);
    } catch (const std::system_error& failure) {
        stop();
        exchange.lastError = failure.code().value();
        return finish(-3);
    }

    int result = 0;
    {
        std::unique_lock<std::mutex> lock(exchange.mutex);
        // The same time-out applies twice, first to the server's answer and then to the receiver's
        // end, so the call can take up to twice timeoutMs. A negative time-out counts as 0.
        const auto wait = std::chrono::milliseconds(std::max(timeoutMs, 0));
        if (!exchange.changed.wait_for(lock, wait, [&] { return !exchange.awaitingAnswer; })) {
            // A receiver that stopped after 2 s of silence also ends this wait, so an incomplete
            // exchange still gives 0 and its losses.
            result = -4;
        } else if (!exchange.changed.wait_for(lock, wait, [&] { return exchange.receiverDone; })) {
            result = -5;
        }
    }
    stop();
    if (result != 0) return finish(result);
    // Both threads have been joined, so the counts are read without the lock.
    const int expectedPackets = exchange.expectedPackets, expectedGroups = exchange.expectedGroups;
    // Duplicates can outnumber the losses; a loss is never below nothing.
    if (lossA)
        *lossA =
            expectedPackets > 0 ? std::max(0, 100 - exchange.receivedPackets * 100 / expectedPackets) : 100;
    // With 200 expected packets and 190 received, lossA is 100 - 95 = 5. A count of 210, from
    // duplicates, gives -5, which is raised to 0. With no groups expected, lossB is 0 while lossA
    // is 100.
    if (lossB)
        *lossB = expectedGroups > 0 ? std::max(0, 100 - exchange.completeGroups * 100 / expectedGroups) : 0;
    return finish(0);
}

// Reports the figures of the last answer any TestUDPPing call received, or zeros before the first
// one.
extern "C" PROBEKIT_API void GetUDPPingDesc(int* totalPackets, int* groups, int* fourth, int* first) {
    std::lock_guard<std::mutex> lock(probekit::figuresMutex);
    const probekit::Figures& f = probekit::lastFigures;
    if (totalPackets) *totalPackets = f.second * f.third;
    if (groups) *groups = f.second;
    if (fourth) *fourth = f.fourth;
    if (first) *first = f.first;
}
