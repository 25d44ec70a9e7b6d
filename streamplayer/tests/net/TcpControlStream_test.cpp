/*
 * Tests the TCP control stream: connecting, the handshake of identity, resolution list, start and
 * start-application steps, the failure code of each step, keep-alives, peer notices turned into
 * events, and loss of the stream. A TcpPeer on the loopback plays the remote side, and the
 * Handshake helper answers each request from a Replies set. Events reach one process-wide EventLog
 * through RecordEvent, which SetUp installs as the control event callback. SetUp also shortens the
 * stream timings and points the roaming data folder at a fresh temporary directory, and TearDown
 * restores every one of these global settings so cases do not leak into each other.
 */
#include "net/TcpControlStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NetTestPeers.h"
#include "base/PlayerParams.h"
#include "base/ResolutionFile.h"
#include "net/SelectClient.h"
#include "platform/DataFolder.h"

namespace {

using nettest::Bytes;
using nettest::Message;
using nettest::PutInt;
using nettest::PutWord;
using nettest::TcpPeer;
using nettest::Word;

// One reported event: the callback's code, its three integer values and its text, copied by
// length.
struct Event {
    int code, value1, value2, flag;
    std::string text;
};

// The events the stream reports; optionally the handler closes the stream on a loss, as the
// session does, on the stream's own thread.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    // When set, RecordEvent closes the stream before it logs a code -1 event, which is what a loss
    // reports.
    bool closeOnLoss = false;

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
        // Clear also resets closeOnLoss, so a test that wants it must set it after SetUp.
        closeOnLoss = false;
    }
    // Blocks until at least n events are logged or timeoutMs passes, and returns whether the count
    // was reached.
    bool WaitCount(size_t n, int timeoutMs = 5000) {
        return nettest::WaitFor(
            mutex, changed, [&] { return events.size() >= n; }, timeoutMs);
    }
    // Returns a copy taken under the lock, so callers can inspect events without holding the
    // mutex.
    std::vector<Event> Snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

// A function-local static: one log shared by every test, reached by RecordEvent, which is a plain
// function.
EventLog& Log() {
    static EventLog log;
    return log;
}

// The log lock is not held across CloseControlStream, which runs here on the stream's own thread.
// The event is logged after the close returns. A null text becomes an empty string; otherwise
// exactly length bytes are copied, so a missing terminator does not matter.
void RecordEvent(int code, PlayerSession*, int value1, int value2, int flag, int length, const char* text) {
    bool close;
    {
        std::lock_guard<std::mutex> lock(Log().mutex);
        close = Log().closeOnLoss && code == -1;
    }
    if (close) CloseControlStream();
    {
        std::lock_guard<std::mutex> lock(Log().mutex);
        Log().events.push_back(
            {code, value1, value2, flag, text ? std::string(text, static_cast<size_t>(length)) : ""});
    }
    Log().changed.notify_all();
}

// A select client whose send fails for one sub-code: the only way to make a send fail on demand.
int gFailSubCode = -1;
int FailingSend(SelectClient* client, int length, const uint8_t* data) {
    // Bytes 6 and 7 hold the little-endian sub-code after the 6-byte header. Messages shorter than
    // 8 bytes, such as keep-alives, are always sent.
    if (length >= 8 && (data[6] | data[7] << 8) == gFailSubCode) return -1;
    return SelectClientSend(client, length, data);
}
// This is the select client with only its send replaced. It is installed just for cases that name
// a sub-code to fail.
const TcpClientKind kFailingKind = {"failing",   SelectClientCreate,   SelectClientConnect,
                                    FailingSend, SelectClientShutdown, SelectClientClose};

// Builds the word 0xFFFF, then the token, zero-padded up to byte 38, then the status word at bytes
// 38-39. The result is then padded or cut to length, so a length of 30 drops the status. The
// default 40 is 2 + 36 + 2.
Bytes IdentityReplyBody(const std::string& token, int status, int length = 40) {
    Bytes b;
    PutWord(&b, 0xFFFF);
    b.insert(b.end(), token.begin(), token.end());
    b.resize(38, 0);
    PutWord(&b, status);
    b.resize(static_cast<size_t>(length), 0);
    return b;
}

