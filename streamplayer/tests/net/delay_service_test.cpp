// The delay and message service against the simulated machine's service on loopback: delays
// measured against a set echo delay, each pushed message reaching the session's callback,
// malformed replies dropped and answered by a reconnect, a machine that goes away and comes
// back, and a stop that joins.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlayerFolderFixture.h"
#include "net/DelayTestService.h"
#include "testbed/Eventually.h"
#include "testbed/MachineDelayService.h"

namespace {

using namespace std::chrono_literals;
using testbed::MachineDelayService;

// One callback invocation as recorded. hasText separates a null text from an empty one, because
// OnEvent stores "" for both.
struct Event {
    int kind;
    std::string text;
    int value1, value2, reserved1, reserved2;
    bool hasText;
};

// Compares every field, reserved ones and hasText included, so EXPECT_EQ can match whole event
// sequences. An event whose reserved values are nonzero never equals what Message or Text build,
// since both set them to 0.
bool operator==(const Event& a, const Event& b) {
    return a.kind == b.kind && a.text == b.text && a.value1 == b.value1 && a.value2 == b.value2 &&
           a.reserved1 == b.reserved1 && a.reserved2 == b.reserved2 && a.hasText == b.hasText;
}

// Prints only kind, text, value1 and value2 in failure output, so two events that differ only in
// reserved fields or hasText print alike.
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "{" << e.kind << ", \"" << e.text << "\", " << e.value1 << ", " << e.value2 << "}";
}

// Builds the event OnEvent records for a call without text: value2 and both reserved fields are 0,
// and hasText is false.
Event Message(int kind, int value1 = 0) { return Event{kind, "", value1, 0, 0, 0, false}; }
// Builds the event OnEvent records for a text call. value1 is the byte length, so "abc" gives 3,
// and a UTF-8 string counts its bytes rather than its characters.
Event Text(const std::string& text) {
    return Event{MSG_IM_STRING, text, static_cast<int>(text.size()), 0, 0, 0, true};
}

class Recorder {
  public:
    // Matches the service's C callback signature, with context pointing to a Recorder. It copies
    // exactly value1 bytes of text instead of reading up to a terminator, so value1 must be the
    // text's byte length whenever text is non-null. The lock is taken because the service raises
    // events from its own thread while the test reads them.
    static void OnEvent(int kind, const char* text, int value1, int value2, int reserved1, int reserved2,
                        void* context) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_.push_back(Event{kind, text ? std::string(text, value1) : "", value1, value2, reserved1,
                                      reserved2, text != nullptr});
    }

    // Waits (at most `limit`) until `done` holds for the events so far.
    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& done,
                 std::chrono::milliseconds limit = 20s) {
        // Polls every 10 ms, handing done a copy taken under the lock, so the predicate may itself
        // call Events, Messages or Delays without deadlocking. The deadline is checked only after
        // a failed check, so done is tried once even with a zero limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done(Events())) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::vector<Event> Events() {
        // Returns a copy so callers iterate without holding the lock while the service thread
        // keeps appending.
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<Event> Messages() {
        // Everything except delay measurements, so order checks on messages are not disturbed by
        // delays arriving in between.
        std::vector<Event> messages;
        for (const Event& e : Events())
            if (e.kind != kDelayMeasured) messages.push_back(e);
        return messages;
    }
    std::vector<int> Delays() {
        // value1 of each delay measurement, in arrival order.
        std::vector<int> delays;
        for (const Event& e : Events())
            if (e.kind == kDelayMeasured) delays.push_back(e.value1);
        return delays;
    }

  private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Each search resumes one character after the last hit, so overlapping matches count: "aaa"
    // holds "aa" twice.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

size_t ThreadsOfThisProcess() {
    // On Linux each entry of /proc/self/task is one thread of this process, so the count reflects
    // threads started or joined by the service.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

size_t CountDelays(const std::vector<Event>& events) {
    size_t n = 0;
    // Takes the snapshot WaitFor hands it, so it can serve as a WaitFor predicate; each delay
    // event adds the bool's value, 1.
    for (const Event& e : events) n += e.kind == kDelayMeasured;
    return n;
}

class DelayServiceTest : public PlayerFolderFixture {
  protected:
    void SetUp() override {
        PlayerFolderFixture::SetUp();
        OpenLog();
        // A 200 ms restart interval keeps reconnects quick enough for the waits below.
        SetDelayServiceRestartIntervalForTesting(200);
        // The machine is started before any test calls Start, so Start can read its port.
        machine_.Start();
    }
    void TearDown() override {
        // The service is stopped before the machine, so no worker is mid-exchange with a machine
        // that has gone.
        StopDelayTestService();
        SetDelayServiceRestartIntervalForTesting(0);
        machine_.Stop();
        PlayerFolderFixture::TearDown();
    }
    // Passes recorder_ as context, so every event the service raises lands in recorder_; 0 is the
    // success result the tests assert.
    int Start() { return StartDelayTestService(machine_.Port(), "127.0.0.1", Recorder::OnEvent, &recorder_); }

    MachineDelayService machine_;
    Recorder recorder_;
};

TEST_F(DelayServiceTest, MeasuresHalfTheRoundTripOfADelayedEcho) {
    machine_.SetEchoDelay(60ms);
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(recorder_.WaitFor([](const std::vector<Event>& e) { return CountDelays(e) >= 3; }));

    // With a 60 ms echo delay, half the round trip is at least 30 ms. The 1000 ms bound leaves
    // room for a loaded machine.
    for (int delay : recorder_.Delays()) {
        EXPECT_GE(delay, 30);
        EXPECT_LT(delay, 1000);
    }
    EXPECT_TRUE(recorder_.Messages().empty());  // "nothing new" raises no event
    // Every recorded event is a delay measurement with value2 and both reserved fields 0 and no
    // text.
    for (const Event& e : recorder_.Events()) EXPECT_EQ(e, Message(kDelayMeasured, e.value1));

    // The player's 14-byte probe with its fixed stamp, and the 28-byte poll.
    const std::vector<uint8_t> probe = machine_.LastProbe();
    ASSERT_EQ(probe.size(), 14u);
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0x02, 16, 0, 0, 0, 100, 0, 0, 0, 0x0E, 0x64, 0x03, 0x00}), probe);
    const std::vector<uint8_t> expectedPoll = {0x11, 0x02, 0, 0, 0, 28, 0, 0, 0, 5, 4, 0, 0, 0,
                                               0,    0,    0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(machine_.LastPoll(), expectedPoll);
}

