// The push channel: its frames against the test bed's codec and the openssl command, and the
// channel itself against the test bed's push server: acknowledgements, heartbeats, bad frames,
// losses and deliberate closes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "PushOnTestBed.h"
#include "core/Md5.h"
#include "core/RapidJsonHelper.h"
#include "push/PushRecords.h"

namespace corelink {
namespace {

using namespace std::chrono_literals;
using testbed::kDefaultUser;

// The same phrase builds and opens frames on both sides.
const std::string kPassPhrase = "Push0123phrase45";

// `openssl <args>` over the input; its output, or nothing when it fails.
std::optional<std::string> RunOpenSsl(const std::string& args, const std::string& input) {
    // Writes the input to a temporary file, runs openssl on it and collects stdout. The result is
    // empty if popen fails or openssl exits non-zero. If the file cannot be written, openssl finds
    // no input and fails.
    const std::string path = testing::TempDir() + "push-openssl-input";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), file);
        std::fclose(file);
    }
    const std::string command = "openssl " + args + " -in " + path + " 2>/dev/null";
    std::optional<std::string> output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::string text;
        char buffer[4096];
        // Reads 4096-byte chunks until fread returns 0.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        if (pclose(pipe) == 0) output = std::move(text);
    }
    // The temporary file is removed whether the run succeeded or not.
    std::filesystem::remove(path);
    return output;
}

// AES-256-CBC with an MD5 key derivation, base64 output on one line, and a password that is the
// MD5 hex digest of the phrase.
std::string OpenSslArgs() {
    return "enc -aes-256-cbc -md md5 -a -A -pass pass:" +
           Md5HexDigest(kPassPhrase.data(), kPassPhrase.size());
}