// Builds a count word followed by width and height words for each pair. count can claim more pairs
// than are present, and a nonzero length pads the body with zeros.
Bytes ResolutionListBody(const std::vector<std::pair<int, int>>& pairs, int count = -1, size_t length = 0) {
    Bytes b;
    PutWord(&b, count < 0 ? static_cast<int>(pairs.size()) : count);
    for (auto [w, h] : pairs) {
        PutWord(&b, w);
        PutWord(&b, h);
    }
    if (length) b.resize(length, 0);
    return b;
}

// Builds 22 bytes with 0x00FF as the sub-code word, width at byte 6, height at byte 8
// (little-endian), hevc at byte 18 and status at byte 20. length pads or truncates, so 12 cuts off
// hevc and status.
Bytes StartReplyBody(int width, int height, int hevc, int status, size_t length = 22) {
    Bytes b(22, 0);
    b[0] = 0xFF;
    b[6] = static_cast<uint8_t>(width);
    b[7] = static_cast<uint8_t>(width >> 8);
    b[8] = static_cast<uint8_t>(height);
    b[9] = static_cast<uint8_t>(height >> 8);
    b[18] = static_cast<uint8_t>(hevc);
    b[20] = static_cast<uint8_t>(status);
    b.resize(length, 0);
    return b;
}

Bytes ShortBody(std::initializer_list<int> words) {
    Bytes b;
    for (int w : words) PutWord(&b, w);
    return b;
}

const std::vector<std::pair<int, int>> kRemoteList = {{1280, 720}, {1600, 900}, {1920, 1080}};
// Only the first 32 characters go into the identity message, as the expected bytes in the first
// test show.
const char kSessionKey[] = "0123456789abcdefGHIJKLMNOPQRSTUVsecret-tail";

// What the peer answers; an empty reply is silence.
struct Replies {
    // By default every step is answered with success: a 16-character token, three sizes and a
    // 1920x1080 start.
    Bytes identity = IdentityReplyBody("chan-token-16chr", 0);
    Bytes resolutions = ResolutionListBody(kRemoteList);
    Bytes start = StartReplyBody(1920, 1080, 1, 0);
};

class ControlStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Log().Clear();
        SetControlEventCallback(RecordEvent);
        // The peer answers each step when this thread gets to it, late on a busy machine: the
        // replies keep the stream's own time-out, and only a case that leaves a step unanswered
        // shortens it.
        timings_.readTimeoutMs = 500;
        timings_.keepAliveIntervalMs = 200;
        // The timings are copied into timings_ so that individual cases can change one field and
        // apply them again.
        timings_.firstStartWaitMs = 50;
        SetControlStreamTimings(timings_);

        // mkdtemp fills in the X characters in place. A fresh folder per test means
        // ReadRememberedResolution sees only what this test's handshake wrote.
        std::string pattern = (std::filesystem::temp_directory_path() / "ovctl-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        platform::SetRoamingAppDataFolderForTesting(folder_);

        p_ = std::make_unique<PlayerParams>();
        std::strcpy(p_->externIp, "127.0.0.1");
        std::strcpy(p_->sessionKey, kSessionKey);
        p_->protocolVersion = 20190222;
        // The requested 1680x1050 is smaller than the 1920x1080 screen, which makes the resolution
        // choice in the first test land on 1600x900.
        p_->width = 1680;
        p_->height = 1050;
        p_->screenWidth = 1920;
        p_->screenHeight = 1080;
        p_->startKbps = 15;
        p_->frameRate = 60;
        p_->packetSize = 1024;
        p_->hevc = 1;
        p_->protocolCode = 3;
        p_->appMode = 1;
        p_->disMode = 2;
        p_->startMode = 1;
        std::strcpy(p_->startPaths, "C:\\游戏\\game.exe");
        std::strcpy(p_->startNames, "game");
        std::strcpy(p_->szBkg, "bk");
        std::strcpy(p_->szSteamAccount, "acct");
        std::strcpy(p_->szSteamPassword, "pw");
        std::strcpy(p_->szGameMark, "mark");
    }
    // A default-constructed ControlStreamTimings restores the stream's own values. The client kind
    // and callback are cleared so tests without the fixture see defaults.
    void TearDown() override {
        CloseControlStream();
        SetControlClientKind(nullptr);
        SetControlEventCallback(nullptr);
        SetControlStreamTimings(ControlStreamTimings());
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
        std::filesystem::remove_all(folder_);
        gFailSubCode = -1;
    }

    // Connects and runs the handshake on another thread while the peer answers every request;
    // returns the handshake's result and what the player sent.
    int Handshake(const Replies& replies, std::vector<Bytes>* sent = nullptr) {
        // 99 marks a failed connect or accept, apart from the handshake codes checked in these
        // tests.
        if (ConnectControlStream(peer_.Port(), p_.get(), nullptr) != 0 || !peer_.Accept()) return 99;
        auto result = std::async(std::launch::async, [this] { return ControlHandshake(p_.get()); });
        // Once the handshake has returned, what it sent last is already here: it is read too,
        // however far this loop had got.
        for (bool ended = false; !ended;) {
            ended = result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            Bytes m = peer_.ReadMessage(20);
            // Empty results from timed-out reads and 6-byte keep-alives carry no sub-code and are
            // skipped.
            if (m.size() < 8) continue;
            ended = false;
            if (sent) sent->push_back(m);
            const Bytes* reply = nullptr;
            // Dispatch is on the sub-code word at offset 6. The start-application message (0x0B)
            // and anything else get no reply.
            switch (Word(m, 6)) {
                case 0xFFFF:
                    reply = &replies.identity;
                    break;
                case 0x0A:
                    reply = &replies.resolutions;
                    break;
                case 0xFF:
                    reply = &replies.start;
                    break;
            }
            // An empty reply is never sent, so that step waits out its reply time-out.
            if (reply && !reply->empty()) peer_.Send(Message(*reply));
        }
        return result.get();
    }

    ControlStreamTimings timings_;
    std::string folder_;
    std::unique_ptr<PlayerParams> p_;
    TcpPeer peer_;
};