TEST_F(DelayServiceTest, EachPushedMessageReachesTheCallbackWithItsValues) {
    // Each queued reply answers one poll, in order. Of these eleven replies, the "nothing new"
    // one, the unknown code 9 and the kind-6 reply raise no event, leaving the eight in the
    // expected list.
    machine_.QueueReply(MachineDelayService::ResultReply(0, 99));         // nothing new
    machine_.QueueReply(MachineDelayService::ResultReply(1, 7, 8, 9));    // usage notice
    machine_.QueueReply(MachineDelayService::ResultReply(2, 5));          // low balance
    machine_.QueueReply(MachineDelayService::ResultReply(3, 1, 2, 3));    // change
    machine_.QueueReply(MachineDelayService::ResultReply(4, 1));          // close
    machine_.QueueReply(MachineDelayService::ResultReply(9, 1));          // unknown code: nothing
    machine_.QueueReply(MachineDelayService::TextReply(""));              // empty text
    machine_.QueueReply(MachineDelayService::TextReply("余额不足 low"));  // UTF-8, bytes counted
    machine_.QueueReply(MachineDelayService::TextReply("abc"));
    std::vector<uint8_t> otherKind = MachineDelayService::ResultReply(1, 3);
    // Byte 10 holds the reply kind, the same place the parse test rewrites below.
    otherKind[10] = 6;  // neither a result nor a text
    machine_.QueueReply(otherKind);
    machine_.QueueReply(MachineDelayService::TextReply("end"));
    ASSERT_EQ(Start(), 0);

    const std::vector<Event> expected = {Message(MSG_IM_NOTIFY, 7),
                                         Message(MSG_IM_NOMONEY, 5),
                                         Message(MSG_IM_CHANGE),
                                         Message(MSG_IM_CLOSE),
                                         Text(""),
                                         Text("余额不足 low"),
                                         Text("abc"),
                                         Text("end")};
    // The limit is long because each reply waits for its own poll. On failure, the messages
    // received so far are printed.
    ASSERT_TRUE(
        recorder_.WaitFor([&](const std::vector<Event>&) { return recorder_.Messages().size() >= 8; }, 30s))
        << ::testing::PrintToString(recorder_.Messages());
    EXPECT_EQ(recorder_.Messages(), expected);
    // One connection shows that none of these replies, the unknown code and the odd kind included,
    // forced a reconnect.
    EXPECT_EQ(machine_.Connections(), 1u);
}

