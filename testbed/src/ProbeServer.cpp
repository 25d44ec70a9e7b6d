#include "testbed/ProbeServer.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "EnetHost.h"

namespace testbed {
namespace {

constexpr size_t kPeers = 8;
constexpr size_t kShortReplySize = 10;
constexpr size_t kStampOffset = 10;
// How long the loop may sleep in ENet while no reply is due: bounds how late a stop takes
// effect.
constexpr int kIdleWaitMs = 5;

uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// SilentConnect: every datagram is dropped before ENet reads it, so no connect is answered.
int DropEverything(ENetHost*, ENetEvent*) { return 1; }

// DisconnectOnConnect: a datagram that opens a connection is answered with a disconnect
// addressed to the connecting peer, and dropped. The client sees its connect refused before
// it ever counts as connected. Every other datagram goes to ENet as usual.
int RefuseConnects(ENetHost* host, ENetEvent*) {
    const uint8_t* data = host->receivedData;
    const size_t size = host->receivedDataLength;
    if (size < sizeof(ENetProtocolHeader)) return 0;
    const uint16_t peerField = ReadBe16(data);
    if (peerField & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return 0;
    const size_t headerSize = (peerField & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME)
                                  ? sizeof(ENetProtocolHeader)
                                  : offsetof(ENetProtocolHeader, sentTime);
    if (size < headerSize + sizeof(ENetProtocolConnect)) return 0;
    const uint8_t* command = data + headerSize;
    if ((command[0] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) return 0;
    const uint16_t clientPeerId = ReadBe16(command + offsetof(ENetProtocolConnect, outgoingPeerID));

    // Header without a sent time, then one unsequenced disconnect command (data 0).
    uint8_t reply[offsetof(ENetProtocolHeader, sentTime) + sizeof(ENetProtocolDisconnect)] = {};
    reply[0] = static_cast<uint8_t>(clientPeerId >> 8);
    reply[1] = static_cast<uint8_t>(clientPeerId);
    reply[2] = ENET_PROTOCOL_COMMAND_DISCONNECT | ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED;
    reply[3] = 0xFF;  // no channel: a control command
    ENetBuffer buffer;
    buffer.data = reply;
    buffer.dataLength = sizeof reply;
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
    return 1;
}

// The server whose thread is running: ENet's intercept callback has no context of its own.
thread_local const ProbeServer* t_serving = nullptr;

}  // namespace

int ProbeServer::Intercept(ENetHost* host, ENetEvent* event) {
    switch (t_serving->behaviour_.load()) {
        case Behaviour::SilentConnect:
            return DropEverything(host, event);
        case Behaviour::DisconnectOnConnect:
            return RefuseConnects(host, event);
        default:
            return 0;
    }
}

ProbeServer::ProbeServer() = default;

ProbeServer::~ProbeServer() { Stop(); }

void ProbeServer::Start() {
    if (thread_.joinable()) return;
    host_ = OpenLoopbackEnetHost("probe server", 0, kPeers, &port_);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void ProbeServer::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    CloseLoopbackEnetHost(host_);
    replies_.clear();
}

void ProbeServer::SetDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    delay_ = delay;
}

void ProbeServer::SetBehaviour(Behaviour behaviour) { behaviour_ = behaviour; }

void ProbeServer::SetLoss(double fraction, uint32_t seed) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    loss_ = fraction;
    lossPattern_.seed(seed);
}

void ProbeServer::Run() {
    t_serving = this;
    host_->intercept = Intercept;
    while (!stop_) {
        ENetEvent event{};
        if (enet_host_service(host_, &event, NextWaitMs()) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                Answer(event.peer, *event.packet);
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_CONNECT) {
                std::lock_guard<std::mutex> lock(clientsMutex_);
                clientPorts_.push_back(event.peer->address.port);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                // The peer slot may be reused by the next connection: nothing queued for the
                // old one may reach it.
                replies_.erase(std::remove_if(replies_.begin(), replies_.end(),
                                              [&](const Reply& r) { return r.peer == event.peer; }),
                               replies_.end());
            }
        }
        SendDueReplies();
    }
}

void ProbeServer::Answer(ENetPeer* peer, const ENetPacket& probe) {
    ++probesReceived_;
    std::vector<uint8_t> bytes;
    if (probe.dataLength > 0) bytes.assign(probe.data, probe.data + probe.dataLength);
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        // mt19937's sequence is fixed by the standard, so a seed gives the same losses
        // everywhere.
        const double draw = static_cast<double>(lossPattern_()) / 4294967296.0;
        if (draw < loss_) return;
        delay = delay_;
        switch (behaviour_.load()) {
            case Behaviour::NoReply:
                return;
            case Behaviour::LateReply:
                delay = kLateReplyDelay;
                break;
            case Behaviour::ShortReply:
                bytes.resize(std::min(bytes.size(), kShortReplySize));
                break;
            case Behaviour::WrongStamp:
                for (size_t i = kStampOffset; i < std::min(bytes.size(), kStampOffset + 4); ++i)
                    bytes[i] ^= 0xFF;
                break;
            default:
                break;
        }
    }
    replies_.push_back(Reply{Clock::now() + delay, peer, std::move(bytes)});
}

void ProbeServer::SendDueReplies() {
    const auto now = Clock::now();
    bool sent = false;
    while (!replies_.empty() && replies_.front().due <= now) {
        const Reply& reply = replies_.front();
        ENetPacket* packet =
            enet_packet_create(reply.bytes.data(), reply.bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (packet != nullptr && enet_peer_send(reply.peer, 0, packet) == 0) {
            ++repliesSent_;
            sent = true;
        } else if (packet != nullptr) {
            enet_packet_destroy(packet);
        }
        replies_.pop_front();
    }
    if (sent) enet_host_flush(host_);
}

int ProbeServer::NextWaitMs() const {
    if (replies_.empty()) return kIdleWaitMs;
    const auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(replies_.front().due - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(untilDue.count(), 0, kIdleWaitMs));
}

std::vector<uint16_t> ProbeServer::ClientPorts() const {
    std::lock_guard<std::mutex> lock(clientsMutex_);
    return clientPorts_;
}

ProbeFarm::ProbeFarm(const std::vector<std::chrono::milliseconds>& delays) {
    for (const auto delay : delays) {
        servers_.push_back(std::make_unique<ProbeServer>());
        servers_.back()->SetDelay(delay);
        servers_.back()->Start();
    }
}

ProbeFarm::~ProbeFarm() { Stop(); }

std::vector<uint16_t> ProbeFarm::Ports() const {
    std::vector<uint16_t> ports;
    for (const auto& server : servers_) ports.push_back(server->Port());
    return ports;
}

void ProbeFarm::Stop() {
    for (auto& server : servers_) server->Stop();
}

}  // namespace testbed
