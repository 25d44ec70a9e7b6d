/*
 * Tests the player's side of the two-pipe link with CoreLink: connecting, the pipe thread's start
 * and stop, the reader turning CoreLink's commands into session calls, and writers sending over
 * the link. The fixture opens the log, and TearDown stops the pipe thread, closes the link and
 * puts the manual bitrate switch back to 1, so each test starts from a closed link. FakeCoreLink
 * plays CoreLink's end, and FakeSession records what the player did as text lines. A display-mode
 * marker shows that the reader has handled everything sent before it. As the tests expect,
 * SendCommuPipeMessage gives 0 when sent, 1 once the link is closed and -2 on a broken pipe.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PlayerFolderFixture.h"
#include "commu_pipe_fakes.h"
#include "platform/NamedPipe.h"
#include "platform/PlayerWindow.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/BitrateControl.h"
#include "session/CommuPipe.h"

namespace {

using pipetest::FakeCoreLink;
using pipetest::FakeSession;
using protocol::PlayerPipeMessage;

// Counts matches that do not overlap, since each search starts past the end of the last match:
// Count("aaaa", "aa") is 2.
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// What a log line of the player looks like after its time stamp.
std::string Line(const std::string& level, const std::string& text) {
    // Line("INFO", "x. ") gives "[INFO]x.  \r\n". Counting it matches the whole tail of one log
    // line, whatever its time stamp.
    return "[" + level + "]" + text + " \r\n";
}

// Has no payload, so the result probes only the link's state: 0 while it is up, 1 once it is
// closed.
int SendImChange() { return SendCommuPipeMessage(protocol::COMMU_IMCHANGE, 0, 0, 0, 0, 0, nullptr); }

// Keeps sending until the link reports it is closed (1), for at most the fakes' wait.
int SendUntilClosed() {
    // The reader closes the link on its own thread, so the first sends after a break may still
    // give 0. The last result is returned, so a caller sees a value other than 1 if the deadline
    // passed first.
    const auto deadline = std::chrono::steady_clock::now() + pipetest::kWait;
    int result = SendImChange();
    while (result != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = SendImChange();
    }
    return result;
}

class CommuPipeTest : public PlayerFolderFixture {
  protected:
    void SetUp() override {
        PlayerFolderFixture::SetUp();
        // Opened for each test, so ReadLog shows only what this test wrote.
        OpenLog();
    }
    void TearDown() override {
        // Stops the pipe thread before closing the link, then drops the fake's ends once the
        // player's side is closed.
        StopPipeLink();
        CloseCommuPipe();
        coreLink_.reset();
        // The bitrate test changes this switch, so it is put back for later tests.
        SetManualBitrateSwitch(1);
        PlayerFolderFixture::TearDown();
    }

    // Opens the link as the pipe thread does, without its delay and report; CoreLink reads
    // what the player sends unless told not to.
    void Connect(bool coreLinkReads = true) {
        // Lets the loop in the hammer test connect again on a link it used before.
        CloseCommuPipe();
        coreLink_ = std::make_unique<FakeCoreLink>();
        platform::PipeCancel giveUp;
        // ConnectCommuPipe blocks until both pipes are taken, so it runs on its own thread while
        // the fake accepts.
        std::future<int> connected =
            std::async(std::launch::async, [&] { return ConnectCommuPipe(&session_, &giveUp); });
        const bool accepted = coreLink_->Accept();
        // Cancelling before get() means a failed Accept cannot leave the future waiting forever.
        if (!accepted) giveUp.Cancel();
        ASSERT_EQ(connected.get(), 0);
        ASSERT_TRUE(accepted);
        // Without a reader the player's writes fill the pipe and block, which the hammer test
        // needs in one of its passes.
        if (coreLinkReads) coreLink_->StartReading();
    }

    // Every command before it has been handled once the session saw this display mode.
    void Marker(int mode) {
        // Commands are handled in the order they come, so the session logging this mode proves
        // that every earlier command was handled. Each caller uses a mode of its own so that
        // markers are not confused.
        coreLink_->Send(protocol::COMMU_DISMODE, mode);
        ASSERT_TRUE(session_.WaitForLine("dismode " + std::to_string(mode)));
    }

    pipetest::PrivatePipeFolder pipes_;
    FakeSession session_;
    std::unique_ptr<FakeCoreLink> coreLink_;
};

TEST_F(CommuPipeTest, ConnectResultCodesTellWhichPipeWasMissingOrRefused) {
    platform::PipeCancel stopped;
    // With no wait, each connect below fails at once, at the first pipe it cannot use.
    stopped.Cancel();  // no wait lasts: a pipe that is not served now counts as never served
    EXPECT_EQ(ConnectCommuPipe(&session_, &stopped), -1);

    {
        // Only the player-to-CoreLink pipe is served, and its server ends with this scope.
        auto playerToCoreLink = platform::PipeServer::Create(protocol::kPlayerToCoreLinkPipe);
        ASSERT_TRUE(playerToCoreLink);
        EXPECT_EQ(ConnectCommuPipe(&session_, &stopped), -2);
    }

    // Serves both pipes, but the uid override makes its peer appear to be another user. The
    // override is cleared at once so that later connects use the real uid.
    FakeCoreLink anotherUsers;
    platform::SetPipePeerUidForTesting(getuid() + 1);
    EXPECT_EQ(ConnectCommuPipe(&session_, &stopped), -3);
    platform::SetPipePeerUidForTesting(std::nullopt);

    // A failed connect leaves the link closed.
    EXPECT_EQ(SendImChange(), 1);
}

TEST_F(CommuPipeTest, PipeThreadTellsCoreLinkWhetherTheRemoteDesktopSizeDiffers) {
    struct Case {
        short remoteWidth, remoteHeight, screenWidth, screenHeight;
        int differs;
    };
    // The report is 1 if either side differs and 0 only when both match. In the last case only the
    // width differs (2560 against 1920), which gives 1.
    const Case cases[] = {
        {1920, 1080, 1920, 1080, 0},
        {1280, 720, 1920, 1080, 1},
        {1920, 1200, 1920, 1080, 1},
        {2560, 1080, 1920, 1080, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.remoteWidth) + "x" + std::to_string(c.remoteHeight));
        session_.params->remoteWidth = c.remoteWidth;
        session_.params->remoteHeight = c.remoteHeight;
        session_.params->screenWidth = c.screenWidth;
        session_.params->screenHeight = c.screenHeight;
        FakeCoreLink coreLink;
        // A delay of 0 runs the pipe thread at once. Its first message after connecting is the
        // resolution report.
        ASSERT_TRUE(StartPipeLink(&session_, 0));
        ASSERT_TRUE(coreLink.Accept());
        coreLink.StartReading();

        const std::optional<PlayerPipeMessage> report = coreLink.Next();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->type, protocol::MSG_ASYNCRESO);
        EXPECT_EQ(report->value1, c.differs);
        EXPECT_EQ(report->value2, 0);
        EXPECT_TRUE(report->payload.empty());

        // Ends the link so the fake sees it end before the next case serves the same pipes.
        StopPipeLink();
        EXPECT_TRUE(coreLink.WaitForEnd());
    }
    const std::string log = ReadLog();
    // One success line for each of the four cases.
    EXPECT_EQ(Count(log, Line("INFO", "client connect success. ")), 4u);
    // The local screen's width and height, then the remote desktop's.
    for (const Case& c : cases) {
        const std::string line = "reso sync:" + std::to_string(c.differs) + " . screen:" +
                                 std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight) +
                                 ", consuled:" + std::to_string(c.remoteWidth) + "*" +
                                 std::to_string(c.remoteHeight) + ". ";
        EXPECT_EQ(Count(log, Line("INFO", line)), 1u) << line;
    }
    // Checks one row against a literal, so that a format error shared by the loop and the player
    // would still show.
    EXPECT_EQ(Count(log, Line("INFO", "reso sync:1 . screen:1920x1080, consuled:1280*720. ")), 1u);
}

TEST_F(CommuPipeTest, AConnectThatFailsIsLoggedAndShownOnceButNeverReportedAsASuccess) {
    // The sink runs on the pipe thread, and the promise hands its text to the test. A second box
    // would call set_value again, which throws, so it cannot pass unseen.
    std::promise<std::string> box;
    platform::SetMessageBoxSinkForTesting(
        [&](const std::string& text, const std::string& title, platform::MessageBoxIcon icon) {
            EXPECT_EQ(icon, platform::MessageBoxIcon::kWarning);
            box.set_value(title + ": " + text);
        });
    FakeCoreLink anotherUsers;
    platform::SetPipePeerUidForTesting(getuid() + 1);

    ASSERT_TRUE(StartPipeLink(&session_, 0));
    std::future<std::string> shown = box.get_future();
    // The wait is bounded by kWait, so a box that never comes fails the test instead of hanging
    // it.
    ASSERT_EQ(shown.wait_for(pipetest::kWait), std::future_status::ready);
    EXPECT_EQ(shown.get(), "警告: 客户端通信失败，请重新连接。");
    // The overrides are undone so that later tests get the real uid and real boxes.
    StopPipeLink();
    platform::SetPipePeerUidForTesting(std::nullopt);
    platform::SetMessageBoxSinkForTesting(nullptr);

    EXPECT_EQ(SendImChange(), 1);
    const std::string log = ReadLog();
    EXPECT_EQ(Count(log, Line("ERROR", "pipe connect failed :-3. ")), 1u);
    // A failed connect logs neither a success nor a resolution report.
    EXPECT_EQ(Count(log, "client connect success"), 0u);
    EXPECT_EQ(Count(log, "reso sync"), 0u);
}

TEST_F(CommuPipeTest, StoppingThePlayerEndsTheEndlessWaitForCoreLink) {
    std::atomic<int> boxes{0};
    platform::SetMessageBoxSinkForTesting(
        [&](const std::string&, const std::string&, platform::MessageBoxIcon) { ++boxes; });
    // In the delay before the first pipe (a stop that comes before the delay began ends it too).
    ASSERT_TRUE(StartPipeLink(&session_, 60000));
    // A second start is refused while the thread runs.
    EXPECT_FALSE(StartPipeLink(&session_, 60000));
    StopPipeLink();
    // In the wait for the second pipe, once CoreLink has seen the player take the first.
    auto firstPipe = platform::PipeServer::Create(protocol::kPlayerToCoreLinkPipe);
    ASSERT_TRUE(firstPipe);
    ASSERT_TRUE(StartPipeLink(&session_, 0));
    std::unique_ptr<platform::PipeConnection> taken;
    ASSERT_EQ(firstPipe->Accept(5000, nullptr, taken), platform::PipeResult::Ok);
    StopPipeLink();

    platform::SetMessageBoxSinkForTesting(nullptr);
    // A stop is not a failure: no box and no log line.
    EXPECT_EQ(boxes.load(), 0);
    EXPECT_EQ(ReadLog(), "");
}

TEST_F(CommuPipeTest, HeartbeatsAndUnknownTypesDoNothingWhileTheDisplayModeIsApplied) {
    Connect();
    // Twenty heartbeats, a game mode and two unhandled types. None of them may leave a session
    // line or a log line.
    for (int i = 0; i < 20; ++i) coreLink_->Send(protocol::COMMU_HEARTBEAT, 0, 0);
    coreLink_->Send(protocol::COMMU_GAMEMODE, 2, 1);
    coreLink_->Send(1, 5, 5);
    coreLink_->Send(-1, 5, 5);
    Marker(2);

    EXPECT_EQ(session_.Lines(), std::vector<std::string>{"dismode 2"});
    EXPECT_EQ(session_.params->disMode.load(), 2);
    const std::string log = ReadLog();
    // Exactly one log line: the display mode's.
    EXPECT_EQ(Count(log, "\r\n"), 1u) << log;
    EXPECT_EQ(Count(log, Line("INFO", "current disMode: 2. ")), 1u) << log;
}

TEST_F(CommuPipeTest, MessagesShorterThanTheHeaderAreDropped) {
    Connect();
    // Ten bytes of COMMU_CLOSE would close the link if they were read as a message, so the length
    // check must come first.
    coreLink_->SendBytes(std::vector<uint8_t>(10, protocol::COMMU_CLOSE));
    coreLink_->SendBytes(std::vector<uint8_t>(17, 0));
    Marker(1);

    EXPECT_EQ(session_.Lines(), std::vector<std::string>{"dismode 1"});
    // The dropped messages left the link up.
    EXPECT_EQ(SendImChange(), 0);  // the link is still up
    const std::string log = ReadLog();
    EXPECT_EQ(Count(log, Line("ERROR", "invalid msg len:10. ")), 1u) << log;
    EXPECT_EQ(Count(log, Line("ERROR", "invalid msg len:17. ")), 1u) << log;
}

// A message longer than the player reads cannot be read whole: the read fails, as a broken
// pipe's does, and the link closes while the session goes on.
TEST_F(CommuPipeTest, AMessageLongerThanTheReadClosesTheLinkAndTheSessionGoesOn) {
    Connect();
    PlayerPipeMessage close;
    close.type = protocol::COMMU_CLOSE;
    // The encoded message comes to 1100 bytes, header included.
    close.payload.resize(1100 - protocol::kPipeHeaderSize);
    coreLink_->SendBytes(protocol::EncodePipeMessage(close));

    EXPECT_TRUE(coreLink_->WaitForEnd()) << "CoreLink saw the link end";
    EXPECT_EQ(SendUntilClosed(), 1);
    CloseCommuPipe();  // joins the reader, which may still be writing its report
    EXPECT_TRUE(session_.Lines().empty()) << "the close was never read";
    const std::string log = ReadLog();
    EXPECT_EQ(Count(log, Line("ERROR", "commu pipe disconnected. ")), 1u) << log;
}

TEST_F(CommuPipeTest, BitrateCommandsFixTheRateOrHandItBackToTheAutomaticControl) {
    struct Case {
        int mode;
        int switchBefore;
        const char* control;  // the set-bitrate control message, if any
        int switchAfter;
        int startKbpsAfter;
        const char* logLine;
    };
    const Case cases[] = {
        {0, 1, nullptr, 0, 12, "change to auto bitrate. "},
        {1, 0, "control 1 20 0", 1, 20, "change bitrate to:20000. "},
        {2, 0, "control 1 15 0", 1, 15, "change bitrate to:15000. "},
        {3, 0, "control 1 10 0", 1, 10, "change bitrate to:10000. "},
        {4, 0, "control 1 6 0", 1, 6, "change bitrate to:6000. "},
        // Any other mode asks for the highest rate and leaves the automatic control as it was.
        {7, 0, "control 1 20 0", 0, 20, "change bitrate to:20000. "},
        {-1, 1, "control 1 20 0", 1, 20, "change bitrate to:20000. "},
    };
    Connect();
    // Each marker is 101 or more and grows by one, so no two cases share one.
    int marker = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // Reset in every case, so mode 0 shows the rate left at 12.
        session_.params->startKbps = 12;
        SetManualBitrateSwitch(c.switchBefore);
        // Only the lines this case added are compared.
        const size_t before = session_.Lines().size();

        coreLink_->Send(protocol::COMMU_BITRATE, c.mode);
        Marker(++marker);

        const std::vector<std::string> all = session_.Lines();
        std::vector<std::string> expected;
        if (c.control) expected.push_back(c.control);
        expected.push_back("dismode " + std::to_string(marker));
        // The cast turns the size into a signed offset for the iterator.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), expected);
        EXPECT_EQ(ManualBitrateSwitch(), c.switchAfter);
        EXPECT_EQ(session_.params->startKbps, c.startKbpsAfter);
    }
    const std::string log = ReadLog();
    // At least once, since three cases log the 20000 line.
    for (const Case& c : cases) EXPECT_GE(Count(log, Line("INFO", c.logLine)), 1u) << c.logLine;
}

TEST_F(CommuPipeTest, CloseCommandDisconnectsAndClosesTheWindowWithoutABox) {
    Connect();
    coreLink_->Send(protocol::COMMU_CLOSE, 0, 0);
    // The close gives two lines: a control call and a post to the window.
    ASSERT_TRUE(session_.WaitFor([](const std::vector<std::string>& lines) { return lines.size() >= 2; }));
    const std::string close = "post " + std::to_string(platform::kMessageClose) + " 255 0";
    EXPECT_EQ(session_.Lines(), (std::vector<std::string>{"control 3 0 0", close}));
}

TEST_F(CommuPipeTest, ABrokenPipeSeenByTheReaderClosesTheLinkAndTheSessionGoesOn) {
    Connect();
    ASSERT_EQ(SendImChange(), 0);
    // Only the reader can notice this break, and it does so in its own time.
    coreLink_->Disconnect();

    EXPECT_EQ(SendUntilClosed(), 1);
    // The link stays closed after the break.
    EXPECT_EQ(SendImChange(), 1);
    CloseCommuPipe();  // joins the reader, which may still be writing its report
    EXPECT_TRUE(session_.Lines().empty());
    EXPECT_EQ(Count(ReadLog(), Line("ERROR", "commu pipe disconnected. ")), 1u);
}

TEST_F(CommuPipeTest, ABrokenPipeSeenByAWriterClosesTheLinkAndJoinsTheReader) {
    Connect(false);
    coreLink_->CloseReadPipe();  // the reader's pipe stays up: only a writer can see the break
    // The first write sees the break and gives -2. Writes after it find the link closed.
    EXPECT_EQ(SendImChange(), -2);
    EXPECT_EQ(SendImChange(), 1);
    EXPECT_EQ(Count(ReadLog(), Line("ERROR", "commu pipe disconnected. ")), 1u);
}

TEST_F(CommuPipeTest, ClosingWhileWritersHammerTheLinkEndsEveryWriteAndIsNoBreak) {
    // When CoreLink stops reading, the writers block on a full pipe: closing must free them too.
    for (bool coreLinkReads : {true, false}) {
        SCOPED_TRACE(coreLinkReads ? "CoreLink reads" : "CoreLink does not read");
        Connect(coreLinkReads);
        std::atomic<int> sent{0};
        std::atomic<int> unexpected{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([&] {
                const uint8_t sample[protocol::kPsTrackDataSize] = {};
                for (;;) {
                    const int result =
                        SendCommuPipeMessage(protocol::COMMU_STATS, 0, 0, 0, 0, sizeof sample, sample);
                    // A -2 counts neither as sent nor as unexpected. Any other result besides 0
                    // and 1 counts as unexpected.
                    if (result == 1) return;
                    if (result == 0) {
                        ++sent;
                    } else if (result != -2) {
                        ++unexpected;
                    }
                }
            });
        }
        // Until they sent plenty, or, with nobody reading, until the full pipe holds them up once
        // they got to send at all (a busy machine may start them late).
        const auto deadline = std::chrono::steady_clock::now() + pipetest::kWait;
        for (int last = -1; std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int now = sent.load();
            // Without a reader the loop stops once the count is above 0 and stayed the same over
            // one 20 ms sleep, for example 37 then 37. That means every writer is blocked on the
            // full pipe.
            if (coreLinkReads ? now >= 200 : now > 0 && now == last) break;
            last = now;
        }
        // The close has to free writers blocked on a full pipe, and the joins prove that each of
        // them returned.
        CloseCommuPipe();
        for (std::thread& writer : writers) writer.join();

        EXPECT_GT(sent.load(), 0);
        EXPECT_EQ(unexpected.load(), 0);
        EXPECT_EQ(SendImChange(), 1);
        // Only the pass with a reader waits to see the end.
        EXPECT_TRUE(!coreLinkReads || coreLink_->WaitForEnd());
    }
    // Closing on purpose is never logged as a disconnect.
    EXPECT_EQ(Count(ReadLog(), "commu pipe disconnected"), 0u);
}

}  // namespace