TEST_F(DelayServiceTest, MalformedRepliesAreDroppedAndTheServiceReconnects) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        const char* logLine;
    };
    std::vector<uint8_t> shortReply = MachineDelayService::ResultReply(1, 4);
    // Twenty bytes falls short of the reply header, which the expected log line reports.
    shortReply.resize(20);
    // A text reply is 28 header bytes plus its text, so "four" makes 32 bytes received. A declared
    // length of 5, -1 or 2147483647 cannot fit what arrived. The negative result code has no log
    // line to check, yet it is still dropped with a reconnect.
    const Case cases[] = {
        {"empty", {}, "GetMsgPushData EnetClientSendAndGetReply data error. "},
        {"short", shortReply, "GetMsgPushData reply of 20 bytes is shorter than its header, dropped. "},
        {"text past the reply", MachineDelayService::TextReply("four", 5),
         "GetMsgPushData text length 5 does not fit the 32 bytes received, dropped. "},
        {"negative text length", MachineDelayService::TextReply("four", -1),
         "GetMsgPushData text length -1 does not fit the 32 bytes received, dropped. "},
        {"huge text length", MachineDelayService::TextReply("", 0x7FFFFFFF),
         "GetMsgPushData text length 2147483647 does not fit the 28 bytes received, dropped. "},
        {"negative result code", MachineDelayService::ResultReply(-1, 4), nullptr},
    };
    // Each malformed reply ends its connection, and the next queued reply is served over the
    // following one. "after" therefore arrives only once every case has been dropped.
    for (const Case& c : cases) machine_.QueueReply(c.reply);
    machine_.QueueReply(MachineDelayService::TextReply("after"));
    ASSERT_EQ(Start(), 0);

    // Sixty seconds leaves room for six reconnects, each waiting out the restart interval.
    ASSERT_TRUE(
        recorder_.WaitFor([&](const std::vector<Event>&) { return !recorder_.Messages().empty(); }, 60s));
    // Every malformed reply cost a connection; none of them reached the session.
    EXPECT_EQ(recorder_.Messages(), std::vector<Event>{Text("after")});
    // Seven connections: the first one, plus one after each of the six malformed replies.
    EXPECT_EQ(machine_.Connections(), 1u + std::size(cases));

    const std::string log = ReadLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.logLine) {
            // The expected text must follow the "[ERROR]" tag directly, with no gap.
            EXPECT_NE(log.find(std::string("[ERROR]") + c.logLine), std::string::npos);
        }
    }
    EXPECT_NE(log.find("[ERROR]MSG_IM_ERROR and try to reconnect.  \r\n"), std::string::npos);
    EXPECT_NE(log.find("[INFO]StartDelayTestService reset success.  \r\n"), std::string::npos);
}

TEST_F(DelayServiceTest, ReconnectsWhenTheMachineComesBack) {
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(recorder_.WaitFor([](const std::vector<Event>& e) { return CountDelays(e) >= 1; }));

    // The port is kept so the restarted machine listens where the service still sends.
    const uint16_t port = machine_.Port();
    machine_.Stop();
    // Gone until the service has missed it and set about reconnecting.
    ASSERT_TRUE(testbed::Eventually(
        [&] { return LogSoFar().find("and try to reconnect.") != std::string::npos; }, 10s));
    // Delays counted before the machine returns, so the later check proves new measurements
    // arrived over the new connection.
    const size_t delaysWhileGone = recorder_.Delays().size();
    machine_.Start(port);
    // Queued after the restart, so this reply can only be served over the reconnected link.
    machine_.QueueReply(MachineDelayService::ResultReply(2, 11));

    ASSERT_TRUE(recorder_.WaitFor([&](const std::vector<Event>&) { return !recorder_.Messages().empty(); }));
    EXPECT_EQ(recorder_.Messages(), std::vector<Event>{Message(MSG_IM_NOMONEY, 11)});
    EXPECT_GT(recorder_.Delays().size(), delaysWhileGone);

    const std::string log = ReadLog();
    // Whichever exchange was under way when the machine went noticed it.
    EXPECT_TRUE(log.find("[ERROR]MSG_DELAY_ERROR and try to reconnect.  \r\n") != std::string::npos ||
                log.find("[ERROR]MSG_IM_ERROR and try to reconnect.  \r\n") != std::string::npos)
        << log;
    EXPECT_NE(log.find("[INFO]StartDelayTestService reset success.  \r\n"), std::string::npos);
    EXPECT_EQ(machine_.Connections(), 2u);  // the first, and one after the machine came back
}

