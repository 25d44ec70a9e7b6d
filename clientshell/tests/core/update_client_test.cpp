// The version check against the test bed's update server: the bytes on the wire, what each
// kind of reply leaves in the record, the limits, the quit cutting a check short, and what the
// version entry makes of the answer.
#include <gtest/gtest.h>
#include <dirent.h>

#include <QCoreApplication>
#include <chrono>
#include <future>

#include "CoreTestSupport.h"
#include "core/UpdateClient.h"
#include "core/VersionCheck.h"
#include "testbed/UpdateServer.h"

namespace {

using namespace std::chrono_literals;
using Behaviour = testbed::UpdateServer::Behaviour;

// Every query must put exactly these request bytes on the wire and then exactly the goodbye bytes;
// the tests compare each connection's whole content with the two joined.
const std::string kRequest("\x03\x00\x00\x00\x02\x0A\x02\x01\x00", 9);
const std::string kGoodbye("\x03\x00\x00\x00\x02\x0A\x02\x00\x00", 9);

// Counts the entries of /proc/self/fd, which include the dot entries and the descriptor opendir
// holds, so only the difference between two calls means anything; returns 0 when the folder cannot
// be opened.
int openDescriptors() {
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder)) ++count;
        closedir(folder);
    }
    return count;
}

// Limits gets 5000 first and replyMs second; the bad-reply cases pass 300 so the silent server
// fails fast, and the quit test 600000 so only the cancel can end its wait.
UpdateClient clientOf(const testbed::UpdateServer& server, int replyMs = 10000) {
    return UpdateClient("127.0.0.1", server.Port(), UpdateClient::Limits{5000, replyMs});
}

TEST(VersionCompareTest, VersionsCompareAsDottedNumbers) {
    const struct {
        const char* offered;
        bool newer;
    } cases[] = {
        {"6.2.4.0", true},  {"6.2.10.0", true}, {"6.2.3.1", true}, {"7", true},
        {"6.2.3.0", false}, {"6.2.3", false},   {"6.2.2.9", false}, {"", false},
        {"6.2.x.0", false}, {"6..3.0", false},  {"6.2.3.0.", false}, {" 6.2.4.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isNewerVersion("6.2.3.0", c.offered), c.newer) << c.offered;
    // A current version with a two-digit part, 10 against 9, must not be taken for older.
    EXPECT_FALSE(isNewerVersion("6.2.10.0", "6.2.9.0"));
}

TEST(VersionCompareTest, TheEntrySaysThereIsAnUpdateOnlyForANewerClient) {
    _DATA_ record;
    record.version = "6.2.10.0";
    EXPECT_EQ(versionEntryText("6.2.3.0", record), QStringLiteral("有更新"));
    record.version = "6.2.3.0";
    EXPECT_EQ(versionEntryText("6.2.3.0", record), QStringLiteral("6.2.3.0"));
    // An empty offered version falls back to showing the current version.
    record.version.clear();
    EXPECT_EQ(versionEntryText("6.2.3.0", record), QStringLiteral("6.2.3.0"));
}

TEST(UpdateClientTest, AnAnswerFillsTheRecordBetweenTheRequestAndTheGoodbye) {
    testbed::UpdateServer server;
    server.SetAnswer("6.2.4.0", "修复已知问题\n提升连接速度", 7);
    UpdateClient client = clientOf(server);
    _DATA_ record;
    ASSERT_TRUE(client.queryVersion(record));
    EXPECT_EQ(record.version, "6.2.4.0");
    EXPECT_EQ(record.description, "修复已知问题\n提升连接速度");
    EXPECT_EQ(record.flag, 7);
    ASSERT_TRUE(server.WaitForConnections(1, 10s));
    // The one connection carries the request, then the goodbye, and nothing more.
    EXPECT_EQ(server.Connections()[0], kRequest + kGoodbye);
}

// Every reply that is not a whole answer fails the query and leaves the record as it was, but
// an empty body, which is a whole answer with nothing in it. Every query ends with the goodbye
// and closes its socket.
TEST(UpdateClientTest, BadRepliesFailAndLeaveTheRecordAlone) {
    // answered is what queryVersion must return; the zero-byte case returns true yet still leaves
    // version as kept.
    const struct {
        Behaviour behaviour;
        bool answered;
        const char* name;
    } cases[] = {
        {Behaviour::AnnounceZero, true, "zero-byte body"},
        {Behaviour::AnnounceTooMany, false, "body over the cap"},
        {Behaviour::LengthsPastBody, false, "lengths past the body"},
        {Behaviour::CloseMidBody, false, "closed mid-body"},
        {Behaviour::WrongTag, false, "another tag"},
        {Behaviour::Silent, false, "silence past the limit"},
    };
    testbed::UpdateServer server;
    server.SetAnswer("6.2.4.0", "notes");
    // Taken before the loop, so the check after it catches a socket left open by any case.
    const int descriptors = openDescriptors();
    size_t connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetBehaviour(c.behaviour);
        UpdateClient client = clientOf(server, 300);
        _DATA_ record;
        record.version = "kept";
        EXPECT_EQ(client.queryVersion(record), c.answered);
        EXPECT_EQ(record.version, "kept");
        EXPECT_TRUE(record.description.empty());
        // Connections are counted over all cases, so each case must add exactly one.
        ASSERT_TRUE(server.WaitForConnections(++connections, 10s));
        EXPECT_EQ(server.Connections().back(), kRequest + kGoodbye);
    }
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(UpdateClientTest, AnUnreachableServerFailsWithoutKeepingASocket) {
    int port = 0;
    {
        testbed::UpdateServer gone;
        port = gone.Port();
    }
    const int descriptors = openDescriptors();
    _DATA_ record;
    // The server that owned this port has already been destroyed, so the query finds no listener
    // there.
    UpdateClient refused("127.0.0.1", static_cast<uint16_t>(port), UpdateClient::Limits{});
    EXPECT_FALSE(refused.queryVersion(record));
    // An empty host must fail as well, and neither failure may leave a descriptor open.
    UpdateClient nameless("", 30234, UpdateClient::Limits{});
    EXPECT_FALSE(nameless.queryVersion(record));
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(UpdateClientTest, TheQuitCutsAWaitingCheckShort) {
    testbed::UpdateServer server;
    server.SetBehaviour(Behaviour::Silent);
    UpdateClient client = clientOf(server, 600000);
    platform::PipeCancel quit;
    auto query = std::async(std::launch::async, [&] {
        _DATA_ record;
        return client.queryVersion(record, &quit);
    });
    // Still running after 300 ms shows the query is blocked on the silent server rather than
    // failed early.
    EXPECT_EQ(query.wait_for(300ms), std::future_status::timeout) << "it waits for the silent server";
    quit.Cancel();
    // The cancel must end the wait long before the 600000 ms reply limit.
    ASSERT_EQ(query.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(query.get());
}

TEST(VersionCheckTest, TheAnswerReachesTheGuiThreadWithItsRecord) {
    testbed::UpdateServer server;
    server.SetAnswer("6.2.10.0", "新版本");
    VersionCheck check(clientOf(server));
    bool received = false;
    QObject::connect(&check, &VersionCheck::SigRecvVersionInfo, [&] { received = true; });
    check.startVersionCheck();
    // The signal reaches this thread through the event loop, so events are served until it
    // arrives.
    ASSERT_TRUE(ServeEventsUntil([&] { return received; }));
    EXPECT_EQ(check.record().version, "6.2.10.0");
    EXPECT_EQ(versionEntryText("6.2.3.0", check.record()), QStringLiteral("有更新"));
}

}  // namespace
