// The probe server's behaviours, seen from a small raw ENet client of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "testbed/ProbeServer.h"

using namespace std::chrono_literals;

namespace testbed {
namespace {

using Behaviour = ProbeServer::Behaviour;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The 18-byte delay probe with the given stamp at bytes 10-13.
Bytes Probe(uint32_t stamp) {
    // Only bytes 10 to 13 vary between probes. The other bytes are kept as they stand.
    Bytes bytes = {0x10, 0x02, 0x10, 0, 0, 0, 0x64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Writes the stamp little-endian: for 0x01020304, bytes 10 to 13 become 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[10 + i] = static_cast<uint8_t>(stamp >> (8 * i));
    return bytes;
}

// A one-peer ENet client. Packets met while servicing are queued in received_, so that Receive
// hands them out in arrival order while NextEvent still reports connect and disconnect events.
class RawClient {
  public:
    RawClient() {
        enet_initialize();
        // A null address makes a host that only connects out. It has one peer slot and one
        // channel, and zero bandwidth limits mean ENet sets no limit.
        host_ = enet_host_create(nullptr, 1, 1, 0, 0);
    }
    ~RawClient() {
        if (host_ != nullptr) enet_host_destroy(host_);
        enet_deinitialize();
    }

    // Starts a connect to the server; the next event tells how it went.
    void StartConnect(uint16_t port) {
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = port;
        // Only queues the connect. Nothing happens on the wire until the host is serviced in
        // NextEvent.
        peer_ = enet_host_connect(host_, &address, 1, 0);
    }

    bool Connect(uint16_t port) {
        StartConnect(port);
        // Any other event, or none within two seconds, counts as a failed connect.
        return NextEvent(2s) == ENET_EVENT_TYPE_CONNECT;
    }

    void Send(const Bytes& bytes) {
        // Sends reliably on channel 0. The flush sends the packet now instead of waiting for the
        // next service call.
        enet_peer_send(peer_, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host_);
    }

    // The first event within the time given (NONE when there was none); a received packet's
    // bytes go to received_. ENet retransmits only while it is serviced, so it is serviced in
    // short slices, as a client that keeps its connection alive does.
    ENetEventType NextEvent(std::chrono::milliseconds within) {
        const auto end = Clock::now() + within;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            ENetEvent event{};
            if (enet_host_service(host_, &event,
                                  static_cast<uint32_t>(std::clamp<int64_t>(left.count(), 0, 20))) > 0) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    received_.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                    enet_packet_destroy(event.packet);
                }
                // Returns on the first event of any type, so a connect or disconnect ends the wait
                // just as a packet does.
                return event.type;
            }
            if (left.count() <= 0) return ENET_EVENT_TYPE_NONE;
        }
    }

    std::optional<Bytes> Receive(std::chrono::milliseconds within) {
        const auto end = Clock::now() + within;
        // Any connect or disconnect event met while waiting for a packet is passed over.
        while (received_.empty() && Clock::now() < end)
            NextEvent(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        if (received_.empty()) return std::nullopt;
        // Takes the oldest packet first, so replies come out in the order they arrived.
        Bytes first = received_.front();
        received_.erase(received_.begin());
        return first;
    }

    void Disconnect() {
        // Only asks for a graceful disconnect. Its completion arrives as a later DISCONNECT event
        // from NextEvent.
        enet_peer_disconnect(peer_, 0);
        enet_host_flush(host_);
    }

  private:
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
    std::vector<Bytes> received_;
};

class ProbeServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.Start();
        // A zero port means the server has nothing to talk to. The assertion ends the test before
        // the client tries to connect.
        ASSERT_NE(server_.Port(), 0);
    }

    ProbeServer server_;
    // Members are destroyed in reverse order of declaration, so client_ goes before server_.
    RawClient client_;
};

TEST_F(ProbeServerTest, EchoesEachProbeUnchangedAfterTheDelay) {
    server_.SetDelay(60ms);
    ASSERT_TRUE(client_.Connect(server_.Port()));
    const auto sent = Clock::now();
    client_.Send(Probe(1234));
    EXPECT_EQ(client_.Receive(2s), Probe(1234));
    // Timed from just before the send, so the reply cannot be back in under the 60 ms delay.
    EXPECT_GE(Clock::now() - sent, 60ms);
    EXPECT_EQ(server_.ProbesReceived(), 1u);
    EXPECT_EQ(server_.RepliesSent(), 1u);
}

