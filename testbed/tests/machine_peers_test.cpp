// The remote machine as one whole: every port it reports reaches its own peer, the sound
// follows the session, the tool port takes identity reports, and a reconnected player's new
// sockets are followed by every port.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "MachinePeer.h"
#include "testbed/Eventually.h"
#include "testbed/MachineAudio.h"
#include "testbed/MachineCursor.h"
#include "testbed/MachineDelayService.h"
#include "testbed/MachineInput.h"
#include "testbed/MachineToolPort.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WebApi.h"

using namespace std::chrono_literals;

namespace testbed {
namespace {

using peer::Bytes;
using peer::ControlClient;
using peer::PlayerSocket;

// The same key goes into the machine's config and into the player's identity body in Handshake,
// and Describe reports it as session_key.
const std::string kSessionKey = "0b7e3c9a5d1f4e8a2c6b0d9f7a3e5c1b";
// Shared by the machine's tool port and EncipherToolReport. A report enciphered with another
// phrase fails with "bad padding".
const std::string kPassPhrase = "KQWZRTM";

MachineConfig Config() {
    MachineConfig config;
    config.sessionKey = kSessionKey;
    config.idKeeperPassPhrase = kPassPhrase;
    return config;
}

// The sequence is written low byte first over bytes 8 to 15, so sequence 2 gives byte 8 = 2 and
// zeros after it. The keys must fit in the ten bytes from 18 to 27.
Bytes KeyPacket(uint64_t sequence, const Bytes& keys) {
    Bytes packet(28, 0);
    packet[6] = packet[7] = 0x03;
    for (int i = 0; i < 8; ++i) packet[8 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    packet[17] = static_cast<uint8_t>(keys.size());
    std::copy(keys.begin(), keys.end(), packet.begin() + 18);
    return packet;
}

// 48 bytes, with the number low byte first in bytes 0 and 1; Announce sends 0xFFFF.
Bytes CursorAck(uint16_t number) {
    Bytes ack(48, 0);
    ack[0] = static_cast<uint8_t>(number);
    ack[1] = static_cast<uint8_t>(number >> 8);
    return ack;
}

// Four 16-bit fields and two 32-bit zeros, written with peer's Put helpers.
Bytes VideoFeedback() {
    Bytes feedback;
    for (uint16_t field : {0xFFFF, 0, 0, 1}) peer::Put16(feedback, field);  // nothing complete yet
    peer::Put32(feedback, 0);
    peer::Put32(feedback, 0);
    return feedback;
}

// The 16-bit field at offset 0, which the tone test expects to rise by one per packet.
uint16_t AudioSequence(const Bytes& datagram) { return peer::Get16(datagram, 0); }

// The player's sockets of one session and its control connection.
struct Player {
    // Each socket is bound for the machine's port of the same channel.
    explicit Player(const MachinePorts& ports)
        : video(ports.video), audio(ports.audio), input(ports.input), cursor(ports.cursor) {}

    // The handshake on a new control connection; true when the start parameters were accepted.
    bool Handshake(uint16_t controlPort) {
        // Each handshake makes a new control client; the one it replaces is destroyed with its
        // connection.
        control = std::make_unique<ControlClient>();
        if (!control->Connect(controlPort)) return false;
        control->SendControl(peer::IdentityBody(kSessionKey));
        const auto identity = control->Read();
        // The identity reply holds its status at offset 38 and the start reply at offset 20. A
        // missing reply or any status other than kStatusAccepted gives false.
        if (!identity || peer::Get16(identity->body, 38) != kStatusAccepted) return false;
        control->SendControl(peer::StartParametersBody({}));
        const auto start = control->Read();
        return start && peer::Get16(start->body, 20) == kStatusAccepted;
    }
    // What a player sends on its UDP channels as it starts them.
    void Announce(const std::string& token) {
        // These datagrams are what let the machine learn the player's address on the audio, video
        // and cursor channels. Input has no announce: its first key packet does that.
        audio.Send(ExpectedAudioRegistration(token));
        video.Send(VideoFeedback());
        cursor.Send(CursorAck(0xFFFF));
    }

    std::unique_ptr<ControlClient> control;
    PlayerSocket video, audio, input, cursor;
};

// The machine runs on Config() and is started in SetUp, so each test finds its ports open.
class MachinePeersTest : public ::testing::Test {
  protected:
    void SetUp() override { machine_.Start(); }

    RemoteMachine machine_{Config()};
};

TEST_F(MachinePeersTest, EveryReportedPortReachesItsOwnPeer) {
    const MachinePorts ports = machine_.Ports();
    // Sets collapse duplicates, so sizes of five and two mean every port is distinct, and the
    // count of 0 shows none is unset.
    const std::set<uint16_t> udp = {ports.video, ports.input, ports.audio, ports.cursor, ports.delay};
    const std::set<uint16_t> tcp = {ports.control, ports.tool};
    EXPECT_EQ(udp.size(), 5u);
    EXPECT_EQ(tcp.size(), 2u);
    EXPECT_EQ(udp.count(0) + tcp.count(0), 0u);

    Player player(ports);
    player.Announce(machine_.Config().channelToken);
    player.input.Send(KeyPacket(1, {0x41}));
    EXPECT_TRUE(machine_.Audio().WaitForPlayer(2000));
    // The machine's WaitFor takes a duration, while Input().WaitFor takes a plain number.
    EXPECT_TRUE(machine_.WaitFor([&] { return machine_.PlayerVideoPort() == player.video.Port(); }, 2s));
    EXPECT_TRUE(machine_.Cursor().WaitForPlayer(2s));
    EXPECT_TRUE(
        machine_.Input().WaitFor([](const MachineInput::Record& r) { return r.keyPackets == 1; }, 2000));

    // An ENet client with one peer and one channel, without bandwidth limits.
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    ASSERT_NE(client, nullptr);
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = ports.delay;
    ASSERT_NE(enet_host_connect(client, &address, 1, 0), nullptr);
    ENetEvent event{};
    // ENet waits up to 2000 ms for the connect event.
    EXPECT_GT(enet_host_service(client, &event, 2000), 0);
    EXPECT_EQ(event.type, ENET_EVENT_TYPE_CONNECT);
    enet_host_flush(client);  // the acknowledgement that completes the connection on the machine
    enet_host_destroy(client);
    EXPECT_TRUE(Eventually([&] { return machine_.DelayService().Connections() == 1; }));

    ControlClient tool;
    ASSERT_TRUE(tool.Connect(ports.tool));
    // Even an empty object, enciphered with the machine's phrase, is counted as a report.
    ASSERT_TRUE(tool.SendBytes(ToolReportMessage(EncipherToolReport("{}", kPassPhrase))));
    EXPECT_TRUE(machine_.ToolPort().WaitForReports(1, 2s));
}

TEST_F(MachinePeersTest, DescribesItselfForTheConnectionService) {
    Machine record;
    record.ip = "10.1.1.1";
    // Describe overwrites the record's ip with loopback and fills each port field from the
    // machine's Ports().
    machine_.Describe(record);
    const MachinePorts ports = machine_.Ports();
    EXPECT_EQ(record.ip, "127.0.0.1");
    EXPECT_EQ(record.session_key, kSessionKey);
    EXPECT_EQ(record.tcpcentport, ports.control);
    EXPECT_EQ(record.videoport, ports.video);
    EXPECT_EQ(record.audioport, ports.audio);
    EXPECT_EQ(record.operport, ports.input);
    EXPECT_EQ(record.cursorport, ports.cursor);
    EXPECT_EQ(record.speed_port, ports.delay);
    EXPECT_EQ(record.toolport, ports.tool);
}

TEST_F(MachinePeersTest, RestartsOnFreshPortsAndClosesThemAtStop) {
    const MachinePorts before = machine_.Ports();
    machine_.Stop();
    const MachinePorts stopped = machine_.Ports();
    // After Stop the six listed ports read zero (the delay port is not checked), and the old tool
    // port refuses connections.
    for (uint16_t port :
         {stopped.control, stopped.video, stopped.input, stopped.audio, stopped.cursor, stopped.tool}) {
        EXPECT_EQ(port, 0);
    }
    ControlClient tool;
    EXPECT_FALSE(tool.Connect(before.tool));

    machine_.Start();
    // The player is built only after the restart, so its sockets target the new ports.
    Player player(machine_.Ports());
    ASSERT_TRUE(player.Handshake(machine_.Ports().control));
    player.Announce(machine_.Config().channelToken);
    EXPECT_TRUE(player.audio.Receive(2s));
}

TEST_F(MachinePeersTest, TheToneStreamsFromTheHandshakeUntilTheDisconnectCommand) {
    Player player(machine_.Ports());
    player.Announce(machine_.Config().channelToken);
    ASSERT_TRUE(machine_.Audio().WaitForPlayer(2000));
    // The audio channel already knows the player, but nothing is sent before a handshake.
    EXPECT_FALSE(player.audio.Receive(100ms)) << "sound before any session";

    ASSERT_TRUE(player.Handshake(machine_.Ports().control));
    // Far more packets than any fixed number a test might have asked for, in sequence.
    std::optional<uint16_t> previous;
    for (int i = 0; i < 40; ++i) {
        const auto datagram = player.audio.Receive(1s);
        ASSERT_TRUE(datagram) << "after " << i << " packets";
        ASSERT_GT(datagram->size(), static_cast<size_t>(kAudioPacketHeader));
        // Every packet is longer than the header and has byte 7 equal to 1. The sequence is
        // compared as 16 bits, so 65535 followed by 0 passes.
        EXPECT_EQ((*datagram)[7], 1);
        if (previous) {
            EXPECT_EQ(AudioSequence(*datagram), static_cast<uint16_t>(*previous + 1));
        }
        previous = AudioSequence(*datagram);
    }

    // After the disconnect command, continuous play must stop, and the count may grow by at most
    // the one packet the machine's thread had begun.
    player.control->SendControl(peer::CommandBody(kDisconnectSubCode));
    ASSERT_TRUE(Eventually([&] { return !machine_.Audio().PlayingContinuously(); }));
    // Nothing more is sent but a packet the machine's thread had begun, whenever it gets to it.
    int sent = machine_.Audio().PacketsSent();
    player.audio.Drain(150ms);
    EXPECT_LE(machine_.Audio().PacketsSent(), sent + 1);

    // The same player comes back on a new connection: the sound is back with it.
    ASSERT_TRUE(player.Handshake(machine_.Ports().control));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(player.audio.Receive(1s)) << "after " << i << " packets";

    // Dropping the connection from the machine's side stops the sound in the same way as the
    // command.
    machine_.DropConnection();
    ASSERT_TRUE(Eventually([&] { return !machine_.Audio().PlayingContinuously(); }));
    sent = machine_.Audio().PacketsSent();
    player.audio.Drain(150ms);
    EXPECT_LE(machine_.Audio().PacketsSent(), sent + 1);
}

TEST_F(MachinePeersTest, EveryPortFollowsAReconnectedPlayersNewSockets) {
    const std::string& token = machine_.Config().channelToken;
    // The first player stays alive through the test, so its sockets remain bound and the end can
    // check that nothing reaches them.
    auto first = std::make_unique<Player>(machine_.Ports());
    ASSERT_TRUE(first->Handshake(machine_.Ports().control));
    first->Announce(token);
    ASSERT_TRUE(first->audio.Receive(2s));
    ASSERT_TRUE(first->video.Receive(2s));
    ASSERT_TRUE(first->input.Send(KeyPacket(1, {0x20})));
    ASSERT_TRUE(
        machine_.Input().WaitFor([](const MachineInput::Record& r) { return r.keyPackets == 1; }, 2000));

    machine_.DropConnection();
    Player second(machine_.Ports());
    ASSERT_TRUE(second.Handshake(machine_.Ports().control));
    second.Announce(token);
    // The new sequence and the second socket's port let the input record show that it now follows
    // the second player.
    ASSERT_TRUE(second.input.Send(KeyPacket(2, {0x20, 0x41})));

    EXPECT_TRUE(second.audio.Receive(2s));
    EXPECT_TRUE(second.video.Receive(2s));
    EXPECT_TRUE(machine_.Input().WaitFor(
        [&](const MachineInput::Record& r) {
            return r.heldKeys == Bytes{0x20, 0x41} && r.fromPort == second.input.Port();
        },
        2000));
    // The cursor's player port must move to the second player before a message sent to it can
    // reach that player.
    ASSERT_TRUE(Eventually([&] { return machine_.Cursor().PlayerPort() == second.cursor.Port(); }));
    machine_.Cursor().Send(MachineCursor::HideMessage(3));
    EXPECT_TRUE(second.cursor.Receive(2s));

    // Nothing goes to the first session's sockets any more.
    first->audio.Drain(30ms);
    first->video.Drain(30ms);
    EXPECT_EQ(first->audio.Drain(150ms), 0);
    EXPECT_EQ(first->video.Drain(150ms), 0);
    EXPECT_FALSE(first->cursor.Receive(50ms));
}

// ---- The tool port ----

// As the reporter writes it: tab indentation, keys sorted; 172 bytes.
const std::string kRecord =
    "{\n\t\"appVersion\" : \"6.2.2.26\",\n\t\"appkey\" : \"0123456789abcdef\",\n"
    "\t\"channel\" : \"pc\",\n\t\"isStartGame\" : 0,\n\t\"memberShipLevel\" : \"0\",\n"
    "\t\"productCode\" : \"P1\",\n\t\"uuid\" : \"13800001\"\n}";

// The port deciphers with kPassPhrase, the phrase EncipherToolReport uses in the tests.
class MachineToolPortTest : public ::testing::Test {
  protected:
    void SetUp() override { port_.Start(); }

    // Sends the bytes on a connection of their own, closes it, and waits for its report.
    ToolReport Report(const Bytes& bytes) {
        // Reports are appended in arrival order, so the entry at index before belongs to this
        // connection. The client is closed at the end of the inner scope, and for a truncated
        // message that close is what ends the report.
        const size_t before = port_.Reports().size();
        {
            ControlClient client;
            EXPECT_TRUE(client.Connect(port_.Port()));
            client.SendBytes(bytes);
        }
        EXPECT_TRUE(port_.WaitForReports(before + 1, 2s));
        const auto reports = port_.Reports();
        // A default ToolReport stands in when no report arrived in time, so the callers' checks
        // fail instead of indexing past the end.
        return reports.size() > before ? reports[before] : ToolReport{};
    }

    MachineToolPort port_{kPassPhrase};
};

TEST_F(MachineToolPortTest, ReadsAReportSentAsTheReporterSendsIt) {
    ASSERT_EQ(kRecord.size(), 172u);
    const std::string base64 = EncipherToolReport(kRecord, kPassPhrase);
    // 172 bytes padded to 11 blocks of 16 give 176 bytes, and Base64 of 176 bytes is ceil(176/3)*4
    // = 236 characters.
    EXPECT_EQ(base64.size(), 236u);  // 176 bytes of ciphertext
    const Bytes message = ToolReportMessage(base64);
    // The 6-byte header is a 4-byte length and a 2-byte tag. The length is 236 + 1 = 237, counting
    // the terminating NUL.
    EXPECT_EQ(peer::Get32(message, 0), 237u);
    EXPECT_EQ(peer::Get16(message, 4), 0x0A02);

    // Header and text in two sends, and the connection held open afterwards, as the reporter
    // lingers before it closes.
    ControlClient client;
    ASSERT_TRUE(client.Connect(port_.Port()));
    // The first send is exactly the 6-byte header, so the port must wait for the text in a second
    // read.
    ASSERT_TRUE(client.SendBytes(Bytes(message.begin(), message.begin() + 6)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(client.SendBytes(Bytes(message.begin() + 6, message.end())));
    ASSERT_TRUE(port_.WaitForReports(1, 2s));

    const ToolReport report = port_.Reports()[0];
    EXPECT_TRUE(report.valid) << report.error;
    EXPECT_EQ(report.json, kRecord);
    EXPECT_EQ(report.bytes, message);
    EXPECT_EQ(report.fields.at("uuid"), "13800001");
    EXPECT_EQ(report.fields.at("appkey"), "0123456789abcdef");
    EXPECT_EQ(report.fields.at("isStartGame"), "0");
    EXPECT_EQ(report.fields.size(), 7u);
    EXPECT_TRUE(client.Drain(100ms).empty()) << "the port answers nothing";
}

TEST_F(MachineToolPortTest, RecordsMalformedReportsAsInvalidAndKeepsServing) {
    // withHeader writes any length and tag with the text unterminated. framed declares the text's
    // size plus one and appends the NUL.
    auto withHeader = [](uint32_t length, uint16_t tag, const std::string& text) {
        Bytes bytes;
        peer::Put32(bytes, length);
        peer::Put16(bytes, tag);
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    };
    auto framed = [&](const std::string& text) {
        return withHeader(static_cast<uint32_t>(text.size() + 1), kToolReportTag, text + '\0');
    };
    const std::string good = EncipherToolReport(kRecord, kPassPhrase);
    // A line break after 76 characters, which the port rejects as not Base64.
    const std::string goodWrapped = good.substr(0, 76) + "\n" + good.substr(76);
    Bytes unterminated = framed(good);
    // Replacing the NUL with '=' keeps the length right but leaves no terminator.
    unterminated.back() = '=';
    Bytes trailing = ToolReportMessage(good);
    // One zero byte beyond the declared length.
    trailing.push_back(0);

    const struct {
        const char* name;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"nothing at all", {}, "cut short in the header"},
        {"half a header", {0x10, 0x00, 0x00}, "cut short in the header"},
        {"another tag", withHeader(5, 0x0A03, "abcd"), "tag"},
        {"length zero", withHeader(0, kToolReportTag, ""), "out of bounds"},
        {"length over the bound", withHeader(kMaxToolReportLength + 1, kToolReportTag, "abcd"),
         "out of bounds"},
        {"text cut short", withHeader(100, kToolReportTag, good.substr(0, 40)), "cut short in the text"},
        {"no NUL", unterminated, "NUL"},
        {"bytes after the NUL", trailing, "bytes after"},
        {"empty text", framed(""), "not Base64"},
        {"outside the alphabet", framed(good.substr(0, good.size() - 4) + "ab!="), "not Base64"},
        {"line break", framed(goodWrapped), "not Base64"},
        {"padding missing", framed(good.substr(0, good.size() - 1)), "not Base64"},
        {"not whole blocks", framed("AAAAAAAAAAAAAAAAAAAA"), "whole blocks"},
        {"another pass phrase", framed(EncipherToolReport(kRecord, "ZZZZZZZ")), "bad padding"},
        {"not JSON", framed(EncipherToolReport("uuid=1", kPassPhrase)), "not JSON"},
        {"a JSON array", framed(EncipherToolReport("[1, 2]", kPassPhrase)), "not a JSON object"},
    };
    // Each case goes on its own connection, and the report keeps exactly the bytes received.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolReport report = Report(c.bytes);
        EXPECT_FALSE(report.valid);
        EXPECT_NE(report.error.find(c.error), std::string::npos) << report.error;
        EXPECT_EQ(report.bytes, c.bytes);
    }
    // After every malformed case a good report is still read, so the port keeps serving.
    EXPECT_TRUE(Report(ToolReportMessage(good)).valid);
}

TEST_F(MachineToolPortTest, TakesReportsOnConnectionsOpenAtTheSameTime) {
    // A reporter that sent only its header does not hold up the one after it.
    ControlClient slow;
    ASSERT_TRUE(slow.Connect(port_.Port()));
    const Bytes message = ToolReportMessage(EncipherToolReport(kRecord, kPassPhrase));
    // The slow reporter sends only its header and holds its connection open.
    ASSERT_TRUE(slow.SendBytes(Bytes(message.begin(), message.begin() + 6)));
    EXPECT_TRUE(Report(message).valid);
    // Once the slow reporter finishes, its report arrives second, at index 1.
    ASSERT_TRUE(slow.SendBytes(Bytes(message.begin() + 6, message.end())));
    ASSERT_TRUE(port_.WaitForReports(2, 2s));
    EXPECT_TRUE(port_.Reports()[1].valid);
}

}  // namespace
}  // namespace testbed
