// The remote machine's control stream, seen from a small player-side client of the test's own.
#include <gtest/gtest.h>

#include <thread>

#include "MachinePeer.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WaitStretch.h"

using namespace std::chrono_literals;

namespace testbed {
namespace {

using peer::Bytes;
using peer::CommandBody;
using peer::ControlClient;
using peer::IdentityBody;
using peer::StartParametersBody;
using peer::StartRequest;

// The key is longer than 32 bytes. The machine records only the first 32, and a key cut to 31 is
// refused, so the handshake compares exactly 32 bytes.
const std::string kSessionKey = "5f1c0a7e9b2d4c6a8e0f1b3d5c7a9e1f-resume";  // 32 bytes count

// A machine configuration with only the session key set; every other field keeps its default.
MachineConfig Config() {
    MachineConfig config;
    config.sessionKey = kSessionKey;
    return config;
}

// Writes each word with peer::Put16, which the expected bytes below show to be little-endian. For
// example Body({5, 5000}) gives {5, 0, 0x88, 0x13}.
Bytes Body(std::initializer_list<uint16_t> words) {
    Bytes body;
    for (uint16_t w : words) peer::Put16(body, w);
    return body;
}

// The start application message is word 0x0B followed by each text ending in a NUL byte. For
// example {"a","b"} gives 0B 00 'a' 00 'b' 00.
Bytes StartApplicationBody(const std::vector<std::string>& texts) {
    Bytes body = Body({0x0B});
    for (const auto& text : texts) {
        body.insert(body.end(), text.begin(), text.end());
        body.push_back(0);
    }
    return body;
}

// Each test starts its own machine. StartMachine can be called again to replace it with a
// differently configured one, and the unique_ptr destroys the previous machine.
class MachineControlTest : public ::testing::Test {
  protected:
    void SetUp() override { StartMachine(Config()); }

    void StartMachine(MachineConfig config) {
        machine_ = std::make_unique<RemoteMachine>(std::move(config));
        machine_->Start();
        // A control port of 0 means the machine is not listening, and every later step depends on
        // that port.
        ASSERT_NE(machine_->Ports().control, 0);
    }

    // Runs the steps before `step` as a player does and checks that each was accepted.
    void HandshakeUpTo(ControlClient& client, HandshakeStep step) {
        // A failed ASSERT here only returns from this helper, so the calling test goes on and
        // fails on its own later checks.
        ASSERT_TRUE(client.Connect(machine_->Ports().control));
        if (step == HandshakeStep::Identity) return;
        client.SendControl(IdentityBody(kSessionKey));
        auto reply = client.Read();
        ASSERT_TRUE(reply);
        // The identity reply carries its status word at body offset 38, after the 0xFFFF word and
        // the 36-byte token field. The start parameters reply carries it at offset 20.
        ASSERT_EQ(peer::Get16(reply->body, 38), 0);
        if (step == HandshakeStep::Resolutions) return;
        client.SendControl(Body({0x0A}));
        ASSERT_TRUE(client.Read());
        if (step == HandshakeStep::StartParameters) return;
        client.SendControl(StartParametersBody({}));
        reply = client.Read();
        ASSERT_TRUE(reply);
        ASSERT_EQ(peer::Get16(reply->body, 20), 0);
    }

    std::unique_ptr<RemoteMachine> machine_;
};

// Checks each handshake reply against bytes built here, then checks what the machine recorded from
// the four messages.
TEST_F(MachineControlTest, AnswersTheFourStepsByteForByteAndRecordsThem) {
    ControlClient client;
    ASSERT_TRUE(client.Connect(machine_->Ports().control));

    client.SendControl(IdentityBody(kSessionKey, 20190221));
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 0x1001);
    // The expected identity reply is the word 0xFFFF, then the channel token zero-padded up to
    // offset 38, then a status word of 0, for 40 bytes in all.
    Bytes identity = Body({0xFFFF});
    const std::string token = machine_->Config().channelToken;
    identity.insert(identity.end(), token.begin(), token.end());
    identity.resize(38, 0);
    peer::Put16(identity, 0);
    EXPECT_EQ(reply->body, identity);

    client.SendControl(Body({0x0A}));
    reply = client.Read();
    ASSERT_TRUE(reply);
    // The first word, 3, matches the three width/height pairs that follow.
    EXPECT_EQ(reply->body, Body({3, 1280, 720, 1600, 900, 1920, 1080}));