TEST_F(ProbeServerTest, RepliesKeepTheOrderOfTheProbesWhenTheDelayShrinks) {
    ASSERT_TRUE(client_.Connect(server_.Port()));
    server_.SetDelay(150ms);
    client_.Send(Probe(1));
    // Waiting 50 ms with no event gives probe 1 time to reach the server while its 150 ms delay
    // runs, before the delay drops to zero.
    ASSERT_EQ(client_.NextEvent(50ms), ENET_EVENT_TYPE_NONE);  // the first is with the server now
    server_.SetDelay(0ms);
    client_.Send(Probe(2));
    // Probe 2 was sent with no delay but still comes back after probe 1.
    EXPECT_EQ(client_.Receive(2s), Probe(1));
    EXPECT_EQ(client_.Receive(2s), Probe(2));
}

TEST_F(ProbeServerTest, ReplyContentFollowsTheBehaviour) {
    struct Case {
        Behaviour behaviour;
        Bytes probe;
        Bytes reply;
    };
    const Bytes probe = Probe(7);
    Bytes wrongStamp = Probe(0x01020304);
    // WrongStamp is expected to invert every bit of the four stamp bytes and leave the rest alone.
    for (int i = 10; i < 14; ++i) wrongStamp[i] ^= 0xFF;
    // The 12-byte case holds only two stamp bytes, 10 and 11: 0x07 ^ 0xFF = 0xF8 and 0x00 ^ 0xFF =
    // 0xFF, and no bytes are added. A ShortReply cuts to 10 bytes, but a 3-byte probe is already
    // shorter and comes back whole.
    const Case cases[] = {
        {Behaviour::Echo, probe, probe},
        {Behaviour::ShortReply, probe, Bytes(probe.begin(), probe.begin() + 10)},
        {Behaviour::WrongStamp, Probe(0x01020304), wrongStamp},
        {Behaviour::WrongStamp, Bytes(probe.begin(), probe.begin() + 12),
         Bytes{0x10, 0x02, 0x10, 0, 0, 0, 0x64, 0, 0, 0, 0xF8, 0xFF}},
        {Behaviour::ShortReply, Bytes{1, 2, 3}, Bytes{1, 2, 3}},
    };
    ASSERT_TRUE(client_.Connect(server_.Port()));
    for (const Case& c : cases) {
        // The cases carry no names, so the behaviour's numeric value labels any failure.
        SCOPED_TRACE(static_cast<int>(c.behaviour));
        server_.SetBehaviour(c.behaviour);
        client_.Send(c.probe);
        EXPECT_EQ(client_.Receive(2s), c.reply);
    }
}

TEST_F(ProbeServerTest, NoReplyCountsProbesAndCanBeSwitchedOffWhileRunning) {
    server_.SetBehaviour(Behaviour::NoReply);
    ASSERT_TRUE(client_.Connect(server_.Port()));
    client_.Send(Probe(1));
    // A 200 ms silence is taken as no reply. The counters then show that the probe did arrive.
    EXPECT_EQ(client_.Receive(200ms), std::nullopt);
    EXPECT_EQ(server_.ProbesReceived(), 1u);
    EXPECT_EQ(server_.RepliesSent(), 0u);

    // The switch takes effect on the open connection, with no reconnect needed.
    server_.SetBehaviour(Behaviour::Echo);
    client_.Send(Probe(2));
    EXPECT_EQ(client_.Receive(2s), Probe(2));
}

TEST_F(ProbeServerTest, LateReplyComesAfterTheClientsWait) {
    server_.SetBehaviour(Behaviour::LateReply);
    ASSERT_TRUE(client_.Connect(server_.Port()));
    const auto sent = Clock::now();
    client_.Send(Probe(3));
    EXPECT_EQ(client_.Receive(3s), Probe(3));
    // kLateReplyDelay is a lower bound on the wait. The 3 s receive window has to be longer than
    // it for the reply to be caught.
    EXPECT_GE(Clock::now() - sent, ProbeServer::kLateReplyDelay);
}

TEST_F(ProbeServerTest, SilentConnectLeavesTheConnectUnansweredUntilSwitchedBack) {
    server_.SetBehaviour(Behaviour::SilentConnect);
    client_.StartConnect(server_.Port());
    EXPECT_EQ(client_.NextEvent(300ms), ENET_EVENT_TYPE_NONE);

    // ENet retries the connect, and the next try is answered.
    server_.SetBehaviour(Behaviour::Echo);
    // The 2 s wait has to cover ENet's next retry of the connect.
    EXPECT_EQ(client_.NextEvent(2s), ENET_EVENT_TYPE_CONNECT);
}