TEST_F(ControlStreamTest, NewSessionHandshakeBytesAndResults) {
    std::vector<Bytes> sent;
    // The keep-alives start with the handshake's end, which this thread may see late.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(Handshake(Replies(), &sent), 0);
    ASSERT_EQ(sent.size(), 4u);

    // The header length is 44, which is 2 + 32 + 4 + 2 + 4. The type bytes 0x01,0x10 are 0x1001,
    // followed by sub-code 0xFFFF, the first 32 key bytes, the protocol version, a word 2 and an
    // int 0.
    Bytes identity = {44, 0, 0, 0, 0x01, 0x10, 0xFF, 0xFF};
    identity.insert(identity.end(), kSessionKey, kSessionKey + 32);
    PutInt(&identity, 20190222);
    PutWord(&identity, 2);
    PutInt(&identity, 0);
    EXPECT_EQ(sent[0], identity);
    // The resolution request is just its sub-code, so the header length is 2.
    EXPECT_EQ(sent[1], (Bytes{2, 0, 0, 0, 0x01, 0x10, 0x0A, 0x00}));
    // 1680x1050 asked: 1600x900 is the largest listed size that fits.
    Bytes start = {22, 0, 0, 0, 0x01, 0x10};
    // The eight words are sub-code 0xFF, the chosen 1600x900 twice, then kbps, frame rate and
    // packet size. With the six bytes that follow this makes the 22-byte length.
    for (int w : {0xFF, 1600, 900, 1600, 900, 15, 60, 1024}) PutWord(&start, w);
    // The first byte is 1 for version 20190222, where the next test's 20190221 gives 0. The fourth
    // byte is protocolCode 3 here, while the next test's protocol 2 gives 1.
    start.insert(start.end(), {1, 1, 1, 3, 0, 0});
    EXPECT_EQ(sent[2], start);
    // The two-argument string keeps the NUL after 0x0B, which a plain literal would end at. The
    // header length counts these two sub-code bytes plus every NUL-terminated text.
    std::string texts = std::string("\x0B\0", 2) + "C:\\游戏\\game.exe" + '\0' + "game" + '\0' + "bk" + '\0' +
                        "acct" + '\0' + "pw" + '\0' + "mark" + '\0' + "1" + '\0';
    Bytes app;
    PutInt(&app, static_cast<int64_t>(texts.size()));
    PutWord(&app, 0x1001);
    app.insert(app.end(), texts.begin(), texts.end());
    EXPECT_EQ(sent[3], app);

    EXPECT_STREQ(p_->channelToken, "chan-token-16chr");
    // The remote size comes from the start reply (1920x1080), not from the chosen 1600x900.
    EXPECT_EQ(p_->remoteWidth, 1920);
    EXPECT_EQ(p_->remoteHeight, 1080);
    EXPECT_EQ(p_->disMode.load(), 1);  // the remote desktop is as large as the screen: stretched
    EXPECT_EQ(p_->hevc, 1);
    int w = 0, h = 0;
    // A new session stores the remote size under its session key in the test folder.
    ASSERT_TRUE(ReadRememberedResolution(kSessionKey, &w, &h));
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);

    // Then a bare keep-alive header, once per interval, the first one after an interval.
    EXPECT_EQ(peer_.ReadMessage(), (Bytes{0, 0, 0, 0, 0x00, 0x10}));
    // Half an interval is a loose bound showing the first keep-alive was not sent at once.
    EXPECT_GE(std::chrono::steady_clock::now() - begin,
              std::chrono::milliseconds(timings_.keepAliveIntervalMs / 2));
    EXPECT_EQ(peer_.ReadMessage(), (Bytes{0, 0, 0, 0, 0x00, 0x10}));

    CloseControlStream();
    EXPECT_TRUE(peer_.ClosedByPlayer());
    // An orderly close reports no event.
    EXPECT_TRUE(Log().Snapshot().empty());
}

