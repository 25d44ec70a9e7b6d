// The ENet probe client and transport against the test bed's probe server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "datacentres/ProbeTransport.h"
#include "datacentres/SpeedProbe.h"
#include "datacentres/UdpProbeClient.h"
#include "platform/Clock.h"
#include "protocol/DelayProbe.h"
#include "testbed/ProbeServer.h"

namespace corelink {
namespace {

using namespace std::chrono_literals;
using Behaviour = testbed::ProbeServer::Behaviour;
using Clock = std::chrono::steady_clock;
using WaitResult = ProbeTransport::WaitResult;

class ProbeClientTest : public ::testing::Test {
  protected:
    void SetUp() override { server_.Start(); }

    // A transport connected to the server.
    std::unique_ptr<ProbeTransport> Connected() {
        auto transport = MakeEnetProbeTransport();
        transport->Connect("127.0.0.1", server_.Port());
        return transport;
    }

    // The next wait result that is not a connect or another passing event.
    static WaitResult NextResult(ProbeTransport& transport, uint32_t waitMs, std::vector<uint8_t>& reply) {
        WaitResult result = WaitResult::Other;
        for (int i = 0; i < 10 && result == WaitResult::Other; ++i) result = transport.Wait(waitMs, reply);
        return result;
    }

    testbed::ProbeServer server_;
};

// Another ENet host on the network, aimed at a probe client's port: it connects again and again,
// answers every probe it gets at once, and keeps sending replies stamped with the current
// millisecond, as one would that hoped to pass for the probe server.
class Stranger {
  public:
    explicit Stranger(uint16_t port) {
        enet_initialize();
        thread_ = std::thread([this, port] { Run(port); });
    }
    ~Stranger() {
        stop_ = true;
        thread_.join();
        enet_deinitialize();
    }

    int Connects() const { return connects_.load(); }
    int ProbesReceived() const { return probesReceived_.load(); }

  private:
    static void SendTo(ENetPeer* peer, const uint8_t* data, size_t size) {
        ENetPacket* packet = enet_packet_create(data, size, ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(peer, 0, packet) != 0) enet_packet_destroy(packet);
    }

    void Run(uint16_t port) {
        ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = port;
        ENetPeer* peer = nullptr;
        while (!stop_) {
            if (peer == nullptr) peer = enet_host_connect(host, &address, 1, 0);
            ENetEvent event;
            while (enet_host_service(host, &event, 5) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT) {
                    ++connects_;
                } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    ++probesReceived_;
                    SendTo(event.peer, event.packet->data, event.packet->dataLength);
                    enet_packet_destroy(event.packet);
                } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                    peer = nullptr;
                }
            }
            if (peer != nullptr && peer->state == ENET_PEER_STATE_CONNECTED) {
                const auto forged = protocol::EncodeDelayProbe(platform::TickCountMs());
                SendTo(peer, forged.data(), forged.size());
            }
        }
        enet_host_destroy(host);
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connects_{0};
    std::atomic<int> probesReceived_{0};
};

// A UdpProbeClient as a probe uses it: ENet started before, stopped by Close.
struct OpenClient {
    OpenClient() {
        enet_initialize();
        EXPECT_EQ(client.Create(), UdpProbeClient::CreateResult::Ok);
    }
    ~OpenClient() { client.Close(); }

    UdpProbeClient client;
    UdpProbeEvent event;
};

TEST_F(ProbeClientTest, ProbeComesBackWithItsStampAfterTheServersDelay) {
    server_.SetDelay(80ms);
    auto transport = Connected();
    const auto probe = protocol::EncodeDelayProbe(0xA1B2C3D4);

    const auto sent = Clock::now();
    ASSERT_TRUE(transport->Send(probe.data(), probe.size()));
    std::vector<uint8_t> reply;
    ASSERT_EQ(NextResult(*transport, 2000, reply), WaitResult::Reply);
    EXPECT_GE(Clock::now() - sent, 80ms);
    EXPECT_EQ(protocol::ReplyStamp(reply.data(), reply.size()), 0xA1B2C3D4u);
    EXPECT_EQ(reply, std::vector<uint8_t>(probe.begin(), probe.end()));

    // Nothing further was sent, so the next wait runs out.
    EXPECT_EQ(NextResult(*transport, 50, reply), WaitResult::Timeout);
}

TEST_F(ProbeClientTest, UnconnectedTransportSendsNothingAndCannotWait) {
    auto transport = MakeEnetProbeTransport();
    const auto probe = protocol::EncodeDelayProbe(1);
    EXPECT_FALSE(transport->Send(probe.data(), probe.size()));
    std::vector<uint8_t> reply;
    EXPECT_EQ(transport->Wait(10, reply), WaitResult::Failed);
}