TEST_F(ProbeServerTest, DisconnectOnConnectRefusesTheConnect) {
    server_.SetBehaviour(Behaviour::DisconnectOnConnect);
    client_.StartConnect(server_.Port());
    // The connect attempt ends in a DISCONNECT event instead of CONNECT.
    EXPECT_EQ(client_.NextEvent(2s), ENET_EVENT_TYPE_DISCONNECT);

    // Connections made before keep being answered.
    RawClient earlier;
    server_.SetBehaviour(Behaviour::Echo);
    ASSERT_TRUE(earlier.Connect(server_.Port()));
    // Switching back affects only connects that come later. The peer already connected keeps
    // getting echoes.
    server_.SetBehaviour(Behaviour::DisconnectOnConnect);
    earlier.Send(Probe(4));
    EXPECT_EQ(earlier.Receive(2s), Probe(4));
}

TEST_F(ProbeServerTest, LossDropsAFractionInARepeatablePattern) {
    ASSERT_TRUE(client_.Connect(server_.Port()));
    // Each round sets loss and seed, sends 40 probes, and collects replies until 200 ms pass
    // without one.
    const auto answered = [&](double loss, uint32_t seed) {
        server_.SetLoss(loss, seed);
        for (uint32_t stamp = 0; stamp < 40; ++stamp) client_.Send(Probe(stamp));
        std::vector<Bytes> replies;
        while (auto reply = client_.Receive(200ms)) replies.push_back(*reply);
        return replies;
    };

    EXPECT_EQ(answered(0, 1).size(), 40u);
    EXPECT_TRUE(answered(1, 1).empty());
    const auto half = answered(0.5, 7);
    // The 5 to 35 window only rules out all-or-nothing at a loss of 0.5, not any exact rate.
    EXPECT_GT(half.size(), 5u);
    EXPECT_LT(half.size(), 35u);
    // The same seed with the same loss picks the same probes again, so the replies match those of
    // the first 0.5 round.
    EXPECT_EQ(answered(0.5, 7), half);
    // There are four rounds of 40 probes, 160 in all. Replies are 40 at loss 0, none at loss 1,
    // and half.size() in each of the two 0.5 rounds.
    EXPECT_EQ(server_.ProbesReceived(), 160u);
    EXPECT_EQ(server_.RepliesSent(), 40u + 2 * half.size());
}

TEST_F(ProbeServerTest, RepliesToAPeerThatLeftAreDropped) {
    server_.SetDelay(200ms);
    ASSERT_TRUE(client_.Connect(server_.Port()));
    client_.Send(Probe(1));
    // Waiting 50 ms lets the probe reach the server before the client leaves.
    ASSERT_EQ(client_.NextEvent(50ms), ENET_EVENT_TYPE_NONE);
    client_.Disconnect();
    ASSERT_EQ(client_.NextEvent(1s), ENET_EVENT_TYPE_DISCONNECT);

    // A new connection may take the old one's slot: it must not get the old reply.
    RawClient next;
    ASSERT_TRUE(next.Connect(server_.Port()));
    // The 400 ms window goes past when the held 200 ms reply would have been due.
    EXPECT_EQ(next.Receive(400ms), std::nullopt);
    // No reply was sent at all, so the held one was dropped rather than delivered to the new peer.
    EXPECT_EQ(server_.RepliesSent(), 0u);
}

TEST(ProbeFarm, StartsOneServerPerDelay) {
    const std::vector<std::chrono::milliseconds> delays = {0ms, 40ms, 80ms};
    // Servers are indexed in the order of the delays, and Server(i) and ports[i] both follow that
    // order.
    ProbeFarm farm(delays);
    ASSERT_EQ(farm.Size(), 3u);
    const auto ports = farm.Ports();
    for (size_t i = 0; i < farm.Size(); ++i) {
        SCOPED_TRACE(i);
        // Each port is compared with every earlier one, so all three differ.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(ports[i], ports[j]);
        RawClient client;
        ASSERT_TRUE(client.Connect(ports[i]));
        const auto sent = Clock::now();
        client.Send(Probe(static_cast<uint32_t>(i)));
        EXPECT_EQ(client.Receive(2s), Probe(static_cast<uint32_t>(i)));
        // Server i holds its reply for at least delays[i].
        EXPECT_GE(Clock::now() - sent, delays[i]);
        EXPECT_EQ(farm.Server(i).RepliesSent(), 1u);
    }
}

}  // namespace
}  // namespace testbed