TEST_F(DelayServiceTest, StopJoinsWhileAnExchangeOrARestartIsPending) {
    // Both passes share one fixture. The first stops while an exchange waits for a reply that
    // never comes; the second stops while the restart thread waits out a 60 s interval.
    for (const bool restarting : {false, true}) {
        SCOPED_TRACE(restarting ? "restarting" : "waiting for a reply");
        // Answering is switched back on because the first pass switched it off.
        machine_.SetAnswering(true);
        // Delays left over from the first pass are the baseline, so the wait needs a new
        // measurement.
        const size_t before = recorder_.Delays().size();
        // Thread count before Start, which the stop must bring the process back to.
        const size_t threads = ThreadsOfThisProcess();
        ASSERT_EQ(Start(), 0);
        ASSERT_TRUE(recorder_.WaitFor([&](const std::vector<Event>& e) { return CountDelays(e) > before; }));
        if (restarting) {
            // A 60 s interval keeps the restart thread waiting when the stop comes.
            SetDelayServiceRestartIntervalForTesting(60000);
            machine_.Stop();
            const size_t givenUp = Occurrences(LogSoFar(), "and try to reconnect.");
            machine_.Start();  // a new port: a reconnect could never succeed
            // The worker has given up on its exchange and left the reconnect to the restart thread.
            ASSERT_TRUE(testbed::Eventually(
                [&] { return Occurrences(LogSoFar(), "and try to reconnect.") > givenUp; }, 10s));
        } else {
            // The machine stops answering. Waiting for a probe after that leaves the worker inside
            // an exchange whose reply never comes.
            machine_.SetAnswering(false);
            const uint64_t probes = machine_.ProbesReceived();
            ASSERT_TRUE(recorder_.WaitFor(
                [&](const std::vector<Event>&) { return machine_.ProbesReceived() > probes; }, 5s));
        }
        StopDelayTestService();

        // Nothing of the service runs after the stop: its threads are gone, none of them left
        // behind to raise an event or send a datagram later.
        EXPECT_EQ(ThreadsOfThisProcess(), threads);
        // Restores the short interval for the next pass and for TearDown.
        SetDelayServiceRestartIntervalForTesting(200);
    }
}

// The host listens on the address that leads to the machine, not on every address of the
// computer.
TEST_F(DelayServiceTest, TheHostIsBoundToTheAddressThatLeadsToTheMachine) {
    EnetClient client;
    ASSERT_EQ(EnetClientConnect(&client, machine_.Port(), "127.0.0.1"), 0);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ASSERT_EQ(getsockname(client.host->socket, reinterpret_cast<sockaddr*>(&bound), &size), 0);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_NE(bound.sin_port, 0);
    EnetClientClose(&client);
}

TEST(DelayServiceStart, AnAddressThatDoesNotResolveFailsTheStart) {
    // Both an empty address and an IPv6 literal fail with -1.
    EXPECT_EQ(StartDelayTestService(1, "", Recorder::OnEvent, nullptr), -1);
    EXPECT_EQ(StartDelayTestService(1, "::1", Recorder::OnEvent, nullptr), -1);
    // Stop is called even though neither start succeeded.
    StopDelayTestService();
}

TEST(MsgPushReply, ParsesWithinTheBytesReceived) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        int value1;
        std::string text;
    };
    std::vector<uint8_t> wrongKind = MachineDelayService::ResultReply(2, 5);
    wrongKind[10] = 0;
    wrongKind[11] = 4;  // 0x0400: the kind is little-endian
    std::vector<uint8_t> headerCutShort = MachineDelayService::ResultReply(1, 1);
    // Dropping the last byte leaves a result reply one byte short of complete, which must parse as
    // kMsgPushBadReply.
    headerCutShort.pop_back();
    // Codes above 4 parse as 0 while negative codes are kept as they are. A text declared shorter
    // than its packet yields only the declared bytes. A text declared past the packet, or with a
    // negative length, is bad text.
    const Case cases[] = {
        {"nothing new", MachineDelayService::ResultReply(0, 1), 0, 1, ""},
        {"low balance", MachineDelayService::ResultReply(2, 5, 6, 7), 2, 5, ""},
        {"code above 4", MachineDelayService::ResultReply(5, 1), 0, 1, ""},
        {"negative code", MachineDelayService::ResultReply(-7, 1), -7, 1, ""},
        {"big-endian kind", wrongKind, 0, 0, ""},
        {"text", MachineDelayService::TextReply("hi"), kMsgPushText, 0, "hi"},
        {"text shorter than the packet", MachineDelayService::TextReply("hello", 2), kMsgPushText, 0, "he"},
        {"text past the packet", MachineDelayService::TextReply("hi", 3), kMsgPushBadText, 0, ""},
        {"negative text length", MachineDelayService::TextReply("hi", -2), kMsgPushBadText, 0, ""},
        {"header cut short", headerCutShort, kMsgPushBadReply, 0, ""},
        {"empty", {}, kMsgPushBadReply, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so a read past the end is caught under the sanitizers.
        std::vector<uint8_t> bytes = c.bytes;
        MsgPushReply reply;
        EXPECT_EQ(
            ParseMsgPushReply(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()), &reply),
            c.result);
        // value1 is checked in failing cases too, so the parser must leave it 0 whenever it
        // rejects a reply.
        EXPECT_EQ(reply.value1, c.value1);
        // When text is null the string is built with length 0, so the bytes pointer passed is
        // never read.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.text ? reply.text : bytes.data()),
                              reply.text ? reply.textLength : 0),
                  c.text);
    }
}

}  // namespace
