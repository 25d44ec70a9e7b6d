/*
 * Tests named pipes built from Windows-style names such as "\\.\Pipe\X". Each name maps to a file
 * in a private folder. That folder is XDG_RUNTIME_DIR/ovpipe, or a fresh folder under TMPDIR, or
 * one handed in through UsePipeFolder, and it is refused once others can enter it.
 * PipeServer::Create, Accept and OpenPipe yield PipeConnections that carry whole messages. Reads,
 * writes and waits end on a timeout or a PipeCancel, and a peer of another uid is refused. The
 * folder choice and the peer-uid hook are process-wide, so each test gets its own runtime folder,
 * and TearDown resets both before restoring the environment.
 */
#include "platform/NamedPipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

using platform::OpenPipe;
using platform::PipeCancel;
using platform::PipeConnection;
using platform::PipeResult;
using platform::PipeServer;

namespace {

// PipePath keeps the part after the prefix as the file name, and the prefix matches in any case.
constexpr char kName[] = "\\\\.\\Pipe\\OV_TEST_0A1B2C3D";

std::vector<uint8_t> Bytes(size_t size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

// Whether thread `tid` of this process sleeps in a system call a pipe waits in: poll, or the
// pause between two attempts to open.
bool SleepsInAWait(pid_t tid) {
    // While a thread is blocked in a system call, this procfs entry starts with the call's number.
    // Otherwise the extraction fails and the function returns false.
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;  // a running thread reads "running"
    if (!(file >> number)) return false;
    for (const long wait : {
#ifdef SYS_poll
             static_cast<long>(SYS_poll),
#endif
             static_cast<long>(SYS_ppoll), static_cast<long>(SYS_nanosleep), static_cast<long>(SYS_clock_nanosleep)}) {
        if (number == wait) return true;
    }
    return false;
}

// Runs `wait` on a thread of its own and returns once that thread sleeps in it, so that what
// the test does next meets a wait under way rather than one about to begin.
template <typename Wait>
auto Waiting(Wait wait) {
    // Written by the worker and read here, hence atomic. It stays 0 until the worker has started.
    std::atomic<pid_t> tid{0};
    auto result = std::async(std::launch::async, [&tid, wait]() mutable {
        tid = gettid();
        return wait();
    });
    // The 10-second bound turns a wait that never starts into a failure instead of a hang. The
    // returned std::async future blocks in its destructor until the worker ends.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool asleep = false;
    while (!asleep && std::chrono::steady_clock::now() < end) {
        asleep = tid != 0 && SleepsInAWait(tid);
        if (!asleep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(asleep) << "the wait never began";
    return result;
}

// Every test gets a runtime folder of its own, as a login session would give it.
class NamedPipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovpipe-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        runtime_ = pattern;
        // The previous value is saved so TearDown can restore it, or unset the variable if there
        // was none.
        const char* previous = std::getenv("XDG_RUNTIME_DIR");
        if (previous) previous_ = previous;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        // Returning to the real uid check and the default folder keeps one test's settings out of
        // the next.
        platform::SetPipePeerUidForTesting(std::nullopt);
        platform::UsePipeFolder("");
        if (previous_) {
            setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        std::filesystem::remove_all(runtime_);
    }

    // A server and its accepted client.
    void Connect(std::unique_ptr<PipeConnection>& server, std::unique_ptr<PipeConnection>& client) {
        // The server is kept in the fixture so it outlives this helper. OpenPipe runs first on
        // this same thread, so it must succeed on its own once the name exists; Accept then takes
        // the already waiting client.
        listener_ = PipeServer::Create(kName);
        ASSERT_NE(listener_, nullptr);
        ASSERT_EQ(OpenPipe(kName, 1000, nullptr, client), PipeResult::Ok);
        ASSERT_EQ(listener_->Accept(1000, nullptr, server), PipeResult::Ok);
    }

    std::string runtime_;
    std::optional<std::string> previous_;
    std::unique_ptr<PipeServer> listener_;
};

}  // namespace

TEST_F(NamedPipeTest, FolderIsPrivateAndNamesMapToFilesInIt) {
    const std::string folder = platform::PipeFolder();
    EXPECT_EQ(folder, runtime_ + "/ovpipe");
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The folder is created with mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(platform::PipePath(kName), folder + "/OV_TEST_0A1B2C3D");
    EXPECT_EQ(platform::PipePath("\\\\.\\pipe\\lower"), folder + "/lower");
    // These are rejected in turn: no pipe prefix, an empty name, a slash, a backslash, "..", and a
    // different prefix. Each gives "" and EINVAL.
    for (const char* bad : {"OV_TEST", "\\\\.\\Pipe\\", "\\\\.\\Pipe\\a/b", "\\\\.\\Pipe\\a\\b",
                            "\\\\.\\Pipe\\..", "\\\\.\\Mailslot\\x"}) {
        int error = 0;
        EXPECT_EQ(platform::PipePath(bad, &error), "") << bad;
        EXPECT_EQ(error, EINVAL) << bad;
    }
}

TEST_F(NamedPipeTest, FolderOthersCanEnterIsRefused) {
    ASSERT_EQ(mkdir((runtime_ + "/ovpipe").c_str(), 0755), 0);
    // chmod follows mkdir because the umask may have cleared bits from mkdir's mode. The
    // pre-existing folder is refused with EACCES instead of being tightened.
    ASSERT_EQ(chmod((runtime_ + "/ovpipe").c_str(), 0755), 0);
    int error = 0;
    EXPECT_EQ(platform::PipeFolder(&error), "");
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(PipeServer::Create(kName), nullptr);
}

// Without a runtime folder the pipes once lived at a fixed name in the shared temporary folder,
// which another user could create first. Now a folder is made fresh, whatever stands there.
TEST_F(NamedPipeTest, WithoutARuntimeFolderAFreshFolderIsMadeBesideAnotherUsersFolder) {
    const char* previousTemporary = std::getenv("TMPDIR");
    const std::optional<std::string> savedTemporary =
        previousTemporary ? std::optional<std::string>(previousTemporary) : std::nullopt;
    const std::string temporary = runtime_ + "/tmp";
    ASSERT_EQ(mkdir(temporary.c_str(), 01777), 0);
    setenv("TMPDIR", temporary.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    // Another user's folder, open to all, at the name a fixed choice would take.
    const std::string squatted = temporary + "/ovpipe-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir(squatted.c_str(), 0777), 0);
    ASSERT_EQ(chmod(squatted.c_str(), 0777), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(squatted.c_str(), 65534, 65534), 0);
    }

    const std::string folder = platform::PipeFolder();
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(folder.rfind(temporary + "/ovpipe-", 0), 0u) << folder;
    EXPECT_NE(folder, squatted);
    struct stat info {};
    // lstat does not follow links, so a symlink standing at this path would fail S_ISDIR.
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(platform::PipeFolder(), folder) << "kept for the process";

    std::unique_ptr<PipeConnection> server, client;
    Connect(server, client);
    EXPECT_EQ(platform::PipePath(kName), folder + "/OV_TEST_0A1B2C3D");
    ASSERT_EQ(client->Write("ping", 4), PipeResult::Ok);
    std::vector<uint8_t> message;
    ASSERT_EQ(server->Read(message, 16), PipeResult::Ok);
    EXPECT_EQ(std::string(message.begin(), message.end()), "ping");

    if (savedTemporary) {
        setenv("TMPDIR", savedTemporary->c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(NamedPipeTest, AHandedFolderIsTakenOnlyWhilePrivateToUs) {
    const std::string handed = runtime_ + "/handed";
    const std::string open = runtime_ + "/open";
    ASSERT_EQ(mkdir(handed.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    // A folder open to others, a relative path and a missing folder are each refused, and each
    // leaves the default folder in use.
    for (const std::string& refused : {open, std::string("relative/folder"), runtime_ + "/missing"}) {
        EXPECT_FALSE(platform::UsePipeFolder(refused)) << refused;
        EXPECT_EQ(platform::PipeFolder(), runtime_ + "/ovpipe") << refused;
    }

    ASSERT_TRUE(platform::UsePipeFolder(handed));
    EXPECT_EQ(platform::PipePath(kName), handed + "/OV_TEST_0A1B2C3D");
    std::unique_ptr<PipeConnection> server, client;
    Connect(server, client);

    // Opened to others after it was handed over: no longer used, and never made private again.
    ASSERT_EQ(chmod(handed.c_str(), 0755), 0);
    int error = 0;
    EXPECT_EQ(platform::PipeFolder(&error), "");
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(PipeServer::Create(kName), nullptr);

    // An empty path goes back to the default folder.
    EXPECT_TRUE(platform::UsePipeFolder(""));
    EXPECT_EQ(platform::PipeFolder(), runtime_ + "/ovpipe");
}

TEST_F(NamedPipeTest, MessagesArriveWholeAndInOrderBothWays) {
    std::unique_ptr<PipeConnection> server, client;
    Connect(server, client);

    // The sizes are 18, 1, 0 and 4096. The empty message comes back as its own empty message, and
    // 4096 equals the read limit and is accepted.
    const std::vector<std::vector<uint8_t>> sent = {Bytes(18, 1), Bytes(1, 2), {}, Bytes(4096, 3)};
    for (const auto& message : sent) ASSERT_EQ(client->Write(message.data(), message.size()), PipeResult::Ok);
    for (const auto& message : sent) {
        std::vector<uint8_t> received;
        ASSERT_EQ(server->Read(received, 4096), PipeResult::Ok);
        EXPECT_EQ(received, message);
    }

    const auto back = Bytes(18, 9);
    ASSERT_EQ(server->Write(back.data(), back.size()), PipeResult::Ok);
    std::vector<uint8_t> received;
    ASSERT_EQ(client->Read(received, 1024), PipeResult::Ok);
    EXPECT_EQ(received, back);
}

TEST_F(NamedPipeTest, OverLongMessageIsReportedNotCutAndTheNextOneIsRead) {
    std::unique_ptr<PipeConnection> server, client;
    Connect(server, client);
    const auto tooLong = Bytes(5000, 7);
    const auto next = Bytes(18, 8);
    ASSERT_EQ(client->Write(tooLong.data(), tooLong.size()), PipeResult::Ok);
    ASSERT_EQ(client->Write(next.data(), next.size()), PipeResult::Ok);

    std::vector<uint8_t> received;
    // 5000 bytes exceed the 4096 limit, so the message is dropped whole and nothing is returned.
    // The next read starts at the following message.
    EXPECT_EQ(server->Read(received, 4096), PipeResult::TooLong);
    EXPECT_TRUE(received.empty());
    ASSERT_EQ(server->Read(received, 4096), PipeResult::Ok);
    EXPECT_EQ(received, next);
}

TEST_F(NamedPipeTest, WritersOnSeveralThreadsNeverInterleave) {
    std::unique_ptr<PipeConnection> server, client;
    Connect(server, client);
    constexpr int kThreads = 4, kEach = 200;

    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            // Thread t writes 100 + 300t bytes filled with t + 1 (100, 400, 700, 1000). The first
            // byte names the writer, so any mixed message fails the comparison.
            const auto message = Bytes(100 + t * 300, static_cast<uint8_t>(t + 1));
            for (int i = 0; i < kEach; ++i)
                ASSERT_EQ(client->Write(message.data(), message.size()), PipeResult::Ok);
        });
    }
    int counts[kThreads] = {};
    // Reading goes on while the writers run, because writes block once the queue is full.
    for (int i = 0; i < kThreads * kEach; ++i) {
        std::vector<uint8_t> received;
        ASSERT_EQ(server->Read(received, 4096), PipeResult::Ok);
        ASSERT_FALSE(received.empty());
        const int t = received[0] - 1;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(received, Bytes(100 + t * 300, static_cast<uint8_t>(t + 1)));
        ++counts[t];
    }
    for (auto& writer : writers) writer.join();
    for (int count : counts) EXPECT_EQ(count, kEach);
}

TEST_F(NamedPipeTest, ClosedPeerEndsReadsAndWrites) {
    std::unique_ptr<PipeConnection> server, client;
    Connect(server, client);
    const auto last = Bytes(18, 5);
    ASSERT_EQ(client->Write(last.data(), last.size()), PipeResult::Ok);
    client.reset();

    std::vector<uint8_t> received;
    ASSERT_EQ(server->Read(received, 4096), PipeResult::Ok);  // what was sent before is still read
    EXPECT_EQ(received, last);
    // Once the queued message is drained, both directions report Closed.
    EXPECT_EQ(server->Read(received, 4096), PipeResult::Closed);
    EXPECT_EQ(server->Write(last.data(), last.size()), PipeResult::Closed);
}

TEST_F(NamedPipeTest, ClientWaitsForTheNameAndOnlyOneClientIsServed) {
    // With timeout -1 the client waits without bound. It starts before the server exists, so it
    // keeps retrying the open.
    auto opened = Waiting([] {
        std::unique_ptr<PipeConnection> client;
        return std::make_pair(OpenPipe(kName, -1, nullptr, client), std::move(client));
    });
    auto server = PipeServer::Create(kName);
    ASSERT_NE(server, nullptr);
    std::unique_ptr<PipeConnection> accepted;
    ASSERT_EQ(server->Accept(5000, nullptr, accepted), PipeResult::Ok);
    auto [result, client] = opened.get();
    ASSERT_EQ(result, PipeResult::Ok);

    // The one instance is taken: a second client finds no pipe to open.
    std::unique_ptr<PipeConnection> second;
    EXPECT_EQ(OpenPipe(kName, 100, nullptr, second), PipeResult::TimedOut);
    // An accepted instance removes its file from the folder, so the second client has nothing to
    // open and gives up after 100 ms.
    EXPECT_FALSE(std::filesystem::exists(platform::PipePath(kName)));
}

TEST_F(NamedPipeTest, WaitsEndOnTimeOutOrCancel) {
    auto server = PipeServer::Create(kName);
    ASSERT_NE(server, nullptr);
    std::unique_ptr<PipeConnection> connection;
    // No client ever comes, so Accept gives up after 30 ms.
    EXPECT_EQ(server->Accept(30, nullptr, connection), PipeResult::TimedOut);

    PipeCancel cancel;
    auto accepting = Waiting([&] { return server->Accept(-1, &cancel, connection); });
    cancel.Cancel();
    EXPECT_EQ(accepting.get(), PipeResult::Cancelled);
    EXPECT_TRUE(cancel.IsCancelled());
    // SleepFor reports true because the cancel is still set.
    EXPECT_TRUE(cancel.SleepFor(10000));  // stays triggered

    PipeCancel openCancel;
    auto opening = Waiting([&] {
        std::unique_ptr<PipeConnection> client;
        // Nobody serves this name, so only the cancel can end the open.
        return OpenPipe("\\\\.\\Pipe\\OV_NOBODY", -1, &openCancel, client);
    });
    openCancel.Cancel();
    EXPECT_EQ(opening.get(), PipeResult::Cancelled);
}

TEST_F(NamedPipeTest, PendingReadAndBlockedWriteCanBeCancelled) {
    std::unique_ptr<PipeConnection> server, client;
    Connect(server, client);

    PipeCancel readCancel;
    auto reading = Waiting([&] {
        std::vector<uint8_t> received;
        return server->Read(received, 4096, &readCancel);
    });
    readCancel.Cancel();
    EXPECT_EQ(reading.get(), PipeResult::Cancelled);

    // Nobody reads the client's messages: its writes block once the queue is full.
    PipeCancel writeCancel;
    auto writing = Waiting([&] {
        const auto message = Bytes(4096, 1);
        PipeResult result;
        // The loop writes until a result other than Ok; once the queue is full, the write blocks
        // until the cancel arrives.
        while ((result = client->Write(message.data(), message.size(), &writeCancel)) == PipeResult::Ok) {
        }
        return result;
    });
    writeCancel.Cancel();
    EXPECT_EQ(writing.get(), PipeResult::Cancelled);

    // A write with a bound gives up on the full queue, and the reader's next message is the
    // one queued before it.
    const auto last = Bytes(4096, 2);
    // This overload bounds the wait to 50 ms.
    EXPECT_EQ(client->Write(last.data(), last.size(), 50, nullptr), PipeResult::TimedOut);
    std::vector<uint8_t> received;
    ASSERT_EQ(server->Read(received, 4096), PipeResult::Ok);
    EXPECT_EQ(received, Bytes(4096, 1));
}

TEST_F(NamedPipeTest, PeerOfAnotherUserIsTurnedAway) {
    auto server = PipeServer::Create(kName);
    ASSERT_NE(server, nullptr);
    // Both ends now see a peer of another uid, so both refuse, and Accept hands out no connection.
    platform::SetPipePeerUidForTesting(geteuid() + 1);

    std::unique_ptr<PipeConnection> client, accepted;
    EXPECT_EQ(OpenPipe(kName, 1000, nullptr, client), PipeResult::PeerRefused);
    EXPECT_EQ(server->Accept(1000, nullptr, accepted), PipeResult::PeerRefused);
    EXPECT_EQ(accepted, nullptr);

    // The pipe still waits for its real client.
    platform::SetPipePeerUidForTesting(std::nullopt);
    // The same server still accepts a real client afterwards, so a refused peer does not end the
    // listening.
    ASSERT_EQ(OpenPipe(kName, 1000, nullptr, client), PipeResult::Ok);
    EXPECT_EQ(server->Accept(1000, nullptr, accepted), PipeResult::Ok);
}
