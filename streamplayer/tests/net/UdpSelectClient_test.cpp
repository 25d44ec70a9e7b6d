/*
 * Tests the select-based UDP client. NewUdpClient takes a remote port and address, an optional
 * payload and an event callback, and the kind's start begins its work. Received datagrams, idle
 * ticks and failures reach OnEvent, which records them in a Received. The cases cover repeated
 * sending of the payload, ignoring datagrams from any sender other than the remote port, close
 * stopping every event and send, kind lookup, and rejected arguments.
 */
#include "net/UdpSelectClient.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetTestPeers.h"

namespace {

using nettest::Bytes;
using nettest::UdpPeer;

// Counts each kind of event. Total lets a test see whether anything arrived after close.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> datagrams;
    int idle = 0;
    int failures = 0;

    int Total() {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(datagrams.size()) + idle + failures;
    }
};

// The callback takes ownership of data for every kind of event and frees it after copying.
void OnEvent(void* context, int kind, int length, uint8_t* data) {
    auto* r = static_cast<Received*>(context);
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        if (kind == kUdpDatagram) {
            r->datagrams.emplace_back(data, data + length);
        } else if (kind == kUdpIdle) {
            ++r->idle;
        } else {
            ++r->failures;
        }
    }
    std::free(data);
    r->changed.notify_all();
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(UdpSelectClientTest, WithoutPayloadNothingIsSentAndIdleIsReported) {
    UdpPeer remote;
    Received r;
    UdpClient* client = NewUdpClient(remote.Port(), "127.0.0.1", 0, nullptr, OnEvent, &r);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(kUdpSelectClientKind.start(client), 0);
    EXPECT_TRUE(nettest::WaitFor(r.mutex, r.changed, [&] { return r.idle >= 3; }));
    // Idle is reported at least three times, yet without a payload nothing reaches the remote side
    // in 1.5 ping intervals.
    EXPECT_TRUE(remote.Receive(3 * kUdpPingIntervalMs / 2).empty());
    FreeUdpClient(client);
}

TEST(UdpSelectClientTest, AudioRegistrationIsRepeated) {
    struct Case {
        const char* token;
        Bytes expected;
    } cases[] = {
        {"0123456789abcdef", Text("PING0123456789")},
        {"abcdef", Bytes{'P', 'I', 'N', 'G', 'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        uint8_t payload[kAudioRegistrationSize];
        BuildAudioRegistration(c.token, payload);
        EXPECT_EQ(Bytes(payload, payload + kAudioRegistrationSize), c.expected);

        UdpPeer remote;
        Received r;
        UdpClient* client =
            NewUdpClient(remote.Port(), "127.0.0.1", kAudioRegistrationSize, payload, OnEvent, &r);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(kUdpSelectClientKind.start(client), 0);
        EXPECT_EQ(remote.Receive(), c.expected);
        // A second identical datagram shows the payload is sent again.
        EXPECT_EQ(remote.Receive(), c.expected);
        FreeUdpClient(client);
    }
}

TEST(UdpSelectClientTest, OnlyTheRemoteMachinesDatagramsAreRead) {
    UdpPeer remote, stranger;
    Received r;
    UdpClient* client = NewUdpClient(remote.Port(), "127.0.0.1", 0, nullptr, OnEvent, &r);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(kUdpSelectClientKind.start(client), 0);
    ASSERT_EQ(kUdpSelectClientKind.send(client, 5, reinterpret_cast<const uint8_t*>("hello")), 5);
    ASSERT_EQ(remote.Receive(), Text("hello"));  // the remote machine learns the client's port

    // The stranger targets the client's own port, yet its datagram must not show up.
    stranger.SendTo(remote.SenderPort(), Text("intruder"));
    remote.Reply(Text("first"));
    remote.Reply(Bytes(kUdpDatagramSize + 500, 7));  // too long: a failed receive, not a cut slice
    remote.Reply(Bytes(kUdpDatagramSize, 8));
    remote.Reply(Text("last"));
    // After three datagrams have arrived, the 100 ms sleep leaves time for anything unexpected to
    // arrive before the check.
    ASSERT_TRUE(nettest::WaitFor(r.mutex, r.changed, [&] { return r.datagrams.size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kUdpSelectClientKind.close(client);
    delete client;
    EXPECT_EQ(r.datagrams, (std::vector<Bytes>{Text("first"), Bytes(kUdpDatagramSize, 8), Text("last")}));
}

TEST(UdpSelectClientTest, CloseJoinsTheThreadsAndMayBeRepeated) {
    UdpPeer remote;
    Received r;
    uint8_t payload[kAudioRegistrationSize];
    BuildAudioRegistration("token", payload);
    UdpClient* client =
        NewUdpClient(remote.Port(), "127.0.0.1", kAudioRegistrationSize, payload, OnEvent, &r);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(kUdpSelectClientKind.start(client), 0);
    ASSERT_TRUE(nettest::WaitFor(r.mutex, r.changed, [&] { return r.idle >= 1; }));
    kUdpSelectClientKind.close(client);
    // This count is taken after close, and the pings already queued at the remote side are
    // drained.
    const int events = r.Total();
    remote.Drain();
    EXPECT_TRUE(remote.Receive(3 * kUdpPingIntervalMs / 2).empty());  // the ping thread is gone
    EXPECT_EQ(r.Total(), events);                                     // and so is the receive thread
    // A second close is allowed, and send afterwards returns -1.
    kUdpSelectClientKind.close(client);
    EXPECT_EQ(kUdpSelectClientKind.send(client, 1, payload), -1);
    FreeUdpClient(client);
}

TEST(UdpSelectClientTest, KindsAndUnusableAddresses) {
    EXPECT_EQ(FindUdpClientKind("select"), &kUdpSelectClientKind);
    EXPECT_EQ(FindUdpClientKind("blocked"), nullptr);
    Received r;
    // An unparsable address, port 0 or a null callback each make NewUdpClient return null.
    EXPECT_EQ(NewUdpClient(5000, "not-an-address", 0, nullptr, OnEvent, &r), nullptr);
    EXPECT_EQ(NewUdpClient(0, "127.0.0.1", 0, nullptr, OnEvent, &r), nullptr);
    EXPECT_EQ(NewUdpClient(5000, "127.0.0.1", 0, nullptr, nullptr, &r), nullptr);
}

}  // namespace