// The first four bytes read big-endian; for example 00 00 01 02 gives 258.
uint32_t LengthField(const std::string& frame) {
    const auto* b = reinterpret_cast<const unsigned char*>(frame.data());
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

TEST(PushFrameTest, OursOpenAtTheServiceAndTheServicesOpenHere) {
    const std::string messages[] = {"", std::string(kPushHeartbeatText), testbed::pushes::QueueReady(),
                                    std::string(4096, 'x')};
    for (const std::string& json : messages) {
        std::string frame;
        ASSERT_TRUE(BuildPushFrame(kPassPhrase, json, frame));
        // The length field counts the bytes after the four-byte header.
        EXPECT_EQ(LengthField(frame), frame.size() - 4);
        EXPECT_EQ(testbed::ReadPushFrame(kPassPhrase, frame), json);

        std::string opened;
        ASSERT_TRUE(ParsePushFrame(kPassPhrase, testbed::PushFrame(kPassPhrase, json), opened));
        EXPECT_EQ(opened, json);
    }
}

TEST(PushFrameTest, EnvelopeIsTheOpenSslCommandsBothWays) {
    const std::string json = testbed::pushes::QueueOrder(4, 90);
    std::string frame;
    ASSERT_TRUE(BuildPushFrame(kPassPhrase, json, frame));
    // Dropping the four-byte header leaves exactly what `openssl ... -d` decrypts back to the
    // JSON.
    EXPECT_EQ(RunOpenSsl(OpenSslArgs() + " -d", frame.substr(4)), json);

    const std::optional<std::string> envelope = RunOpenSsl(OpenSslArgs(), json);
    ASSERT_TRUE(envelope);
    std::string opened;
    // Four zero bytes stand in front of openssl's output, so a zero length field still lets the
    // frame open.
    ASSERT_TRUE(ParsePushFrame(kPassPhrase, std::string("\0\0\0\0", 4) + *envelope, opened));
    EXPECT_EQ(opened, json);
}

TEST(PushFrameTest, LengthFieldIsNotTrustedAndShortOrBadFramesDoNotOpen) {
    const std::string json = R"({"cmd":"push"})";
    std::string frame;
    ASSERT_TRUE(BuildPushFrame(kPassPhrase, json, frame));
    std::string lying = frame;
    // Setting the top byte to 0x7f makes the length field huge, yet the frame still opens.
    lying[0] = '\x7f';
    std::string opened;
    ASSERT_TRUE(ParsePushFrame(kPassPhrase, lying, opened));
    EXPECT_EQ(opened, json);

    // Empty input, 3 bytes, a bare header, a 20-byte prefix and a frame missing its last 4 bytes.
    // Each must fail and leave the output string unchanged.
    const std::string bad[] = {"", std::string("\0\0\x01", 3), std::string(4, '\0'), frame.substr(0, 20),
                               frame.substr(0, frame.size() - 4)};
    for (const std::string& b : bad) {
        std::string untouched = "untouched";
        EXPECT_FALSE(ParsePushFrame(kPassPhrase, b, untouched)) << b.size();
        EXPECT_EQ(untouched, "untouched");
    }
    std::string wrong;  // another phrase mostly fails the padding, and never gives the text
    // With the wrong phrase the call may occasionally succeed with garbage, but it must never
    // yield the original JSON.
    EXPECT_NE(ParsePushFrame("OtherPhrase12345", frame, wrong) ? wrong : "", json);
}

TEST(PushFrameTest, AcknowledgementTexts) {
    EXPECT_EQ(PushAckText(17), R"({"cmd":"msgAck","data":{},"ext":{"msgId":17}})");
    EXPECT_EQ(PushAckText(-5), R"({"cmd":"msgAck","data":{},"ext":{"msgId":-5}})");
    EXPECT_EQ(PushAckText(0), R"({"cmd":"msgAck","data":{},"ext":{"msgId":0}})");
}

class PushChannelTest : public PushOnTestBed {
  protected:
    // Replaces only the productionPush base; every other host keeps the test bed's address.
    void UsePushBase(const std::string& base) {
        testbed::DeploymentOptions options;
        options.baseOverrides["productionPush"] = base;
        UseDeployment(options);
    }
};

// Acks carry the pushed message's id, 17, -5, or 0 for a message that has no ext.
TEST_F(PushChannelTest, AcknowledgesEveryMessageWithItsIdOrZero) {
    Open();
    const std::optional<int> pushed = Server().Push(kDefaultUser, testbed::pushes::DeductFailed("余额不足"));
    ASSERT_TRUE(pushed);
    EXPECT_TRUE(Server().WaitForAck(kDefaultUser, *pushed, kWait));

    const std::string message = testbed::pushes::CancellationNotice("通知");
    const std::string withoutExt = message;
    // Drops the message's final brace and appends an ext object. The "17}}" suffix then closes
    // both msgId's object and the message.
    const std::string withExt = message.substr(0, message.size() - 1) + R"(,"ext":{"msgId":)";
    ASSERT_TRUE(Server().PushText(kDefaultUser, withExt + "17}}"));
    ASSERT_TRUE(Server().PushText(kDefaultUser, withExt + "-5}}"));
    ASSERT_TRUE(Server().PushText(kDefaultUser, withoutExt));
    EXPECT_TRUE(Server().WaitForAck(kDefaultUser, 0, kWait));

    const testbed::PushConnectionRecord record = Server().Connections().at(0);
    EXPECT_EQ(record.acks, (std::vector<int>{*pushed, 17, -5, 0}));
    EXPECT_EQ(record.badFrames, 0);
    int ackTexts = 0;
    // The ack text for 17 appears exactly once among the texts the server received, so no message
    // is acknowledged twice.
    for (const std::string& sent : record.messages) ackTexts += sent == PushAckText(17) ? 1 : 0;
    EXPECT_EQ(ackTexts, 1);
}

TEST_F(PushChannelTest, ServerHeartbeatIsAcknowledgedButNotHandedOn) {
    Open();
    const std::optional<int> heartbeat = Server().Heartbeat(kDefaultUser);
    ASSERT_TRUE(heartbeat);
    EXPECT_TRUE(Server().WaitForAck(kDefaultUser, *heartbeat, kWait));
    Settle();
    const std::string log = LogText();
    // An acknowledged server heartbeat must not show up in the log as a received message.
    EXPECT_EQ(log.find("recv websocket msg:{\"cmd\":\"heart\""), std::string::npos);
    // Handed on, a heartbeat would have been logged with an empty kind.
    EXPECT_EQ(log.find("websocket msg type: \n"), std::string::npos);

    // Any other cmd is a message, even one that differs in letter case only.
    ASSERT_TRUE(Server().PushText(kDefaultUser, R"({"cmd":"Heart","data":{},"ext":{"msgId":41}})"));
    // "Heart" is handled as an ordinary message, so it is acknowledged under its own msgId 41 and
    // logged.
    EXPECT_TRUE(Server().WaitForAck(kDefaultUser, 41, kWait));
    EXPECT_NE(LogText().find("recv websocket msg:{\"cmd\":\"Heart\""), std::string::npos);
}

TEST_F(PushChannelTest, HeartbeatsGoOutAtOnceThenEveryFiveSeconds) {
    Open();
    // The first heartbeat must arrive within 3 s of opening.
    EXPECT_TRUE(Server().WaitForHeartbeats(kDefaultUser, 1, 3s))
        << "the first heartbeat waits for no interval";
    ASSERT_TRUE(Server().WaitForHeartbeats(kDefaultUser, 2, 10s));
    const testbed::PushConnectionRecord record = Server().Connections().at(0);
    // Arrival times, so allow the first a little more delay on the way than the second.
    EXPECT_GE(record.heartbeats[1] - record.heartbeats[0],
              std::chrono::milliseconds(kPushHeartbeatIntervalMs) - 100ms);
    for (const std::string& sent : record.messages) {
        // Every heartbeat the server received is exactly the heartbeat text.
        if (sent.find("heart") != std::string::npos) {
            EXPECT_EQ(sent, kPushHeartbeatText);
        }
    }
}

TEST_F(PushChannelTest, BadFramesAreDroppedAndTheChannelLivesOn) {
    ASSERT_TRUE(StartQueueOrderThread());
    Open();
    for (const auto kind : {testbed::MalformedFrame::TooShort, testbed::MalformedFrame::NotBase64,
                            testbed::MalformedFrame::BadPadding, testbed::MalformedFrame::NotJson}) {
        // Four kinds of malformed frame go first; the good push after them must still get through.
        ASSERT_TRUE(Server().SendMalformed(kDefaultUser, kind));
    }
    const std::optional<int> good = Server().Push(kDefaultUser, testbed::pushes::QueueOrder(5, 120));
    ASSERT_TRUE(good);
    ASSERT_TRUE(Events().WaitFor(EVENT_CODE_QUEUE_PLACE, 1, kWait));
    ASSERT_TRUE(Server().WaitForAck(kDefaultUser, *good, kWait));
    EXPECT_EQ(Events().Of(EVENT_CODE_QUEUE_PLACE)[0].value1, 5);
    EXPECT_EQ(Events().Of(EVENT_CODE_QUEUE_PLACE)[0].value2, 120);

    const auto connections = Server().Connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections[0].open);
    // Only the good push is acknowledged.
    EXPECT_EQ(connections[0].acks, std::vector<int>{*good}) << "bad frames are not acknowledged";
    EXPECT_TRUE(Events().Of(EVENT_CODE_PUSH_CLOSED).empty());
    const std::string log = LogText();
    // Both kinds of drop are logged, and the connection stays open with no loss reported.
    EXPECT_NE(log.find("push frame dropped"), std::string::npos);
    EXPECT_NE(log.find("push message dropped"), std::string::npos);
}

