/*
 * Runs a UDP server on loopback in its own thread that answers a 17-byte opening probe with an
 * answer packet and then sends numbered groups of packets, one group per interval, as the current
 * script describes. Start binds the sockets and launches Run, and Stop joins the thread before
 * closing them. Run keeps each client's exchange in a local map and copies the script when the
 * exchange opens, so SetScript only affects later exchanges. When the script sets secondSender, a
 * second socket on another port also sends to the client.
 */
#include "testbed/PingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>

namespace testbed {
namespace {

using Clock = std::chrono::steady_clock;

// A probe counts only if it is exactly this many bytes and byte 7 holds kMarker; byte 6 gives its
// kind and byte 16 its mode.
constexpr size_t kProbeSize = 17;
constexpr uint8_t kMarker = 0x0A;

// Writes little-endian; the caller must leave room for at and at + 1.
void PutLe16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The port stays zero, so the kernel picks a free one, and getsockname reads it back; on failure
// the descriptor is closed and the call throws.
int BoundUdpSocket(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("ping server: cannot bind a UDP socket");
    }
    if (port) *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// One client's exchange: its script, and the next group due.
struct PingServer::Exchange {
    sockaddr_in client{};
    Script script;
    bool answered = false;
    int nextGroup = 0;
    Clock::time_point due;  // of the answer until it is sent, then of the next group
};

PingServer::PingServer() = default;

PingServer::~PingServer() { Stop(); }

// Only port_ is published, so clients learn nothing of the second socket's port.
void PingServer::Start() {
    fd_ = BoundUdpSocket(&port_);
    secondFd_ = BoundUdpSocket(nullptr);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

// The thread is joined first so Run never polls a closed descriptor; a second call finds no thread
// and both descriptors at -1.
void PingServer::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    if (secondFd_ >= 0) close(secondFd_);
    fd_ = secondFd_ = -1;
}

void PingServer::SetScript(const Script& script) {
    std::lock_guard<std::mutex> lock(scriptMutex_);
    script_ = script;
}

void PingServer::Run() {
    // Exchanges by client address and port; one exchange per client at a time.
    std::map<std::pair<uint32_t, uint16_t>, Exchange> exchanges;
    // Clients whose exchange ended lately: their late repeats of the opening (a client that
    // was slow to read the answer) start nothing new.
    std::map<std::pair<uint32_t, uint16_t>, Clock::time_point> finished;
    constexpr auto kFinishedFor = std::chrono::seconds(3);
    auto sendFrom = [](int fd, const Exchange& e, const std::vector<uint8_t>& bytes) {
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&e.client),
               sizeof e.client);
    };
    auto send = [&](const Exchange& e, const std::vector<uint8_t>& bytes) { sendFrom(fd_, e, bytes); };
    auto sendAnswer = [&](const Exchange& e) {
        // A forged answer from elsewhere comes first, with figures that would change the count.
        if (e.script.secondSender) {
            // The forged answer states 1 group of 1 packet, with interval and size left at zero.
            std::vector<uint8_t> forged(24, 0);
            forged[6] = 1;
            forged[7] = kMarker;
            PutLe16(forged, 18, 1);
            PutLe16(forged, 20, 1);
            sendFrom(secondFd_, e, forged);
        }
        std::vector<uint8_t> answer(24, 0);
        answer[6] = 1;
        answer[7] = kMarker;
        PutLe16(answer, 16, e.script.intervalMs);
        PutLe16(answer, 18, e.script.groups);
        PutLe16(answer, 20, e.script.packetsPerGroup);
        PutLe16(answer, 22, e.script.packetSize);
        send(e, answer);
    };
    auto sendGroup = [&](const Exchange& e, int group) {
        const Script& s = e.script;
        // At least 8 bytes, so the header fields in bytes 0 to 7 fit even when packetSize is
        // smaller.
        std::vector<uint8_t> packet(std::max<size_t>(8, s.packetSize), 0);
        packet[6] = 3;
        packet[7] = kMarker;
        PutLe16(packet, 0, static_cast<uint16_t>(group));
        PutLe16(packet, 4, s.packetsPerGroup);
        for (int index = 0; index < s.packetsPerGroup; ++index) {
            PutLe16(packet, 2, static_cast<uint16_t>(index));
            // The second sender's copy makes up for every loss, if the client took it.
            if (s.secondSender) sendFrom(secondFd_, e, packet);
            // A dropped packet is skipped only on the main socket; the second sender's copy has
            // already gone out.
            if (s.drops.count({group, index})) continue;
            send(e, packet);
            if (s.duplicates.count({group, index})) send(e, packet);
        }
    };
    while (!stop_) {
        // The poll timeout never exceeds 20 ms, so stop_ is seen soon after Stop sets it.
        int waitMs = 20;
        const Clock::time_point now = Clock::now();
        for (auto it = exchanges.begin(); it != exchanges.end();) {
            Exchange& e = it->second;
            if (!e.answered && e.due <= now) {
                sendAnswer(e);
                e.answered = true;
                // Groups are timed from when the answer was sent, so the first group is due at
                // once.
                e.due = Clock::now();
            }
            // A negative groupsSent sends every group; otherwise it is capped, e.g. groups 5 with
            // groupsSent 3 sends groups 0 to 2 and then ends the exchange.
            const int last = e.script.groupsSent < 0 ? e.script.groups
                                                     : std::min<int>(e.script.groupsSent, e.script.groups);
            // When several intervals have passed, this sends several groups in one pass; due
            // advances by the interval rather than from now, so the schedule does not drift.
            while (e.answered && e.nextGroup < last && e.due <= now) {
                sendGroup(e, e.nextGroup++);
                e.due += std::chrono::milliseconds(e.script.intervalMs);
            }
            // For kFinishedFor after the end, repeats of this client's opening are ignored.
            if (e.answered && e.nextGroup >= last) {
                finished[it->first] = now + kFinishedFor;
                it = exchanges.erase(it);
                continue;
            }
            // A due time already past gives a negative wait, which is clamped to 0 at the poll.
            waitMs = std::min<int>(
                waitMs,
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(e.due - now).count()));
            ++it;
        }
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, std::max(waitMs, 0)) <= 0) continue;
        uint8_t probe[64];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t got = recvfrom(fd_, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got != static_cast<ssize_t>(kProbeSize) || probe[7] != kMarker) continue;
        // Every well-formed probe is counted, of any kind, and its mode is kept.
        ++probes_;
        lastMode_ = probe[16];
        if (probe[6] != 1) continue;
        const auto key = std::make_pair(from.sin_addr.s_addr, from.sin_port);
        if (exchanges.count(key)) continue;  // the client repeats its opening until answered
        const auto done = finished.find(key);
        if (done != finished.end()) {
            // An opening arriving after the hold has run out clears the entry and may start a new
            // exchange.
            if (done->second > Clock::now()) continue;
            finished.erase(done);
        }
        Exchange e;
        {
            std::lock_guard<std::mutex> lock(scriptMutex_);
            e.script = script_;
        }
        // With answer off, openings are neither counted nor answered.
        if (!e.script.answer) continue;
        ++openings_;
        e.client = from;
        // A negative delay answers at once.
        e.due = Clock::now() + std::chrono::milliseconds(std::max(e.script.answerDelayMs, 0));
        exchanges.emplace(key, e);
    }
}

}  // namespace testbed