    StartRequest request;
    request.chosenWidth = request.width = 1600;
    request.chosenHeight = request.height = 900;
    request.mbps = 15;
    request.fps = 60;
    request.hevc = 1;
    request.protocolCode = 1;
    const Bytes start = StartParametersBody(request);
    client.SendControl(start);
    reply = client.Read();
    ASSERT_TRUE(reply);
    // The start parameters reply echoes the request byte for byte, except where the machine
    // declines an option.
    Bytes expected = start;
    expected[18] = 0;  // H.265 was asked for and is not confirmed
    EXPECT_EQ(reply->body, expected);

    const std::vector<std::string> texts = {"C:/游戏/run.exe", "run",  "bg.png", "acct",
                                            "secret",          "mark", "2"};
    client.SendControl(StartApplicationBody(texts));
    // The message gets no reply, so 200 ms of silence is the check.
    EXPECT_TRUE(client.Drain(200ms).empty()) << "the start application message has no reply";

    // The machine records messages on its own thread, so the test waits up to 2 s for the record
    // instead of reading it at once.
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->LastStartApplication().has_value(); }, 2s));
    const auto app = *machine_->LastStartApplication();
    // The seven NUL-separated texts map, in order, to these seven recorded fields.
    EXPECT_EQ(std::vector<std::string>({app.paths, app.names, app.background, app.account, app.password,
                                        app.gameMark, app.startMode}),
              texts);
    EXPECT_TRUE(app.complete);
    const auto id = *machine_->LastIdentity();
    EXPECT_EQ(id.key, kSessionKey.substr(0, 32));
    EXPECT_EQ(id.protocolVersion, 20190221);
    EXPECT_EQ(id.constant, 2);
    const auto params = *machine_->LastStartParameters();
    EXPECT_EQ(params.chosenWidth, 1600);
    EXPECT_EQ(params.height, 900);
    EXPECT_EQ(params.startMbps, 15);
    EXPECT_EQ(params.fps, 60);
    EXPECT_EQ(params.hevc, 1);
    EXPECT_EQ(params.protocolCode, 1);
    // One handshake is counted after the full sequence. The bitrate is taken from the start
    // request's 15 Mbps, and all four messages are logged.
    EXPECT_EQ(machine_->Handshakes(), 1);
    EXPECT_EQ(machine_->BitrateMbps(), 15);
    EXPECT_EQ(machine_->ControlMessages().size(), 4u);
}

// With acceptHevc set, byte 18 of the start reply echoes the request instead of being cleared. The
// configured remote size is reported at offsets 6 and 8 even though the request chose 0 by 0. The
// resolutions step is skipped here, and start parameters right after identity are still accepted.
TEST_F(MachineControlTest, RepliesTheConfiguredSizeTokenAndH265Choice) {
    MachineConfig config = Config();
    config.remoteSize = Resolution{1920, 1080};
    config.acceptHevc = true;
    config.channelToken = std::string(40, 'T');  // longer than its field: no terminator fits
    StartMachine(config);

    for (uint8_t hevc : {0, 1}) {
        SCOPED_TRACE(hevc);
        ControlClient client;
        ASSERT_TRUE(client.Connect(machine_->Ports().control));
        client.SendControl(IdentityBody(kSessionKey));
        auto reply = client.Read();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->body.size(), 40u);
        // The token field spans offsets 2 to 38, so only the first 36 of the 40 'T's are sent and
        // the reply stays 40 bytes.
        EXPECT_EQ(Bytes(reply->body.begin() + 2, reply->body.begin() + 38), Bytes(36, 'T'));
        StartRequest request;
        request.chosenWidth = request.chosenHeight = 0;  // a resumed session
        request.hevc = hevc;
        client.SendControl(StartParametersBody(request));
        reply = client.Read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(peer::Get16(reply->body, 6), 1920);
        EXPECT_EQ(peer::Get16(reply->body, 8), 1080);
        EXPECT_EQ(reply->body[18], hevc);
        EXPECT_EQ(peer::Get16(reply->body, 20), 0);
    }
}