TEST_F(ProbeClientTest, ConnectResolvesNamesAndDottedAddresses) {
    using R = UdpProbeClient::ConnectResult;
    struct Case {
        const char* name;
        R expected;
    };
    const Case cases[] = {
        {"127.0.0.1", R::Connected},
        {"localhost", R::Connected},
        {"no such probe host", R::Unresolvable},  // not a DNS name: fails without a name server
        {"256.0.0.1", R::Unresolvable},
        {nullptr, R::NoName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        OpenClient open;
        EXPECT_EQ(open.client.Connect(open.event, c.name, server_.Port(), 2000), c.expected);
        if (c.expected == R::Connected) {
            ASSERT_NE(open.event.peer, nullptr);
            EXPECT_EQ(open.event.type, UdpProbeEvent::kConnect);
            EXPECT_EQ(open.event.peer->state, ENET_PEER_STATE_CONNECTED);
        } else {
            EXPECT_EQ(open.event.peer, nullptr);
        }
    }

    UdpProbeClient noHost;
    UdpProbeEvent event;
    EXPECT_EQ(noHost.Connect(event, "127.0.0.1", server_.Port()), R::NoHost);
    EXPECT_EQ(noHost.Service(event, 0), UdpProbeClient::ServiceResult::NoHost);
}

TEST_F(ProbeClientTest, ConnectAnsweredByADisconnectIsRefused) {
    server_.SetBehaviour(Behaviour::DisconnectOnConnect);
    OpenClient open;
    EXPECT_EQ(open.client.Connect(open.event, "127.0.0.1", server_.Port(), 2000),
              UdpProbeClient::ConnectResult::Refused);
    EXPECT_EQ(open.event.peer, nullptr);
    const auto probe = protocol::EncodeDelayProbe(1);
    EXPECT_FALSE(open.client.Send(open.event, probe.data(), probe.size()));
}

TEST_F(ProbeClientTest, UnansweredConnectCountsAsConnectedButSendsAreRefused) {
    server_.SetBehaviour(Behaviour::SilentConnect);
    OpenClient open;
    ASSERT_EQ(open.client.Connect(open.event, "127.0.0.1", server_.Port(), 100),
              UdpProbeClient::ConnectResult::Connected);
    ASSERT_NE(open.event.peer, nullptr);
    EXPECT_EQ(open.event.type, UdpProbeEvent::kConnect);
    EXPECT_NE(open.event.peer->state, ENET_PEER_STATE_CONNECTED);

    // ENet refuses to queue on a peer still connecting; each refused packet must be freed
    // (LeakSanitizer checks in the sanitizer build).
    const auto probe = protocol::EncodeDelayProbe(1);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(open.client.Send(open.event, probe.data(), probe.size()));
    EXPECT_EQ(open.client.Service(open.event, 100), UdpProbeClient::ServiceResult::Ok);
    EXPECT_EQ(open.event.type, UdpProbeEvent::kNothing);
    EXPECT_EQ(server_.ProbesReceived(), 0u);
}

TEST_F(ProbeClientTest, ServiceRecordsTheReceivedPacketUntilTheNextCall) {
    OpenClient open;
    ASSERT_EQ(open.client.Connect(open.event, "127.0.0.1", server_.Port(), 2000),
              UdpProbeClient::ConnectResult::Connected);
    ENetPeer* const peer = open.event.peer;
    const auto probe = protocol::EncodeDelayProbe(77);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(open.client.Send(open.event, probe.data(), probe.size()));

    // Two replies: the second Service call frees the first packet, the record's end the second.
    for (int received = 0; received < 2;) {
        ASSERT_EQ(open.client.Service(open.event, 2000), UdpProbeClient::ServiceResult::Ok);
        ASSERT_NE(open.event.type, UdpProbeEvent::kNothing);
        if (open.event.type != UdpProbeEvent::kReceive) continue;
        ++received;
        ASSERT_NE(open.event.packet, nullptr);
        EXPECT_EQ(open.event.peer, peer);
        EXPECT_EQ(open.event.channel, 0u);
        EXPECT_EQ(protocol::ReplyStamp(open.event.packet->data, open.event.packet->dataLength), 77u);
    }
}

TEST_F(ProbeClientTest, MisbehavingRepliesReachTheCallerAsTheyCame) {
    const uint32_t stamp = 0x01020304;
    const auto probe = protocol::EncodeDelayProbe(stamp);
    struct Case {
        Behaviour behaviour;
        size_t size;
        std::optional<uint32_t> stamp;
    };
    const Case cases[] = {
        {Behaviour::ShortReply, 10, std::nullopt},  // too short to hold a stamp: no sample
        {Behaviour::WrongStamp, 18, ~stamp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.behaviour));
        server_.SetBehaviour(c.behaviour);
        auto transport = Connected();
        ASSERT_TRUE(transport->Send(probe.data(), probe.size()));
        std::vector<uint8_t> reply;
        ASSERT_EQ(NextResult(*transport, 2000, reply), WaitResult::Reply);
        EXPECT_EQ(reply.size(), c.size);
        EXPECT_EQ(protocol::ReplyStamp(reply.data(), reply.size()), c.stamp);
    }
}