TEST_F(ControlStreamTest, ResumedSessionSendsZerosAndTheRememberedSize) {
    // appMode 0 leaves out the start-application step, and startMode -1 changes the start message
    // below.
    p_->appMode = 0;
    p_->startMode = -1;
    p_->width = 1366;
    p_->height = 768;
    p_->hevc = 0;
    p_->hevcForce = 2;
    p_->protocol = 2;
    p_->protocolVersion = 20190221;
    Replies replies;
    replies.resolutions = ResolutionListBody({{1280, 720}});
    replies.start = StartReplyBody(1280, 720, 0, 0);
    std::vector<Bytes> sent;
    ASSERT_EQ(Handshake(replies, &sent), 0);
    ASSERT_EQ(sent.size(), 3u);  // no start-application message

    Bytes start = {22, 0, 0, 0, 0x01, 0x10};
    // Here the chosen-size words are zero, and the requested 1366x768 fills the next two.
    for (int w : {0xFF, 0, 0, 1366, 768, 15, 60, 1024}) PutWord(&start, w);
    start.insert(start.end(), {0, 1, 1, 1, 0, 0});  // 20190221; H.265 forced; protocol 2 sends code 1
    EXPECT_EQ(sent[2], start);
    EXPECT_EQ(p_->hevc, 0);  // not confirmed by the remote machine
    EXPECT_EQ(p_->disMode.load(), 2);
    int w = -1, h = -1;
    ReadRememberedResolution(kSessionKey, &w, &h);
    EXPECT_EQ(w, 0);  // only a new machine's size is remembered
    EXPECT_EQ(h, 0);
}