// Each case uses a fresh connection and reads the status from the last reply: offset 20 when start
// parameters were sent, offset 38 from the identity reply otherwise. Every case sends at least one
// of the two messages.
TEST_F(MachineControlTest, RefusesWhatIsNotAsAgreed) {
    struct Case {
        const char* what;
        Bytes identity;  // empty: none is sent
        Bytes start;     // empty: the identity's reply is checked
        uint16_t status;
    };
    Bytes shortIdentity = IdentityBody(kSessionKey);
    shortIdentity.pop_back();
    StartRequest largePackets;
    // Any packet size other than the default is refused as malformed.
    largePackets.packetSize = 1400;
    const Case cases[] = {
        {"another session's key", IdentityBody("ffffffffffffffffffffffffffffffff"), {}, kStatusWrongKey},
        {"the key cut at 31 bytes", IdentityBody(kSessionKey.substr(0, 31)), {}, kStatusWrongKey},
        {"no protocol version", IdentityBody(kSessionKey, 0), {}, kStatusWrongVersion},
        {"a constant other than 2", IdentityBody(kSessionKey, 20190222, 3), {}, kStatusMalformed},
        {"a last word other than 0", IdentityBody(kSessionKey, 20190222, 2, 1), {}, kStatusMalformed},
        {"an identity one byte short", shortIdentity, {}, kStatusMalformed},
        {"start parameters first", {}, StartParametersBody({}), kStatusOutOfOrder},
        {"another packet size", IdentityBody(kSessionKey), StartParametersBody(largePackets),
         kStatusMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlClient client;
        ASSERT_TRUE(client.Connect(machine_->Ports().control));
        std::optional<peer::Message> reply;
        if (!c.identity.empty()) {
            client.SendControl(c.identity);
            reply = client.Read();
            ASSERT_TRUE(reply);
        }
        if (!c.start.empty()) {
            client.SendControl(c.start);
            reply = client.Read();
            ASSERT_TRUE(reply);
            EXPECT_EQ(peer::Get16(reply->body, 20), c.status);
        } else {
            EXPECT_EQ(peer::Get16(reply->body, 38), c.status);
        }
    }
    // None of the refused attempts may count as a handshake or start the video.
    EXPECT_EQ(machine_->Handshakes(), 0);
    EXPECT_FALSE(machine_->VideoRunning());
}

TEST_F(MachineControlTest, ScriptedFaultsAsThePlayerSeesThem) {
    // A six-byte frame header: a 4-byte little-endian body length of 0, then type 0x2000 in its
    // two bytes.
    const Bytes badType = {0, 0, 0, 0, 0x00, 0x20};
    struct Case {
        HandshakeStep step;
        StepFault fault;
        std::function<void(const Bytes& received, bool closed)> check;
        // When answered is false the test skips waiting and only drains for a short while.
        bool answered = true;  // a reply, or part of one, or the close comes; else nothing does
    };
    // Checks a single whole frame. Its 4-byte length field must equal the bytes received after the
    // 6-byte header, and the status word must sit at the given body offset.
    auto statusAt = [](size_t offset, uint16_t status) {
        return [=](const Bytes& received, bool closed) {
            EXPECT_FALSE(closed);
            ASSERT_GE(received.size(), 6 + offset + 2);
            EXPECT_EQ(peer::Get32(received, 0), received.size() - 6);
            EXPECT_EQ(peer::Get16(received, 6 + offset), status);
        };
    };
    auto exactly = [](Bytes bytes, bool closes) {
        return [=](const Bytes& received, bool closed) {
            EXPECT_EQ(received, bytes);
            EXPECT_EQ(closed, closes);
        };
    };
    // A stalled reply sends half of the framed message and nothing more. For the 40-byte identity
    // body that is (6 + 40) / 2 = 23 bytes.
    auto halfOf = [](size_t body) {
        return [=](const Bytes& received, bool closed) {
            EXPECT_EQ(received.size(), (6 + body) / 2);
            EXPECT_FALSE(closed);
        };
    };
    const Case cases[] = {
        {HandshakeStep::Identity, StepFault::Reject, statusAt(38, kStatusRejected)},
        {HandshakeStep::Identity, StepFault::Silence, exactly({}, false), false},
        {HandshakeStep::Identity, StepFault::Stall, halfOf(40)},
        {HandshakeStep::Identity, StepFault::BadType, exactly(badType, false)},
        {HandshakeStep::Identity, StepFault::Close, exactly({}, true)},
        {HandshakeStep::Identity, StepFault::BadLength,
         [](const Bytes& received, bool) { EXPECT_EQ(peer::Get32(received, 0), 8u); }},
        {HandshakeStep::Resolutions, StepFault::Reject, exactly(peer::Frame(0x1001, Body({0})), false)},
        {HandshakeStep::Resolutions, StepFault::Silence, exactly({}, false), false},
        {HandshakeStep::Resolutions, StepFault::BadType, exactly(badType, false)},
        {HandshakeStep::Resolutions, StepFault::BadLength,
         exactly(peer::Frame(0x1001, Body({1000, 1280, 720, 1600, 900, 1920, 1080})), false)},
        {HandshakeStep::StartParameters, StepFault::Reject, statusAt(20, kStatusRejected)},
        {HandshakeStep::StartParameters, StepFault::Stall, halfOf(22)},
        {HandshakeStep::StartParameters, StepFault::Close, exactly({}, true)},
        {HandshakeStep::StartApplication, StepFault::BadType, exactly(badType, false)},
        {HandshakeStep::StartApplication, StepFault::Close, exactly({}, true)},
        {HandshakeStep::StartApplication, StepFault::Reject, exactly({}, false), false},
    };
    // Indexed by static_cast<int>(step), so HandshakeStep must number Identity, Resolutions,
    // StartParameters and StartApplication as 0 to 3 in that order.
    const Bytes messages[] = {IdentityBody(kSessionKey), Body({0x0A}), StartParametersBody({}),
                              StartApplicationBody({"p", "n", "b", "a", "s", "g", "1"})};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "step " << static_cast<int>(c.step) << " fault " << static_cast<int>(c.fault));
        // A fault scripted without a count persists until cleared, so each case clears the
        // previous one first.
        machine_->ClearFaults();
        ControlClient client;
        // The steps before the faulty one run without a fault, and only then is the fault scripted
        // for the step about to be sent.
        HandshakeUpTo(client, c.step);
        machine_->ScriptFault(c.step, c.fault);
        client.SendControl(messages[static_cast<int>(c.step)]);
        // The machine acts when its thread gets to the message, late on a busy machine: what it
        // sends (in one piece) or its close is waited for, then whatever more comes in a moment.
        if (c.answered) client.Pump(Stretched(5s));
        const Bytes received = client.Drain(250ms);
        // ClosedWithin(0ms) only reports a close that has already been seen, after the waits
        // above.
        c.check(received, client.ClosedWithin(0ms));
        if (c.fault == StepFault::Stall) {
            // Nothing more on this connection, whatever the player sends.
            client.SendControl(messages[static_cast<int>(c.step)]);
            EXPECT_TRUE(client.Drain(150ms).empty());
        }
    }
}

