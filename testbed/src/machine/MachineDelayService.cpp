/*
 * Runs an ENet service on loopback with up to four peers. A thread services the host in 2 ms
 * slices. Packets coded 528 are echoed back unchanged after a settable delay. Packets coded 529
 * are answered at once with the next scripted reply or a default result reply. The last packet of
 * each code is kept for inspection, and SetAnswering can stop both answers while recording goes
 * on. Only the thread touches the echo queue, apart from Stop after the join.
 */
#include "testbed/MachineDelayService.h"

#include <algorithm>
#include <stdexcept>

#include "EnetHost.h"

namespace testbed {
namespace {

constexpr size_t kPeers = 4;
constexpr uint16_t kProbeCode = 528;
constexpr uint16_t kPollCode = 529;
constexpr size_t kReplyHeaderSize = 28;
// How long the loop may sleep in ENet: bounds how late an echo or a stop takes effect.
constexpr int kWaitMs = 2;

// Writes the low `bytes` bytes of value, least significant first.
void PutLe(uint8_t* p, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutBe32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The reply header: bytes 2-9 hold two big-endian values the player converts but never uses.
std::vector<uint8_t> ReplyHeader(uint16_t kind, size_t size) {
    // Bytes 0-1 hold code 529 little-endian and bytes 10-11 the kind. Everything else starts as
    // zero for the caller to fill.
    std::vector<uint8_t> bytes(size, 0);
    PutLe(&bytes[0], kPollCode, 2);
    PutBe32(&bytes[2], static_cast<uint32_t>(size));
    PutBe32(&bytes[6], 5);
    PutLe(&bytes[10], kind, 2);
    return bytes;
}

}  // namespace

MachineDelayService::MachineDelayService() = default;

MachineDelayService::~MachineDelayService() { Stop(); }

void MachineDelayService::Start(uint16_t port) {
    // A second Start while running does nothing. The host opens on the given port and writes the
    // port actually bound into port_.
    if (thread_.joinable()) return;
    host_ = OpenLoopbackEnetHost("machine delay service", port, kPeers, &port_);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

// The thread is joined before the host closes, so it never services a closed host. Pending echoes
// are dropped, and a restart begins with none.
void MachineDelayService::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    CloseLoopbackEnetHost(host_);
    echoes_.clear();
}

void MachineDelayService::SetEchoDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    echoDelay_ = delay;
}

void MachineDelayService::SetAnswering(bool answering) { answering_ = answering; }

void MachineDelayService::QueueReply(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(std::move(bytes));
}

size_t MachineDelayService::RepliesQueued() {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.size();
}

std::vector<uint8_t> MachineDelayService::ResultReply(int32_t code, int32_t value1, int32_t value2,
                                                      int32_t value3) {
    std::vector<uint8_t> bytes = ReplyHeader(4, kReplyHeaderSize);
    // Code and the three values fill bytes 12-27 little-endian, completing the 28-byte reply.
    PutLe(&bytes[12], static_cast<uint32_t>(code), 4);
    PutLe(&bytes[16], static_cast<uint32_t>(value1), 4);
    PutLe(&bytes[20], static_cast<uint32_t>(value2), 4);
    PutLe(&bytes[24], static_cast<uint32_t>(value3), 4);
    return bytes;
}

std::vector<uint8_t> MachineDelayService::TextReply(const std::string& text,
                                                    std::optional<int32_t> declaredLength) {
    // The length at bytes 24-27 can be declared unlike the text's size. For "abc" the reply is 31
    // bytes, with 3 at byte 24, bytes 12-23 zero and the text from byte 28.
    std::vector<uint8_t> bytes = ReplyHeader(8, kReplyHeaderSize + text.size());
    const int32_t length = declaredLength.value_or(static_cast<int32_t>(text.size()));
    PutLe(&bytes[24], static_cast<uint32_t>(length), 4);
    std::copy(text.begin(), text.end(), bytes.begin() + kReplyHeaderSize);
    return bytes;
}

std::vector<uint8_t> MachineDelayService::LastProbe() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastProbe_;
}

std::vector<uint8_t> MachineDelayService::LastPoll() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPoll_;
}

void MachineDelayService::Run() {
    while (!stop_) {
        ENetEvent event{};
        if (enet_host_service(host_, &event, kWaitMs) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                lastClientPort_ = event.peer->address.port;
                ++connections_;
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                Receive(event.peer, *event.packet);
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                // The slot may be reused by the next connection: nothing queued may reach it.
                echoes_.erase(std::remove_if(echoes_.begin(), echoes_.end(),
                                             [&](const Echo& e) { return e.peer == event.peer; }),
                              echoes_.end());
            }
        }
        SendDueEchoes();
    }
}

void MachineDelayService::Receive(ENetPeer* peer, const ENetPacket& packet) {
    // Packets too short to hold a code are dropped without being counted.
    if (packet.dataLength < 2) return;
    const std::vector<uint8_t> bytes(packet.data, packet.data + packet.dataLength);
    const uint16_t code = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    std::unique_lock<std::mutex> lock(mutex_);
    if (code == kProbeCode) {
        ++probesReceived_;
        lastProbe_ = bytes;
        // The echo carries the probe's bytes unchanged and falls due at arrival plus the delay in
        // force now.
        if (answering_) echoes_.push_back(Echo{Clock::now() + echoDelay_, peer, bytes});
    } else if (code == kPollCode) {
        ++pollsReceived_;
        lastPoll_ = bytes;
        // When not answering, the packet is counted and recorded but takes no script entry.
        if (!answering_) return;
        std::vector<uint8_t> reply = ResultReply(0);
        if (!script_.empty()) {
            reply = std::move(script_.front());
            script_.pop_front();
        }
        // The script entry is taken under the lock, and the ENet send runs after releasing it.
        lock.unlock();
        Send(peer, reply);
    }
}

void MachineDelayService::Send(ENetPeer* peer, const std::vector<uint8_t>& bytes) {
    // ENet takes ownership of the packet only once enet_peer_send succeeds, hence the destroy on
    // failure. Flushing sends it now rather than at the next service call.
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    if (packet == nullptr) return;
    if (enet_peer_send(peer, 0, packet) != 0) {
        enet_packet_destroy(packet);
        return;
    }
    enet_host_flush(host_);
}

void MachineDelayService::SendDueEchoes() {
    const auto now = Clock::now();
    // Only the front is checked, so echoes leave in queue order. If the delay is lowered, a newer
    // echo waits behind an older one with a later deadline.
    while (!echoes_.empty() && echoes_.front().due <= now) {
        Send(echoes_.front().peer, echoes_.front().bytes);
        echoes_.pop_front();
    }
}

}  // namespace testbed