TEST_F(ProbeClientTest, LateReplyArrivesAfterATimeout) {
    server_.SetBehaviour(Behaviour::LateReply);
    auto transport = Connected();
    const auto probe = protocol::EncodeDelayProbe(9);
    const auto sent = Clock::now();
    ASSERT_TRUE(transport->Send(probe.data(), probe.size()));

    std::vector<uint8_t> reply;
    EXPECT_EQ(NextResult(*transport, 300, reply), WaitResult::Timeout);
    WaitResult result = WaitResult::Timeout;
    while (result == WaitResult::Timeout && Clock::now() - sent < 3s)
        result = NextResult(*transport, 300, reply);
    ASSERT_EQ(result, WaitResult::Reply);
    EXPECT_GE(Clock::now() - sent, testbed::ProbeServer::kLateReplyDelay);
    EXPECT_EQ(protocol::ReplyStamp(reply.data(), reply.size()), 9u);
}

}  // namespace
}  // namespace corelink

namespace corelink {
namespace {

// The connect refused, the client's one slot is free, and a stranger takes it: none of its
// events reaches the caller, the client never sends to it, and the stranger is reset out of
// the slot.
TEST_F(ProbeClientTest, AStrangerInTheFreeSlotIsNeverTakenForTheServer) {
    server_.SetBehaviour(Behaviour::DisconnectOnConnect);
    OpenClient open;
    ASSERT_EQ(open.client.Connect(open.event, "127.0.0.1", server_.Port(), 2000),
              UdpProbeClient::ConnectResult::Refused);
    ASSERT_NE(open.client.LocalPort(), 0);
    Stranger stranger(open.client.LocalPort());

    const auto probe = protocol::EncodeDelayProbe(1);
    const auto deadline = Clock::now() + 10s;
    int services = 0;
    // Until the stranger got in, and then for a second of its forged replies.
    for (int after = 0; after < 10 && Clock::now() < deadline; after += stranger.Connects() > 0 ? 1 : 0) {
        ASSERT_EQ(open.client.Service(open.event, 100), UdpProbeClient::ServiceResult::Ok);
        ++services;
        EXPECT_EQ(open.event.type, UdpProbeEvent::kNothing);
        EXPECT_EQ(open.event.peer, nullptr);
        EXPECT_EQ(open.event.packet, nullptr);
        EXPECT_FALSE(open.client.Send(open.event, probe.data(), probe.size()));
    }
    EXPECT_GT(stranger.Connects(), 0) << "after " << services << " waits";
    EXPECT_EQ(stranger.ProbesReceived(), 0);
}

// Beside the probe server the client has no free slot: a stranger hammering its port gets
// nothing, and a whole measurement is the server's alone.
TEST_F(ProbeClientTest, TheMeasurementGoesOnBesideAStranger) {
    constexpr auto kServerDelay = 20ms;
    server_.SetDelay(kServerDelay);
    SetProbePauseForTesting([](uint32_t) {});
    std::unique_ptr<Stranger> stranger;
    // The stranger learns the client's port the moment the server does.
    std::thread aim([&] {
        const auto deadline = Clock::now() + 5s;
        while (server_.ClientPorts().empty() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        if (!server_.ClientPorts().empty()) stranger = std::make_unique<Stranger>(server_.ClientPorts()[0]);
    });

    IdcSpeed job;
    job.ip = "127.0.0.1";
    job.port = std::to_string(server_.Port());
    auto transport = MakeEnetProbeTransport();
    const bool measured = ProbeIdcDelay(job, *transport, DelayThresholds{10, 20, 30});
    aim.join();
    SetProbePauseForTesting(nullptr);

    ASSERT_TRUE(measured);
    ASSERT_NE(stranger, nullptr);
    EXPECT_EQ(stranger->ProbesReceived(), 0);
    EXPECT_EQ(server_.ProbesReceived(), static_cast<uint64_t>(kProbeCycles));
    // Every round trip took the server's delay at least: no instant forged answer was counted.
    EXPECT_GE(job.delay, kServerDelay.count() / 2);
}

}  // namespace
}  // namespace corelink