// Each case runs a full connect, handshake and close against the same peer. The failing client
// kind is installed only when the case names a sub-code.
TEST_F(ControlStreamTest, EachFailingStepHasItsCode) {
    struct Case {
        const char* name;
        int failSubCode;
        Replies replies;
        int expected;
    };
    // Copies the default Replies and applies one change to it.
    auto with = [](auto change) {
        Replies r;
        change(r);
        return r;
    };
    // Identity failures give -1, -2 and -3, start failures give -4, -5 and -6, and resolution-list
    // and start-application failures both give -7. A start body padded to 40 fails as an identity
    // reply because its first word is 0x00FF, not 0xFFFF.
    const Case cases[] = {
        {"identity send fails", 0xFFFF, Replies(), -1},
        {"identity unanswered", -1, with([](Replies& r) { r.identity.clear(); }), -2},
        {"identity refused", -1, with([](Replies& r) { r.identity = IdentityReplyBody("t", 1); }), -3},
        {"identity reply of another kind", -1,
         with([](Replies& r) { r.identity = StartReplyBody(1, 1, 0, 0, 40); }), -3},
        {"identity reply too short for its status", -1,
         with([](Replies& r) { r.identity = IdentityReplyBody("t", 0, 30); }), -3},
        {"no resolution list", -1, with([](Replies& r) { r.resolutions.clear(); }), -7},
        {"list count beyond the reply", -1,
         with([](Replies& r) { r.resolutions = ResolutionListBody(kRemoteList, 4); }), -7},
        // 1024 pairs need 4098 bytes: the reply is 5000 long but only its first 4096 are kept.
        {"list count beyond the kept reply", -1, with([](Replies& r) {
             r.resolutions = ResolutionListBody({{1280, 720}}, 1024, 5000);
         }),
         -7},
        {"1023 pairs fit the kept reply", -1, with([](Replies& r) {
             // 1023 pairs need 2 + 4092 = 4094 bytes, which fits in the 4096 kept.
             r.resolutions = ResolutionListBody({{1280, 720}}, 1023, 5000);
         }),
         0},
        {"start send fails", 0xFF, Replies(), -4},
        {"start unanswered", -1, with([](Replies& r) { r.start.clear(); }), -5},
        {"start refused", -1, with([](Replies& r) { r.start = StartReplyBody(1920, 1080, 0, 2); }), -6},
        {"start reply too short", -1,
         with([](Replies& r) { r.start = StartReplyBody(1920, 1080, 0, 0, 12); }), -6},
        {"start application send fails", 0x0B, Replies(), -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gFailSubCode = c.failSubCode;
        // A null kind puts back the default client.
        SetControlClientKind(c.failSubCode >= 0 ? &kFailingKind : nullptr);
        const bool unanswered =
            c.replies.identity.empty() || c.replies.resolutions.empty() || c.replies.start.empty();
        // Only cases that leave a step unanswered shorten the reply wait to 500 ms, so answered
        // cases are not failed by a slow peer.
        timings_.replyTimeoutMs = unanswered ? 500 : ControlStreamTimings().replyTimeoutMs;
        SetControlStreamTimings(timings_);
        EXPECT_EQ(Handshake(c.replies), c.expected);
        // Closing after each case lets the next ConnectControlStream start fresh on the same peer.
        CloseControlStream();
    }
    // After the last close there is no stream, which the handshake reports as -1, like a failed
    // identity send.
    EXPECT_EQ(ControlHandshake(p_.get()), -1);  // no stream at all
}

TEST_F(ControlStreamTest, LostConnectionFailsTheWaitingStepAtOnce) {
    // With a 20 s reply wait, a -2 within the 10 s below shows that the loss, not the time-out,
    // ended the wait.
    timings_.replyTimeoutMs = 20000;
    SetControlStreamTimings(timings_);
    ASSERT_EQ(ConnectControlStream(peer_.Port(), p_.get(), nullptr), 0);
    ASSERT_TRUE(peer_.Accept());
    auto result = std::async(std::launch::async, [this] { return ControlHandshake(p_.get()); });
    // The identity request has arrived and is left unanswered when the connection closes.
    ASSERT_FALSE(peer_.ReadMessage().empty());
    peer_.CloseConnection();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), -2);
    ASSERT_TRUE(Log().WaitCount(1));
    EXPECT_EQ(Log().Snapshot()[0].code, -1);
}

TEST(PickResolutionTest, ChoosesTheLargestFittingSize) {
    const std::vector<uint16_t> ascending = {1280, 720, 1600, 900, 1920, 1080};
    const std::vector<uint16_t> descending = {1920, 1080, 1600, 900, 1280, 720};
    struct Case {
        const std::vector<uint16_t>* list;
        int width, height, expectedWidth, expectedHeight;
    } cases[] = {
        {&ascending, 1680, 1050, 1600, 900},   {&ascending, 1920, 1080, 1920, 1080},  // exact match kept
        {&ascending, 1024, 768, 1280, 720},     // nothing fits: the first pair
        {&descending, 1680, 1050, 1920, 1080},  // a pair must be at least as large as the candidate
        {&ascending, 1600, 1200, 1600, 900},    // 1920x1080 is smaller in area terms but too wide
    };
    for (const Case& c : cases) {
        int w = c.width, h = c.height;
        // w and h are in and out: the requested size goes in and the chosen pair comes out. The
        // flat list holds size/2 pairs.
        PickResolution(static_cast<int>(c.list->size() / 2), c.list->data(), &w, &h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.expectedWidth, c.expectedHeight))
            << c.width << "x" << c.height;
    }
    int w = 1366, h = 768;
    // With no pairs, the requested size is left unchanged.
    PickResolution(0, nullptr, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1366, 768));
}