// A fault scripted with a count applies to that many handshakes and then lapses. Without a count
// it holds until ClearFaults.
TEST_F(MachineControlTest, AFaultHoldsForTheHandshakesItWasScriptedFor) {
    auto identityStatus = [&] {
        ControlClient client;
        EXPECT_TRUE(client.Connect(machine_->Ports().control));
        client.SendControl(IdentityBody(kSessionKey));
        const auto reply = client.Read();
        // Status -1 stands for a connection that got no identity reply at all.
        return reply ? peer::Get16(reply->body, 38) : -1;
    };
    machine_->ScriptFault(HandshakeStep::Identity, StepFault::Reject, 2);
    EXPECT_EQ(identityStatus(), kStatusRejected);
    EXPECT_EQ(identityStatus(), kStatusRejected);
    EXPECT_EQ(identityStatus(), kStatusAccepted);

    machine_->ScriptFault(HandshakeStep::Identity, StepFault::Reject);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(identityStatus(), kStatusRejected);
    machine_->ClearFaults();
    EXPECT_EQ(identityStatus(), kStatusAccepted);
    // Seven connections were opened in total: three here, three in the loop above and one after
    // clearing.
    EXPECT_TRUE(machine_->WaitFor([&] { return machine_->Connections() == 7; }, 2s));
}