// Each of three ways the server can end the connection yields exactly one loss report.
TEST_F(PushChannelTest, LossIsReportedOnceWhenTheServerEndsTheConnection) {
    struct Case {
        const char* name;
        void (*end)();
    } cases[] = {
        {"close handshake", [] { Server().Disconnect(kDefaultUser); }},
        {"connection cut", [] { Server().Disconnect(kDefaultUser, true); }},
        {"message over the size limit",
         [] { Server().SendMalformed(kDefaultUser, testbed::MalformedFrame::Oversized); }},
    };
    size_t connections = 0;
    for (const Case& c : cases) {
        Events().Clear();
        // Each round opens a fresh channel and passes the number of connections opened so far.
        Open(connections++);
        c.end();
        EXPECT_TRUE(Events().WaitFor(EVENT_CODE_PUSH_CLOSED, 1, kWait)) << c.name;
        EXPECT_TRUE(Server().WaitForClosed(kDefaultUser, kWait)) << c.name;
        // Workers are joined before counting, so any late second report would already be recorded.
        Workers::Instance().StopAndJoinAll();
        EXPECT_EQ(Events().Of(EVENT_CODE_PUSH_CLOSED).size(), 1u) << c.name;
    }
    // The number of connections equals the number of opens: no reconnect after a loss.
    EXPECT_EQ(Server().Connections().size(), connections) << "no reconnect";
}

