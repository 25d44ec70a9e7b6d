// The ping tests: UDP against the test bed's ping server, ICMP against a scripted socket and,
// where this process may, against 127.0.0.1.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Backend.h"
#include "platform/Clock.h"
#include "probekit.h"
#include "testbed/PingServer.h"

namespace {

// Counts this process's threads as the entries of /proc/self/task that do not start with a dot.
int ThreadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

struct UdpResult {
    // The outputs start at -1 so a test can tell which ones the ping wrote.
    int result = 0, lossA = -1, lossB = -1, error = -1;
};

// mode is passed through unchanged; the server records the last one it saw.
UdpResult Ping(const testbed::PingServer& server, int timeoutMs, char mode = 0) {
    UdpResult r;
    r.result = TestUDPPing(timeoutMs, "127.0.0.1", server.Port(), &r.lossA, &r.lossB, &r.error, mode);
    return r;
}

class UdpPing : public ::testing::Test {
  protected:
    void SetUp() override { server_.Start(); }
    testbed::PingServer server_;
};

}  // namespace

// Ten groups of five packets; group 3 loses packets 0, 2 and 4.
TEST_F(UdpPing, LossesOfPacketsAndGroupsAreCounted) {
    testbed::PingServer::Script script;
    script.groups = 10;
    script.packetsPerGroup = 5;
    script.intervalMs = 7;
    script.packetSize = 100;
    script.drops = {{3, 0}, {3, 2}, {3, 4}};
    server_.SetScript(script);
    const UdpResult r = Ping(server_, 4000, 'm');
    EXPECT_EQ(r.result, 0);
    // 3 of 50 packets lost is 6 percent.
    EXPECT_EQ(r.lossA, 6) << "47 of 50 packets";
    // One incomplete group out of 10 is 10 percent.
    EXPECT_EQ(r.lossB, 10) << "9 of 10 groups complete";
    EXPECT_EQ(server_.LastMode(), 'm');
    int total = 0, groups = 0, fourth = 0, first = 0;
    // Reports the shape of the last exchange: 50 packets, 10 groups, then the script's packet size
    // and interval as fourth and first.
    GetUDPPingDesc(&total, &groups, &fourth, &first);
    EXPECT_EQ(total, 50);
    EXPECT_EQ(groups, 10);
    EXPECT_EQ(fourth, 100);
    EXPECT_EQ(first, 7);
}

TEST_F(UdpPing, AnotherSendersPacketsAreIgnored) {
    testbed::PingServer::Script script;
    script.drops = {{3, 0}, {3, 2}, {3, 4}};
    // Same losses as with one sender: the forged and extra packets from the second sender are not
    // counted.
    script.secondSender = true;  // a forged answer first, and every packet the server drops
    server_.SetScript(script);
    const UdpResult r = Ping(server_, 4000);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.lossA, 6);
    EXPECT_EQ(r.lossB, 10);
}

TEST_F(UdpPing, CompleteAndDuplicatedExchanges) {
    struct Case {
        const char* what;
        std::set<std::pair<int, int>> duplicates;
    };
    // Duplicated packets do not count: a complete exchange and one with two duplicates both report
    // no loss.
    for (const Case& c : {Case{"complete", {}}, Case{"duplicates", {{0, 1}, {5, 3}}}}) {
        testbed::PingServer::Script script;
        script.duplicates = c.duplicates;
        server_.SetScript(script);
        const UdpResult r = Ping(server_, 2000);
        EXPECT_EQ(r.result, 0) << c.what;
        EXPECT_EQ(r.lossA, 0) << c.what;
        EXPECT_EQ(r.lossB, 0) << c.what;
    }
}

TEST_F(UdpPing, NoAnswerStopsEverythingAndTheNextCallWorks) {
    const int threadsBefore = ThreadCount();
    testbed::PingServer::Script silent;
    silent.answer = false;
    server_.SetScript(silent);
    // No answer to the opening within 300 ms gives -4.
    const UdpResult r = Ping(server_, 300);
    EXPECT_EQ(r.result, -4);
    EXPECT_EQ(ThreadCount(), threadsBefore) << "no thread of the test is left";
    // More than one probe shows that the opening was sent again while unanswered.
    EXPECT_GT(server_.ProbesReceived(), 1u) << "the opening was repeated while unanswered";

    // A default script answers again; the failed call must not have spoiled the next one.
    server_.SetScript(testbed::PingServer::Script());
    const UdpResult next = Ping(server_, 2000);
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.lossA, 0);
}