TEST_F(ControlStreamTest, NoticesBecomeEventsAndBadOnesAreDropped) {
    ASSERT_EQ(Handshake(Replies()), 0);
    // The body is 2 + 2 + 4092 = 4096 bytes, exactly what is kept. The trailing 'y' bytes beyond
    // it are dropped.
    std::string longText(4092, 'x');
    Bytes longNotice = ShortBody({5, 4092});
    longNotice.insert(longNotice.end(), longText.begin(), longText.end());
    longNotice.resize(5000, 'y');  // beyond the kept 4096 bytes
    Bytes overLongNotice = longNotice;
    // Bytes 2-3 hold the text-length word. 4093 would need 4097 bytes, one more than was kept, so
    // this notice is dropped.
    overLongNotice[2] = 4093 & 0xFF;  // one byte more than was kept
    overLongNotice[3] = 4093 >> 8;

    // Nine messages are sent and five become events. The bad ones, the peer's keep-alive and the
    // over-long text are dropped without losing the stream, since later notices still arrive.
    peer_.Send(Message(ShortBody({1, 12, 34, 1})));
    peer_.Send(Message(ShortBody({2, 5, 6}), 0x1002));
    Bytes text = ShortBody({5, 5});
    // The declared length is 5, so the trailing 'X' is not part of the text.
    text.insert(text.end(), {'h', 'e', 'l', 'l', 'o', 'X'});
    peer_.Send(Message(text));
    peer_.Send(Message(ShortBody({5, 10, 0x6261})));  // text length beyond the body
    peer_.Send(Message(ShortBody({1, 12})));          // bitrate notice without its words
    peer_.Send(Message(Bytes{}, 0x1000));             // the peer's own keep-alive
    peer_.Send(Message(overLongNotice));
    peer_.Send(Message(longNotice));
    peer_.Send(Message(ShortBody({2, 7, 8})));
    // Waiting for the fifth event means the final notice came through after all the bad ones.
    ASSERT_TRUE(Log().WaitCount(5));
    auto events = Log().Snapshot();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ((std::vector<int>{events[0].code, events[0].value1, events[0].value2, events[0].flag}),
              (std::vector<int>{1, 12, 34, 1}));
    EXPECT_EQ((std::vector<int>{events[1].code, events[1].value1, events[1].value2}),
              (std::vector<int>{2, 5, 6}));
    EXPECT_EQ(events[2].code, 5);
    EXPECT_EQ(events[2].text, "hello");
    EXPECT_EQ(events[3].code, 5);
    EXPECT_EQ(events[3].text, longText);
    EXPECT_EQ((std::vector<int>{events[4].code, events[4].value1, events[4].value2}),
              (std::vector<int>{2, 7, 8}));
}

TEST_F(ControlStreamTest, BadHeadersAndStalledBodiesLoseTheStream) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    auto header = [](int64_t length, int type) {
        Bytes b;
        PutInt(&b, length);
        PutWord(&b, type);
        return b;
    };
    // The header claims 100 bytes but only 10 follow, so the stream is lost after the read
    // time-out.
    Bytes stalled = header(100, 0x1001);
    stalled.resize(stalled.size() + 10, 1);
    const Case cases[] = {
        {"unknown type", header(2, 0x2000)},
        {"negative length", header(-1, 0x1001)},
        {"length of 2 GiB", header(0x7FFFFFFF, 0x1001)},
        {"length over the largest body", header(kControlMaxBody + 1, 0x1001)},
        {"body that stops arriving", stalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log().Clear();
        ASSERT_EQ(Handshake(Replies()), 0);
        peer_.Send(c.bytes);
        ASSERT_TRUE(Log().WaitCount(1));
        EXPECT_EQ(Log().Snapshot()[0].code, -1);
        CloseControlStream();
        // Closing after a loss adds no second event.
        EXPECT_EQ(Log().Snapshot().size(), 1u);  // one report per lost stream
    }
}

