#include "datacentres/UdpProbeClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/Workers.h"

namespace corelink {
namespace {

// The system resolver's first IPv4 address for name, else name read as a dotted address.
// The result is in network byte order, as ENet keeps it.
bool ResolveIpv4(const char* name, enet_uint32& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
        for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
            if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
            sockaddr_in address;
            std::memcpy(&address, a->ai_addr, sizeof address);
            host = address.sin_addr.s_addr;
            freeaddrinfo(found);
            return true;
        }
        freeaddrinfo(found);
    }
    in_addr dotted;
    if (inet_pton(AF_INET, name, &dotted) != 1) return false;
    host = dotted.s_addr;
    return true;
}

// enet_host_service over waitMs in short slices, so that a thread asked to stop (the
// library is closing) gives up its wait within one slice: then it reports nothing.
int ServiceWithin(ENetHost* host, ENetEvent& event, uint32_t waitMs) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kSlice = std::chrono::milliseconds(100);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const uint32_t slice = left.count() <= 0 ? 0 : static_cast<uint32_t>(std::min(left, kSlice).count());
        const int serviced = enet_host_service(host, &event, slice);
        if (serviced != 0 || slice == 0 || Workers::StopRequested()) return serviced;
    }
}

// Drops what a peer other than ours brought: its packet, and a stranger who connected, so it
// holds no slot of ours.
void Ignore(ENetEvent& event) {
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    if (event.type == ENET_EVENT_TYPE_CONNECT) enet_peer_reset(event.peer);
}

// ServiceWithin until an event of `own` comes or waitMs runs out; anyone else on the network
// may reach our port, and every event of theirs is dropped on the way. 0 when the time ran out.
int ServiceOwn(ENetHost* host, const ENetPeer* own, ENetEvent& event, uint32_t waitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const uint32_t wait = left.count() <= 0 ? 0 : static_cast<uint32_t>(left.count());
        const int serviced = ServiceWithin(host, event, wait);
        if (serviced <= 0 || (own != nullptr && event.peer == own)) return serviced;
        Ignore(event);
    }
}

}  // namespace

UdpProbeEvent::~UdpProbeEvent() { UdpProbeClient::DestroyPacket(*this); }

UdpProbeClient::~UdpProbeClient() {
    if (host_ != nullptr) enet_host_destroy(host_);
}

UdpProbeClient::CreateResult UdpProbeClient::Create() {
    if (host_ == nullptr) host_ = enet_host_create(nullptr, 1, 0, 0, 0);
    return host_ != nullptr ? CreateResult::Ok : CreateResult::NoHost;
}

UdpProbeClient::ConnectResult UdpProbeClient::Connect(UdpProbeEvent& event, const char* name, uint16_t port,
                                                      uint32_t waitMs) {
    if (host_ == nullptr) return ConnectResult::NoHost;
    if (name == nullptr) return ConnectResult::NoName;
    ENetAddress address{};
    if (!ResolveIpv4(name, address.host)) return ConnectResult::Unresolvable;
    address.port = port;

    ENetPeer* peer = enet_host_connect(host_, &address, 1, 0);
    if (peer == nullptr) return ConnectResult::NoPeer;

    ENetEvent answer{};
    const int serviced = ServiceOwn(host_, peer, answer, waitMs);
    if (serviced <= 0 || answer.type == ENET_EVENT_TYPE_CONNECT) {
        enet_host_flush(host_);
        peer_ = peer;
        event.peer = peer;
        event.type = UdpProbeEvent::kConnect;
        return ConnectResult::Connected;
    }
    if (answer.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(answer.packet);
    enet_peer_reset(peer);
    return ConnectResult::Refused;
}

UdpProbeClient::ServiceResult UdpProbeClient::Service(UdpProbeEvent& event, uint32_t waitMs) {
    if (host_ == nullptr) return ServiceResult::NoHost;
    DestroyPacket(event);

    ENetEvent happened{};
    const int serviced = ServiceOwn(host_, peer_, happened, waitMs);
    if (serviced < 0) return ServiceResult::Failed;
    if (serviced == 0) {
        event.type = UdpProbeEvent::kNothing;
        return ServiceResult::Ok;
    }
    event.peer = happened.peer;
    event.type = happened.type;
    switch (happened.type) {
        case ENET_EVENT_TYPE_CONNECT:
            happened.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(connectCount_++));
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            event.packet = happened.packet;
            event.channel = happened.channelID;
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            event.channel = happened.channelID;
            // ENet frees the slot now; whoever takes it next is a stranger.
            peer_ = nullptr;
            break;
        default:
            break;
    }
    return ServiceResult::Ok;
}

void UdpProbeClient::DestroyPacket(UdpProbeEvent& event) {
    if (event.packet != nullptr) enet_packet_destroy(event.packet);
    event.packet = nullptr;
}

bool UdpProbeClient::Send(const UdpProbeEvent& event, const uint8_t* data, size_t size) {
    if (host_ == nullptr || event.peer == nullptr || event.peer != peer_) return false;
    ENetPacket* packet = enet_packet_create(data, size, ENET_PACKET_FLAG_RELIABLE);
    if (packet == nullptr) return false;
    // ENet takes the packet only when it accepts the send; a refused one is still ours.
    if (enet_peer_send(event.peer, static_cast<enet_uint8>(event.channel), packet) < 0) {
        enet_packet_destroy(packet);
        return false;
    }
    enet_host_flush(host_);
    return true;
}

uint16_t UdpProbeClient::LocalPort() const {
    ENetAddress address{};
    if (host_ == nullptr || enet_socket_get_address(host_->socket, &address) != 0) return 0;
    return address.port;
}

void UdpProbeClient::Close() {
    peer_ = nullptr;
    if (host_ != nullptr) {
        for (size_t i = 0; i < host_->peerCount; ++i) enet_peer_disconnect(&host_->peers[i], 0);
        enet_host_flush(host_);
        enet_host_destroy(host_);
        host_ = nullptr;
    }
    enet_deinitialize();
}

}  // namespace corelink