TEST_F(UdpPing, AServerFallingSilentEndsTheExchangeOrTimesItOut) {
    testbed::PingServer::Script script;
    script.groupsSent = 4;  // then nothing more
    server_.SetScript(script);
    // The receiver gives up after 2 s without traffic: a longer wait sees the partial result.
    UdpResult r = Ping(server_, 3000);
    // One opening: the exchange went on after the server fell silent rather than starting again.
    EXPECT_EQ(server_.Openings(), 1u);
    EXPECT_EQ(r.result, 0);
    // Both packet and group loss are 60 percent once the server stops after four groups.
    EXPECT_EQ(r.lossA, 60);
    EXPECT_EQ(r.lossB, 60);
    const int threadsBefore = ThreadCount();
    // At 500 ms the exchange times out before the receiver's 2 s idle limit ends it, so the result
    // is -5.
    r = Ping(server_, 500);
    EXPECT_EQ(r.result, -5);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// The time-out counts twice: once for the answer to the opening, then once from that answer
// for the exchange itself. An answer wakes the caller at once, so a transfer that takes longer
// than the time-out after an early answer is -5, however much of the first period was left.
TEST_F(UdpPing, TheExchangesTimeOutRunsFromTheAnswer) {
    struct Case {
        const char* what;
        int answerDelayMs;
        bool answer;
        int groups, intervalMs;  // the transfer lasts about groups * intervalMs after the answer
        int expected;
    };
    // Second row: the answer at 500 ms plus 600 ms of transfer ends near 1.1 s, inside the
    // time-out counted from the answer; third row: 1.3 s of transfer runs past it; fourth row: an
    // answer at 1.5 s is past the first period.
    const Case cases[] = {
        {"answered at once, transfer within the time-out", 0, true, 5, 100, 0},
        {"answered late in the first period, transfer within the second", 500, true, 6, 100, 0},
        {"answered at once, transfer 1.3 s with a 1 s time-out", 0, true, 13, 100, -5},
        {"answered after the time-out", 1500, true, 5, 10, -4},
        {"never answered", 0, false, 5, 10, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testbed::PingServer::Script script;
        script.answer = c.answer;
        script.answerDelayMs = c.answerDelayMs;
        script.groups = static_cast<uint16_t>(c.groups);
        script.packetsPerGroup = 2;
        script.intervalMs = static_cast<uint16_t>(c.intervalMs);
        server_.SetScript(script);
        const UdpResult r = Ping(server_, 1000);
        EXPECT_EQ(r.result, c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(r.lossA, 0);
        }
    }
}

// An exchange that never ends gives up one time-out after the answer, not after two.
TEST_F(UdpPing, AnEndlessExchangeGivesUpOneTimeOutAfterTheAnswer) {
    testbed::PingServer::Script script;
    script.groups = 100;
    // 100 groups 100 ms apart last about 10 s, far past the 1 s time-out.
    script.intervalMs = 100;  // 10 s of transfer
    server_.SetScript(script);
    const uint64_t start = platform::MonotonicMs();
    const UdpResult r = Ping(server_, 1000);
    const uint64_t elapsed = platform::MonotonicMs() - start;
    EXPECT_EQ(r.result, -5);
    EXPECT_GE(elapsed, 1000u);
    // The lower bound shows the whole second period was waited; the upper bound leaves room for
    // scheduling but not for a second full time-out.
    EXPECT_LT(elapsed, 1700u) << "the answer came at once: the second period ends near 1 s, not 2 s";
}

TEST(UdpPingInput, BadAddressesArePrefusedWithoutTraffic) {
    for (const char* address : {"", "localhost", "127.0.0", "1.2.3.4.5", "::1", "256.0.0.1"}) {
        int a = -1, b = -1, error = 0;
        // Each address is refused with -1 and EINVAL before any packet is sent.
        EXPECT_EQ(TestUDPPing(100, address, 9, &a, &b, &error, 0), -1) << address;
        EXPECT_EQ(error, EINVAL) << address;
    }
    int error = 0;
    // A null address and port 0 are refused as well; the loss pointers may then be null.
    EXPECT_EQ(TestUDPPing(100, nullptr, 9, nullptr, nullptr, &error, 0), -1);
    EXPECT_EQ(TestUDPPing(100, "127.0.0.1", 0, nullptr, nullptr, &error, 0), -1);
}

namespace {

// ICMP over a scripted socket: each request is answered by what the script says, after a
// delay on the fake clock.
struct Answer {
    // What the fake network does with one request: echo it, stay silent, echo with another
    // sequence, answer from another address, or send an error that quotes it.
    enum Kind { kEcho, kSilence, kStrayEcho, kOtherHost, kUnreachable } kind;
    int delayMs;
};
// One Answer is taken from the front for each request sent.
std::deque<Answer> script;
std::deque<std::pair<std::vector<uint8_t>, uint32_t>> inbox;  // message, sender
std::vector<std::vector<uint8_t>> sent;
// The fake clock starts at 5000 ms and moves only by answer delays and empty waits.
uint64_t fakeNow = 5000;
uint32_t target = 0;
// Opened minus closed sockets; TearDown expects 0.
int sockets = 0;

// A reply is the request with only its first byte, the type, replaced.
std::vector<uint8_t> ReplyTo(const std::vector<uint8_t>& request, uint8_t type) {
    std::vector<uint8_t> reply = request;
    reply[0] = type;
    return reply;
}

probekit::SocketBackend FakeIcmp(probekit::SocketBackend system) {
    system.openIcmp = [](probekit::Handle* socket) {
        ++sockets;
        *socket = &script;
        return 0;
    };
    system.closeIcmp = [](probekit::Handle) { --sockets; };
    system.sendIcmp = [](probekit::Handle, uint32_t address, const uint8_t* message, size_t size) {
        std::vector<uint8_t> request(message, message + size);
        sent.push_back(request);
        const Answer answer = script.front();
        script.pop_front();
        // The clock moves at the send, so a later wait finds the answer already there and measures
        // exactly its delay.
        fakeNow += static_cast<uint64_t>(answer.delayMs);  // when its answer arrives
        switch (answer.kind) {
            case Answer::kEcho:
                inbox.push_back({ReplyTo(request, 0), address});
                break;
            case Answer::kStrayEcho: {
                std::vector<uint8_t> stray = ReplyTo(request, 0);
                stray[6] ^= 0x55;  // another sequence: an earlier request's late reply
                inbox.push_back({stray, address});
                break;
            }
            case Answer::kOtherHost:
                // Same reply, but the sender address no longer matches the target.
                inbox.push_back({ReplyTo(request, 0), address ^ 0x01000000});
                break;
            case Answer::kUnreachable: {
                std::vector<uint8_t> error = {3, 3, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 44};
                error.resize(28, 0);
                // The request is quoted after a 28-byte prefix, so the message refers to our
                // request without being an echo reply.
                error.insert(error.end(), request.begin(), request.end());
                inbox.push_back({error, address});
                break;
            }
            case Answer::kSilence:
                break;
        }
        return static_cast<int>(size);
    };
    // A waiting message returns 1 at once; otherwise the whole time-out passes on the fake clock
    // before 0 is returned.
    system.waitIcmp = [](probekit::Handle, int timeoutMs) {
        if (!inbox.empty()) return 1;
        fakeNow += static_cast<uint64_t>(timeoutMs);
        return 0;
    };
    // An empty inbox gives -EAGAIN; a message longer than capacity is cut to fit.
    system.receiveIcmp = [](probekit::Handle, uint8_t* buffer, size_t capacity, uint32_t* from) {
        if (inbox.empty()) return -EAGAIN;
        auto [message, sender] = inbox.front();
        inbox.pop_front();
        const size_t size = std::min(capacity, message.size());
        std::memcpy(buffer, message.data(), size);
        *from = sender;
        return static_cast<int>(size);
    };
    return system;
}

class IcmpPing : public ::testing::Test {
  protected:
    // The globals outlive each test, so they are reset before one starts.
    void SetUp() override {
        script.clear();
        inbox.clear();
        sent.clear();
        sockets = 0;
        inet_pton(AF_INET, "10.1.2.3", &target);
        backend_ = probekit::SystemBackend();
        // Only the ICMP socket callbacks are replaced on top of the system backend.
        backend_.sockets = FakeIcmp(backend_.sockets);
        probekit::SetBackendForTesting(&backend_);
        platform::SetClockForTesting([] { return fakeNow; });
    }
    void TearDown() override {
        platform::SetClockForTesting({});
        probekit::SetBackendForTesting(nullptr);
        EXPECT_EQ(sockets, 0) << "the socket is closed on every path";
    }

    struct Result {
        int result, average, worst, error;
    };
    static Result Run(int count, int timeoutMs = 100) {
        Result r{0, -1, 0, -1};
        r.result = TestICMPPing(24, count, 0, timeoutMs, "10.1.2.3", 0, &r.average, &r.worst, &r.error);
        return r;
    }

    probekit::Backend backend_;
};

}  // namespace

TEST_F(IcmpPing, ATimedOutRequestCountsTheWholeTimeOut) {
    script = {{Answer::kEcho, 10}, {Answer::kEcho, 20}, {Answer::kSilence, 0}, {Answer::kEcho, 30}};
    const Result r = Run(4);
    EXPECT_EQ(r.result, 0);
    // The silent request counts its full 100 ms time-out in the average: (10 + 20 + 100 + 30) / 4
    // = 40.
    EXPECT_EQ(r.average, (10 + 20 + 100 + 30) / 4);
    // The time-out is kept out of the worst, which is the slowest real reply.
    EXPECT_EQ(r.worst, 30);
    ASSERT_EQ(sent.size(), 4u);
    // The requests as sent: echo, identifier 00 01, one sequence after the other, our pid.
    const std::vector<uint8_t>& first = sent[0];
    // An 8-byte ICMP header and 8 bytes that include the process id come before the 24-byte
    // payload.
    ASSERT_EQ(first.size(), 16u + 24u);
    EXPECT_EQ(first[0], 8);
    EXPECT_EQ(first[4], 0x00);
    EXPECT_EQ(first[5], 0x01);
    // Sequence numbers are read little-endian from bytes 6 and 7; each request's is one more than
    // the one before.
    EXPECT_EQ(static_cast<uint16_t>(sent[1][6] | sent[1][7] << 8),
              static_cast<uint16_t>((first[6] | first[7] << 8) + 1));
    EXPECT_EQ(static_cast<uint32_t>(first[12] | first[13] << 8 | first[14] << 16 | first[15] << 24),
              static_cast<uint32_t>(getpid()));
    // Ones' complement sum of all 16-bit words, carries folded back in.
    uint32_t sum = 0;  // a message with its checksum in place sums to 0xFFFF
    for (size_t i = 0; i < first.size(); i += 2) sum += static_cast<uint32_t>(first[i] | first[i + 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
}

TEST_F(IcmpPing, RepliesThatAreNotOursWaitOutTheTimeOut) {
    struct Case {
        Answer::Kind kind;
        int result;
    };
    for (const Case c :
         {Case{Answer::kStrayEcho, 1}, Case{Answer::kOtherHost, 1}, Case{Answer::kUnreachable, 2}}) {
        // A measured first echo of 5 ms, then a second request whose only reply is not its own.
        script = {{Answer::kEcho, 5}, {c.kind, 3}};
        inbox.clear();
        const Result r = Run(2);
        // A reply that is not ours gives 1; the error that quotes the request gives 2.
        EXPECT_EQ(r.result, c.result) << c.kind;
        EXPECT_EQ(r.worst, 5) << c.kind << ": only the real reply was measured";
        EXPECT_EQ(r.average, -1) << c.kind << ": no average after a failed last request";
    }
}

TEST_F(IcmpPing, BadArgumentsSendNothing) {
    // A count of 0 or below is refused with EINVAL.
    for (int count : {0, -3}) {
        const Result r = Run(count);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.error, EINVAL);
    }
    int average = -1, worst = 0, error = 0;
    // A short address, a negative size and a null address are all refused too, and average is
    // never written.
    EXPECT_EQ(TestICMPPing(24, 1, 0, 100, "10.1.2", 0, &average, &worst, &error), -1);
    EXPECT_EQ(TestICMPPing(-1, 1, 0, 100, "10.1.2.3", 0, &average, &worst, &error), -1);
    EXPECT_EQ(TestICMPPing(24, 1, 0, 100, nullptr, 0, &average, &worst, &error), -1);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(average, -1);
}

TEST_F(IcmpPing, ASocketFailureClosesTheSocket) {
    // A failing wait gives -3 with the socket's error.
    backend_.sockets.waitIcmp = [](probekit::Handle, int) { return -EBADF; };
    script = {{Answer::kEcho, 1}};
    const Result r = Run(1);
    EXPECT_EQ(r.result, -3);
    EXPECT_EQ(r.error, EBADF);
    // A fresh FakeIcmp's wait puts the working wait back; a failing receive then gives -4.
    backend_.sockets.waitIcmp = FakeIcmp(probekit::SystemBackend().sockets).waitIcmp;
    backend_.sockets.receiveIcmp = [](probekit::Handle, uint8_t*, size_t, uint32_t*) { return -ENOBUFS; };
    script = {{Answer::kEcho, 1}};
    EXPECT_EQ(Run(1).result, -4);
}

TEST(IcmpLoopback, EchoesFrom127001AreMeasured) {
    int average = -1, worst = 0, error = 0;
    const int result = TestICMPPing(32, 3, 10, 1000, "127.0.0.1", 0, &average, &worst, &error);
    // Only a refused ICMP socket skips the test; any other failure counts.
    if (result == -1 && (error == EPERM || error == EACCES))
        GTEST_SKIP() << "this user may open no ICMP socket of either kind";
    EXPECT_EQ(result, 0) << "error " << error;
    EXPECT_GE(average, 0);
    // The average falls within the 1000 ms time-out.
    EXPECT_LE(average, 1000);
}