// Nobody listening, an unknown token, no token at all, and a certificate from a CA the client does
// not trust. Each connect returns 0 and the failure arrives later as a loss report.
TEST_F(PushChannelTest, FailedConnectionsAreReported) {
    struct Case {
        const char* name;
        std::string pushBase;  // empty: the test bed's
        std::string query;
        bool untrustedCa;
    } cases[] = {
        {"nobody listens", "wss://127.0.0.1:1", std::string("token=") + testbed::kDefaultWssToken, false},
        {"unknown token", "", "token=wss-nobody", false},
        {"no token", "", "", false},
        {"certificate of another CA", "", std::string("token=") + testbed::kDefaultWssToken, true},
    };
    for (const Case& c : cases) {
        Events().Clear();
        c.pushBase.empty() ? UseDeployment({}) : UsePushBase(c.pushBase);
        // Overwrites the deployment's ca.pem with another CA's certificate.
        if (c.untrustedCa) testbed::TestCa().WriteCaFile(folder_.Path() + "/deploy/ca.pem");

        ASSERT_EQ(ConnectWebppServer(c.query), 0) << c.name;
        EXPECT_TRUE(Events().WaitFor(EVENT_CODE_PUSH_CLOSED, 1, kWait)) << c.name;
    }
    EXPECT_TRUE(Server().Connections().empty());
    // Only the two token cases reach the upgrade and are refused there; no case ends with an open
    // connection.
    EXPECT_EQ(Server().RefusedUpgrades(), 2);
}

TEST_F(PushChannelTest, AnUnansweredUpgradeEndsAtTheHandshakeTimeOut) {
    // The test bed's HTTPS host speaks TLS with the test CA's certificate, then stalls.
    api_->Script("/", testbed::ScriptedReply::Stall(30s));
    UsePushBase("wss://" + api_->BaseOf("testWap").substr(std::string("https://").size()));
    DeploymentSettings settings = Deployment();
    // A 300 ms opening handshake limit, so the 30 s stall cannot be waited out.
    settings.pushOpenHandshakeMs = 300;
    SetDeployment(settings);

    ASSERT_EQ(ConnectWebppServer("token=x"), 0);
    ASSERT_TRUE(api_->WaitForRequest("/", kWait));
    // The time-out, then up to 5 s for the TLS shutdown that the stalled server never answers.
    EXPECT_TRUE(Events().WaitFor(EVENT_CODE_PUSH_CLOSED, 1, 15s));
    // The log names the handshake time-out as the cause.
    EXPECT_NE(LogText().find("The opening handshake timed out"), std::string::npos);
}

TEST_F(PushChannelTest, AnAddressTheClientRefusesIsNotStarted) {
    UsePushBase("ftp://127.0.0.1:21");
    // An ftp address is refused at once with -1, and no loss is ever reported.
    EXPECT_EQ(ConnectWebppServer("token=x"), -1);
    Workers::Instance().StopAndJoinAll();
    EXPECT_TRUE(Events().Of(EVENT_CODE_PUSH_CLOSED).empty());
}

TEST_F(PushChannelTest, ClosingRaisesNothingWhetherOpenOrStillConnecting) {
    Open();
    ClosePushChannel();
    EXPECT_TRUE(Server().WaitForClosed(kDefaultUser, kWait));

    // A listener that completes the TCP handshake but never speaks TLS keeps the channel connecting.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    UsePushBase("wss://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    ASSERT_EQ(ConnectWebppServer("token=x"), 0);
    // The channel's connection waits in the listener's queue: the channel is connecting.
    pollfd connecting{listener, POLLIN, 0};
    // Waits up to 10 s for the channel's connection to be pending in the listener's backlog.
    ASSERT_EQ(poll(&connecting, 1, 10000), 1) << "the channel never connected";
    ClosePushChannel();
    close(listener);

    // Workers are joined first, so a late report could not slip past the check.
    Workers::Instance().StopAndJoinAll();
    EXPECT_TRUE(Events().Of(EVENT_CODE_PUSH_CLOSED).empty());
}

// A second open replaces the first channel: the server sees the first connection closed and the
// second open, and no loss is reported.
TEST_F(PushChannelTest, ASecondConnectReplacesTheFirstChannel) {
    Open();
    Open(1);
    EXPECT_TRUE(Server().WaitFor(
        [](const std::vector<testbed::PushConnectionRecord>& c) {
            return c.size() == 2 && !c[0].open && c[1].open;
        },
        kWait));
    ASSERT_TRUE(Server().Push(kDefaultUser, testbed::pushes::DeductFailed("x")));
    Workers::Instance().StopAndJoinAll();
    EXPECT_TRUE(Events().Of(EVENT_CODE_PUSH_CLOSED).empty());
}

}  // namespace
}  // namespace corelink