// The notice bodies start with their kind word: 1 for bitrate, 2 for usage, 5 for text. A text
// notice's second word is its UTF-8 byte length, 12 here, unless a value is passed explicitly.
// With 5000 the word becomes 0x1388 and "hi" follows.
TEST_F(MachineControlTest, SendsNoticesAndRecordsCommandsAndKeepAlives) {
    ControlClient client;
    HandshakeUpTo(client, HandshakeStep::StartApplication);

    ASSERT_TRUE(machine_->SendBitrateNotice(12, 3, 1));
    ASSERT_TRUE(machine_->SendUsageNotice(5, 600));
    ASSERT_TRUE(machine_->SendTextNotice("余额不足"));
    ASSERT_TRUE(machine_->SendTextNotice("hi", 5000));
    const Bytes hugeHeader = {0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x10};
    // A header announcing a body of 0x7FFFFFFF bytes that never follows. It reaches the client as
    // those six raw bytes only.
    ASSERT_TRUE(machine_->SendRaw(hugeHeader));

    EXPECT_EQ(client.Read()->body, Body({1, 12, 3, 1}));
    EXPECT_EQ(client.Read()->body, Body({2, 5, 600}));
    Bytes text = Body({5, 12});
    const std::string notice = "余额不足";
    text.insert(text.end(), notice.begin(), notice.end());
    EXPECT_EQ(client.Read()->body, text);
    EXPECT_EQ(client.Read()->body, Bytes({5, 0, 0x88, 0x13, 'h', 'i'}));
    EXPECT_EQ(client.Drain(100ms), hugeHeader);

    // Frames of type 0x1000 with an empty body are recorded as keep-alives, not as commands.
    client.Send(0x1000, {});
    client.SendControl(CommandBody(0));
    client.SendControl(CommandBody(1, 6));
    client.SendControl(CommandBody(8, 1, 0));
    client.Send(0x1000, {});
    client.SendControl(CommandBody(3));
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->Commands().size() == 4; }, 2s));
    const auto commands = machine_->Commands();
    // Commands sent without a second value record value1 as 0. The third argument of
    // CommandBody(8, 1, 0) is not checked here.
    const std::vector<std::pair<uint16_t, uint16_t>> expected = {{0, 0}, {1, 6}, {8, 1}, {3, 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(commands[i].subCode, expected[i].first);
        EXPECT_EQ(commands[i].value1, expected[i].second);
    }
    const auto keepAlives = machine_->KeepAlives();
    ASSERT_EQ(keepAlives.size(), 2u);
    // The timestamps place the first keep-alive before the first command, and the second
    // keep-alive after the third command.
    EXPECT_LE(keepAlives[0], commands[0].at);
    EXPECT_LE(commands[2].at, keepAlives[1]);
    // The bitrate ends at 6, the value carried by the sub-code 1 command.
    EXPECT_EQ(machine_->BitrateMbps(), 6);
}

TEST_F(MachineControlTest, DropsTheConnectionMidSessionAndServesTheReconnect) {
    ControlClient first;
    HandshakeUpTo(first, HandshakeStep::StartApplication);
    EXPECT_TRUE(machine_->Connected());

    // After the drop, the client sees the close and the machine reports no connection. A notice
    // sent then returns false.
    machine_->DropConnection();
    EXPECT_TRUE(first.ClosedWithin(2s));
    EXPECT_TRUE(machine_->WaitFor([&] { return !machine_->Connected(); }, 2s));
    EXPECT_FALSE(machine_->SendUsageNotice(1, 2));

    ControlClient second;
    HandshakeUpTo(second, HandshakeStep::StartApplication);
    EXPECT_EQ(machine_->Handshakes(), 2);

    // A third connection replaces the second, as a player's reconnect replaces its old one.
    ControlClient third;
    ASSERT_TRUE(third.Connect(machine_->Ports().control));
    EXPECT_TRUE(second.ClosedWithin(2s));
    EXPECT_TRUE(machine_->WaitFor([&] { return machine_->Connections() == 3; }, 2s));
}

TEST_F(MachineControlTest, DropsAStreamThatBreaksItsFraming) {
    // The two headers are a length with its top bit set, and a frame of type 0x2000 announcing two
    // body bytes that are never sent. The machine must close the connection on each.
    for (const Bytes& header : {Bytes{0, 0, 0, 0x80, 0x01, 0x10}, Bytes{2, 0, 0, 0, 0x00, 0x20}}) {
        ControlClient client;
        ASSERT_TRUE(client.Connect(machine_->Ports().control));
        client.SendBytes(header);
        EXPECT_TRUE(client.ClosedWithin(2s));
    }
}

// Two machines with different keys get separate control and video ports. A client using one
// machine's key is refused by the other. Stopping that machine closes the client and leaves the
// first machine with no connections.
TEST(RemoteMachines, RunSideBySideWithTheirOwnKeysAndPorts) {
    MachineConfig a = Config();
    MachineConfig b = Config();
    b.sessionKey = "another-session-key-0123456789ab";
    RemoteMachine first(a), second(b);
    first.Start();
    second.Start();
    EXPECT_NE(first.Ports().control, second.Ports().control);
    EXPECT_NE(first.Ports().video, second.Ports().video);

    ControlClient client;
    ASSERT_TRUE(client.Connect(second.Ports().control));
    client.SendControl(IdentityBody(kSessionKey));
    EXPECT_EQ(peer::Get16(client.Read()->body, 38), kStatusWrongKey);
    second.Stop();
    EXPECT_TRUE(client.ClosedWithin(2s));
    EXPECT_EQ(first.Connections(), 0);
}

}  // namespace
}  // namespace testbed