TEST_F(ControlStreamTest, SilentPeerIsNotLostWhileKeepAlivesGo) {
    ASSERT_EQ(Handshake(Replies()), 0);
    // Four read time-outs pass with no data from the peer, and no loss may be reported. At a 200
    // ms interval that is about ten keep-alives, and three is the lower bound.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * timings_.readTimeoutMs);
    int keepAlives = 0;
    while (std::chrono::steady_clock::now() < end) {
        Bytes m = peer_.ReadMessage();
        // Any message other than a keep-alive fails the test.
        ASSERT_EQ(m, (Bytes{0, 0, 0, 0, 0x00, 0x10}));
        ++keepAlives;
    }
    EXPECT_GE(keepAlives, 3);
    EXPECT_TRUE(Log().Snapshot().empty());
}

TEST_F(ControlStreamTest, ShortCommandsAreFourteenBytes) {
    // Without a stream the call returns -1.
    EXPECT_EQ(ControlSend(0, 0, 0), -1);  // no stream: a failure, not a success
    ASSERT_EQ(Handshake(Replies()), 0);
    struct Case {
        int subCode, value1, value2;
    } cases[] = {{0, 0, 0}, {1, 15, 0}, {3, 0, 0}, {8, 1, 0x10001}};
    for (const Case& c : cases) {
        ASSERT_EQ(ControlSend(c.subCode, c.value1, c.value2), 0);
        Bytes m = peer_.ReadMessage();
        while (m.size() == 6) m = peer_.ReadMessage();  // keep-alives in between
        // A short command has length 8 and type 0x1001, followed by the sub-code, the two values
        // and a zero word.
        Bytes expected = {8, 0, 0, 0, 0x01, 0x10};
        for (int w : {c.subCode, c.value1, c.value2, 0}) PutWord(&expected, w);
        EXPECT_EQ(m, expected) << c.subCode;
    }
    CloseControlStream();
    EXPECT_EQ(ControlSend(1, 10, 0), -1);
}

TEST_F(ControlStreamTest, HandlerClosingOnTheReceiveThreadThenReconnecting) {
    // The handler closes the stream from the stream's own thread on each loss. Three rounds check
    // that connecting again works after such a close.
    Log().closeOnLoss = true;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // This clears events directly rather than calling Clear, which would also reset
        // closeOnLoss.
        Log().events.clear();
        ASSERT_EQ(Handshake(Replies()), 0);
        peer_.CloseConnection();
        ASSERT_TRUE(Log().WaitCount(1));
        EXPECT_EQ(ControlSend(1, 10, 0), -1);  // the handler closed it
    }
    CloseControlStream();  // joins and frees what the handlers left
    // Only the last round's loss event is left, because each round cleared the log.
    EXPECT_EQ(Log().Snapshot().size(), 1u);
}

TEST(ControlMessagesTest, LayoutsAreReadWithinTheBody) {
    IdentityReply identity;
    // 36 characters fill bytes 2-37, leaving no zero before the status at byte 38.
    Bytes body = IdentityReplyBody(std::string(36, 'k'), 0);  // no terminating zero before the status
    ASSERT_TRUE(ParseIdentityReply(body.data(), static_cast<int>(body.size()), &identity));
    // The token is cut to 31 characters.
    EXPECT_EQ(std::string(identity.token), std::string(31, 'k'));
    EXPECT_TRUE(identity.accepted);
    // At 39 bytes the status word is incomplete, so parsing fails.
    EXPECT_FALSE(ParseIdentityReply(body.data(), 39, &identity));

    std::vector<uint16_t> pairs;
    body = ResolutionListBody({{800, 600}, {1024, 768}});
    ASSERT_TRUE(ParseResolutionList(body.data(), static_cast<int>(body.size()), &pairs));
    EXPECT_EQ(pairs, (std::vector<uint16_t>{800, 600, 1024, 768}));
    // One byte short of the last pair fails. A single byte lacks even the count word.
    EXPECT_FALSE(ParseResolutionList(body.data(), static_cast<int>(body.size()) - 1, &pairs));
    EXPECT_FALSE(ParseResolutionList(body.data(), 1, &pairs));

    // The header holds the little-endian length 0x7FFFFFFF and type 0x1002. The length is returned
    // without checking it against kControlMaxBody, while the type 0x2002 set below gives -1.
    uint8_t header[6] = {0xFF, 0xFF, 0xFF, 0x7F, 0x02, 0x10};
    EXPECT_EQ(ParseControlHeader(header), 0x7FFFFFFF);
    header[5] = 0x20;
    EXPECT_EQ(ParseControlHeader(header), -1);
}

}  // namespace
