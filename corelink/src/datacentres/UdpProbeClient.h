// The ENet client of one delay probe: one client host, one peer slot, one channel. Owned and
// used by a single thread; several probes run side by side, each with its own client.
//
// Anyone on the network can send to the host's port. Only the peer the client connected to
// counts: every event of another peer is dropped unseen (a stranger who got a free slot is
// reset out of it), and nothing is ever sent to one.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

namespace corelink {

// What the last Connect or Service call saw. A received packet belongs to the record until
// the next Service call, DestroyPacket, or the record's end.
struct UdpProbeEvent {
    enum Type : int { kConnect = 1, kDisconnect = 2, kReceive = 3, kNothing = 4 };

    ENetPeer* peer = nullptr;
    uint32_t channel = 0;  // of the last receive or disconnect
    int type = 0;          // one of Type, or another ENet event type as ENet numbers it
    ENetPacket* packet = nullptr;

    UdpProbeEvent() = default;
    UdpProbeEvent(const UdpProbeEvent&) = delete;
    UdpProbeEvent& operator=(const UdpProbeEvent&) = delete;
    ~UdpProbeEvent();
};

class UdpProbeClient {
  public:
    static constexpr uint32_t kConnectWaitMs = 5000;
    static constexpr uint32_t kServiceWaitMs = 1000;

    enum class CreateResult { Ok = 0, NoHost = 1 };
    enum class ConnectResult {
        Connected = 0,
        NoHost = 1,
        NoName = 2,
        Unresolvable = 3,
        NoPeer = 4,
        Refused = 5
    };
    enum class ServiceResult { Ok = 0, NoHost = 1, Failed = 2 };

    UdpProbeClient() = default;
    UdpProbeClient(const UdpProbeClient&) = delete;
    UdpProbeClient& operator=(const UdpProbeClient&) = delete;
    ~UdpProbeClient();  // destroys a host that Close did not; ENet is left as it is

    // Creates the client host (one peer). A second call keeps the host it has.
    CreateResult Create();

    // Connects to name (resolved to IPv4, or read as a dotted address) and waits for the
    // answer. A connect still unanswered after waitMs counts as connected: ENet keeps trying
    // in the background, and the probe's own time-outs decide.
    ConnectResult Connect(UdpProbeEvent& event, const char* name, uint16_t port,
                          uint32_t waitMs = kConnectWaitMs);

    // Waits up to waitMs for one event of the peer connected to; type kNothing when none came.
    // After its disconnect the client has no peer, and every later event is a stranger's.
    ServiceResult Service(UdpProbeEvent& event, uint32_t waitMs = kServiceWaitMs);

    static void DestroyPacket(UdpProbeEvent& event);

    // Sends data reliably to the record's peer on the record's channel and flushes it at
    // once, so the packet leaves before the caller starts waiting. False when the record's peer
    // is not the one connected to (or there is none), or ENet refused the send (the peer is
    // not connected yet).
    bool Send(const UdpProbeEvent& event, const uint8_t* data, size_t size);

    // The port the host sends from; 0 without a host or before its first send.
    uint16_t LocalPort() const;

    // Disconnects every peer, destroys the host, then stops ENet (even with no host).
    void Close();

  private:
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;  // the peer connected to, until its disconnect
    uint32_t connectCount_ = 0;
};

}  // namespace corelink
