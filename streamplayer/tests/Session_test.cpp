/*
 * Runs whole player sessions against a simulated remote machine and checks how each one ends:
 * video coming up, the reason and detail of the close message for each failed step, reconnects
 * after a lost control stream, notices forwarded to the pipe, and statistics published while
 * running. The fixture opens the log, shortens the session and control-stream timings, and points
 * hardware decoding at a device that does not exist. It then starts the machine and creates an
 * offscreen window. Start creates the session and starts it with parameters aimed at the machine's
 * ports. Tests wait by pumping the window's messages and read each close as a (reason, detail)
 * pair.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MainWindow.h"
#include "PlayerCounters.h"
#include "PlayerFolderFixture.h"
#include "PlayerParams.h"
#include "StreamPlayerV0901.h"
#include "TcpControlStream.h"
#include "TestWindow.h"
#include "VideoPlayer.h"
#include "protocol/PlayerPipeMessage.h"
#include "testbed/RemoteMachine.h"

namespace {

using namespace std::chrono_literals;

constexpr char kSessionKey[] = "5f1c9e0a7b3d42e8a6c1f09b3e7d2a64-session";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One session against one simulated remote machine, in a real (offscreen) window whose close
// messages the test reads. Waits are short so that failures show quickly.
class SessionTest : public PlayerFolderFixture {
  protected:
    void SetUp() override {
        PlayerFolderFixture::SetUp();
        OpenLog();
        // The watchdog stays out of the way (a slow machine may show its first frames late)
        // except where a test shortens it.
        timings_.watchdogMs = 60000;
        // A short pause between reconnect attempts keeps the reconnect tests well inside their
        // waits.
        timings_.reconnectPauseMs = 100;
        // Timings are process-wide settings, which is why TearDown puts the defaults back for
        // later tests.
        SetSessionTimings(timings_);
        ControlStreamTimings control;
        control.readTimeoutMs = 1000;
        // One-second read and reply time-outs keep failed handshake steps inside the tests'
        // five-second waits.
        control.replyTimeoutMs = 1000;
        control.keepAliveIntervalMs = 200;
        SetControlStreamTimings(control);
        // Hardware decoding cannot open this device, so the session falls back to the software
        // decoder, as the first test checks through the title and hwDecode.
        SetHwDecodeDeviceForTesting("/nonexistent/render-device");

        testbed::MachineConfig config;
        // The machine expects the same session key that the parameters carry.
        config.sessionKey = kSessionKey;
        config.resolutions = {{640, 360}, {1280, 720}};
        machine_ = std::make_unique<testbed::RemoteMachine>(config);
        machine_->Start();
        window_ = std::make_unique<TestWindow>();
        ASSERT_NE(window_->window(), nullptr);
        // The parameters need the window, so they are made after it.
        params_ = MakeParams(machine_->Ports());
    }

    void TearDown() override {
        // Closing is set before destruction; the last reconnect test shows that a session marked
        // closing starts no reconnect.
        if (session_) {
            params_->closing = 1;
            DestroySession(session_);
        }
        window_.reset();
        machine_->Stop();
        // The shared timings and decode device are reset only after the session, window and
        // machine are gone.
        SetSessionTimings(SessionTimings());
        SetControlStreamTimings(ControlStreamTimings());
        SetHwDecodeDeviceForTesting(nullptr);
        PlayerFolderFixture::TearDown();
    }

    // Points the parameters at the loopback machine's control and video ports with the fixture's
    // session key, asking for hardware decoding, 30 fps and 20000 kbps at 1280x720, then hands
    // them with the window to CompleteParams.
    std::unique_ptr<PlayerParams> MakeParams(const testbed::MachinePorts& ports) {
        auto p = std::make_unique<PlayerParams>();
        std::strcpy(p->externIp, "127.0.0.1");
        std::strcpy(p->sessionKey, kSessionKey);
        p->controlPort = ports.control;
        p->videoPort = ports.video;
        p->hwDecode = 1;
        p->frameRate = 30;
        // The machine later reports this start rate as 20 Mbps.
        p->startKbps = 20000;
        p->width = 1280;
        p->height = 720;
        p->screenWidth = 1920;
        p->screenHeight = 1080;
        p->protocol = 1;
        p->disMode = 2;
        p->startMode = -1;
        p->appMode = 0;
        CompleteParams(p.get(), window_->window(), nullptr);
        return p;
    }

    void Start() {
        // An ASSERT here returns only from Start, so the calling test carries on.
        ASSERT_EQ(CreateSession(&session_), 0);
        EXPECT_EQ(session_->operations->start(session_, params_.get()), 0);
    }

    // Waits while the window handles its messages, as the program's main thread would.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        return window_->PumpUntil(done, timeout);
    }
    bool WaitForConnected() {
        // connected is written by a session thread, so it is read with an acquire load.
        return WaitUntil([this] { return __atomic_load_n(&session_->connected, __ATOMIC_ACQUIRE) == 1; });
    }

    SessionTimings timings_;
    std::unique_ptr<testbed::RemoteMachine> machine_;
    std::unique_ptr<TestWindow> window_;
    std::unique_ptr<PlayerParams> params_;
    PlayerSession* session_ = nullptr;
};

TEST_F(SessionTest, BringsVideoUpAndNamesTheDecoderInTheTitle) {
    // Long enough for the first frames on a loaded machine, short enough to wait it out.
    timings_.watchdogMs = 8000;
    // A changed field takes effect only through SetSessionTimings, so it is set again before
    // Start.
    SetSessionTimings(timings_);
    Start();
    ASSERT_TRUE(WaitForConnected());
    ASSERT_TRUE(WaitUntil([] { return Counters().framesShown >= 10; }));
    // The window was created with the title "test"; the title changes once a decoder has been
    // chosen.
    ASSERT_TRUE(WaitUntil([this] { return platform::PlayerWindowTitle(window_->window()) != "test"; }, 2s));
    // No hardware device here: the software decoder was taken and says so.
    EXPECT_EQ(platform::PlayerWindowTitle(window_->window()), "Nimbra_SW_AVC");
    // On the fallback the session clears hwDecode in the caller's parameters.
    EXPECT_EQ(params_->hwDecode, 0);
    // Frames arrived, so the watchdog lets the session run.
    const auto close = window_->WaitForClose(8500ms);
    // The message is built only on failure, when a close did arrive, so close->first is then
    // valid.
    EXPECT_FALSE(close) << "closed with " << close->first;

    ASSERT_TRUE(machine_->LastIdentity());
    // The machine receives only the first 32 characters of the key.
    EXPECT_EQ(machine_->LastIdentity()->key, std::string(kSessionKey).substr(0, 32));
    ASSERT_TRUE(machine_->LastStartParameters());
    // 20000 kbps in the parameters arrives as 20 Mbps.
    EXPECT_EQ(machine_->LastStartParameters()->startMbps, 20);

    session_->operations->stop(session_);
    EXPECT_FALSE(machine_->Commands().empty());
    // Stopping sends a disconnect as the last command.
    EXPECT_EQ(machine_->Commands().back().subCode, testbed::kDisconnectSubCode);

    const std::string log = ReadLog();
    const char* lines[] = {"[INFO]connect control stream success.  \r\n",
                           "[INFO]control stream handshake success.  \r\n",
                           "[INFO]start video player success.  \r\n", "[INFO]send disconnect:0.  \r\n"};
    // Each line is searched from where the previous one was found, so the four lines must appear
    // in this order.
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "in order: " << line;
        if (found != std::string::npos) at = found;
    }
    // The session key must never be written to the log.
    EXPECT_FALSE(Has(log, kSessionKey));
}

TEST_F(SessionTest, FailedStepsCloseWithTheirReasonAndStepCode) {
    // Each handshake step is either rejected or left unanswered; every case closes with reason 2
    // and the detail listed, and the two steps give different details.
    const struct {
        testbed::HandshakeStep step;
        testbed::StepFault fault;
        intptr_t code;
    } cases[] = {
        {testbed::HandshakeStep::Identity, testbed::StepFault::Reject, -3},
        {testbed::HandshakeStep::Identity, testbed::StepFault::Silence, -2},
        {testbed::HandshakeStep::StartParameters, testbed::StepFault::Reject, -6},
        {testbed::HandshakeStep::StartParameters, testbed::StepFault::Silence, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Faults from the previous case are cleared so that only one fault is scripted at a time.
        machine_->ClearFaults();
        machine_->ScriptFault(c.step, c.fault);
        Start();
        const auto close = window_->WaitForClose(5s);
        ASSERT_TRUE(close);
        EXPECT_EQ(close->first, 2u);
        EXPECT_EQ(close->second, c.code);
        // Each case stops and destroys its own session, and session_ is set to null so TearDown
        // does not destroy it a second time.
        session_->operations->stop(session_);
        DestroySession(session_);
        session_ = nullptr;
    }
}

TEST_F(SessionTest, NoControlStreamClosesWithReasonOne) {
    machine_->Stop();  // nobody listens on the control port any more
    Start();
    const auto close = window_->WaitForClose(5s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 1u);
    EXPECT_EQ(close->second, -3);
}

TEST_F(SessionTest, AnUnknownVideoProtocolClosesWithReasonFour) {
    // A machine that lets the handshake through without a video protocol version.
    machine_->Stop();
    testbed::MachineConfig config = machine_->Config();
    config.protocolVersions.push_back(0);
    machine_ = std::make_unique<testbed::RemoteMachine>(config);
    machine_->Start();
    params_ = MakeParams(machine_->Ports());
    // Asking for version 0 lets the handshake pass but leaves no video player to start, and the
    // close carries reason 4 with detail 1.
    params_->protocolVersion = 0;
    Start();
    const auto close = window_->WaitForClose(5s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 4u);
    EXPECT_EQ(close->second, 1);
}

TEST_F(SessionTest, NoFramesCloseWithReasonSixAfterTheWatchdog) {
    // With video paused no frame ever arrives, so the one-second watchdog closes with reason 6 and
    // logs a count of 0.
    machine_->PauseVideo();
    timings_.watchdogMs = 1000;
    SetSessionTimings(timings_);
    Start();
    ASSERT_TRUE(WaitForConnected());
    const auto close = window_->WaitForClose(5s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 6u);
    EXPECT_TRUE(Has(ReadLog(), "[WARN]do not recv frame after connection :0.  \r\n"));
}

TEST_F(SessionTest, ALostControlStreamIsReconnectedOnce) {
    Start();
    ASSERT_TRUE(WaitForConnected());
    // The first handshake must be done so the connection and handshake counts below start from
    // one.
    ASSERT_TRUE(WaitUntil([this] { return machine_->Handshakes() == 1; }));
    // The second handshake hangs for a while, so a second report finds the reconnect running.
    machine_->ScriptFault(testbed::HandshakeStep::Identity, testbed::StepFault::Silence, 1);
    machine_->DropConnection();
    ASSERT_TRUE(WaitUntil([this] { return machine_->Connections() == 2; }));
    // Reports a lost stream a second time while the first reconnect still hangs; that must only
    // log that a reconnect is already running.
    OnControlEvent(-2, session_, 0, 0, 0, 0, nullptr);

    ASSERT_TRUE(WaitUntil([this] { return machine_->Handshakes() == 2; }));
    const int shownBefore = Counters().framesShown;
    // The video counts as back once more than five new frames have been shown after the reconnect.
    EXPECT_TRUE(WaitUntil([shownBefore] { return Counters().framesShown > shownBefore + 5; }))
        << "the video came back";
    EXPECT_EQ(machine_->Connections(), 3);  // the silent attempt, then one that worked
    const auto close = window_->WaitForClose(500ms);
    EXPECT_FALSE(close) << "closed with " << close->first;

    const std::string log = ReadLog();
    EXPECT_TRUE(Has(log, "[INFO]client disconnect and try to reconnect:-1 "));
    EXPECT_TRUE(Has(log, "[INFO]already reconnecting, please wait.  \r\n"));
    EXPECT_TRUE(Has(log, "[INFO]reconnect success.  \r\n"));
}

TEST_F(SessionTest, FiveFailedReconnectsCloseWithReasonSeven) {
    Start();
    ASSERT_TRUE(WaitForConnected());
    // From now on every start-parameters step is rejected, so each reconnect fails at the same
    // step.
    machine_->ScriptFault(testbed::HandshakeStep::StartParameters, testbed::StepFault::Reject);
    machine_->DropConnection();
    const auto close = window_->WaitForClose(10s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 7u);
    EXPECT_EQ(close->second, -6);
    // The first connection plus five failed reconnect attempts; the close then carries reason 7
    // and the detail of the last failed step, -6.
    EXPECT_EQ(machine_->Connections(), 1 + 5);
}

TEST_F(SessionTest, NothingIsReconnectedOnceTheWindowIsClosing) {
    Start();
    ASSERT_TRUE(WaitForConnected());
    // The window is marked closing before the drop, as TearDown does before it destroys the
    // session.
    params_->closing = 1;
    machine_->DropConnection();
    // No second connection may appear within a second, and the log must show no reconnect.
    EXPECT_FALSE(WaitUntil([this] { return machine_->Connections() > 1; }, 1s));
    EXPECT_FALSE(Has(ReadLog(), "try to reconnect"));
}

// What the session hands to its pipe-send operation, whatever the pipe does with it.
struct PipeMessage {
    int type, value1, value2, length;
    std::string payload;
};
// Messages are recorded from the session's threads and read by the test thread, so both sides take
// this lock.
std::mutex g_pipeMutex;
std::vector<PipeMessage> g_pipeMessages;

// Records each call instead of sending it, copying length bytes of payload when a payload is
// given.
int RecordPipeMessage(PlayerSession*, int type, int value1, int value2, int, int, int length,
                      const uint8_t* payload) {
    std::lock_guard<std::mutex> lock(g_pipeMutex);
    g_pipeMessages.push_back({type, value1, value2, length,
                              payload ? std::string(reinterpret_cast<const char*>(payload), length) : ""});
    return 0;
}

TEST_F(SessionTest, NoticesBecomePipeMessages) {
    Start();
    ASSERT_TRUE(WaitForConnected());
    // The session reaches its operations through this pointer, so a copy with only pipeSend
    // replaced redirects the messages. The original is put back before the copy goes out of scope.
    const SessionOperations* own = session_->operations;
    SessionOperations recording = *own;
    recording.pipeSend = RecordPipeMessage;
    session_->operations = &recording;
    g_pipeMessages.clear();

    // With automatic bitrate off, a bitrate notice is handed on to the pipe.
    params_->autoBitrate = 0;
    ASSERT_TRUE(machine_->SendBitrateNotice(12, 34, 1));  // flagged: ignored
    ASSERT_TRUE(machine_->SendBitrateNotice(15, 0, 0));
    ASSERT_TRUE(machine_->SendUsageNotice(7, 8));
    ASSERT_TRUE(machine_->SendTextNotice("hello"));
    // Exactly three messages are expected, because the flagged bitrate notice produces none.
    ASSERT_TRUE(WaitUntil(
        [] {
            std::lock_guard<std::mutex> lock(g_pipeMutex);
            return g_pipeMessages.size() >= 3;
        },
        3s));
    session_->operations = own;

    std::lock_guard<std::mutex> lock(g_pipeMutex);
    ASSERT_EQ(g_pipeMessages.size(), 3u);
    const PipeMessage& bitrate = g_pipeMessages[0];
    EXPECT_EQ(bitrate.type, protocol::COMMU_BITRATE);
    EXPECT_EQ(bitrate.value1, 15);
    const PipeMessage& usage = g_pipeMessages[1];
    EXPECT_EQ(usage.type, protocol::COMMU_IMNOTIFY);
    EXPECT_EQ(usage.value1, 7);
    EXPECT_EQ(usage.value2, 8);
    const PipeMessage& text = g_pipeMessages[2];
    EXPECT_EQ(text.type, protocol::COMMU_IMMSG);
    // A text message carries its length in value1: 5 for "hello".
    EXPECT_EQ(text.value1, 5);
    EXPECT_EQ(text.length, 5);
    EXPECT_EQ(text.payload, "hello");
}

TEST_F(SessionTest, StatisticsArePublishedEverySecond) {
    machine_->PauseVideo();  // only the test moves the counters
    Start();
    PlayerCounters& counters = Counters();
    // The counters are shared with the session; the test writes them directly and waits for the
    // next once-a-second publication.
    counters.fpsCounter = 30;
    counters.bytesCounter = 2621440;
    EXPECT_TRUE(WaitUntil([this] { return ReadSessionStatistics(session_).fps == 30; }, 3s));
    EXPECT_TRUE(WaitUntil([this] { return ReadSessionStatistics(session_).bytesPerSecond == 2621440; }, 3s));

    // The loss window restarts every 3 s; the figures are put back whenever it did.
    auto lossShows = [this, &counters] {
        // When the session has restarted the loss window to zero, the figures are written back;
        // 900 of 1000 packets gives a loss of 0.1.
        if (counters.expectedPackets == 0) {
            counters.expectedPackets = 1000;
            counters.receivedPackets = 900;
        }
        return ReadSessionStatistics(session_).lossRatio > 0.05f;
    };
    ASSERT_TRUE(WaitUntil(lossShows, 5s));
    EXPECT_NEAR(ReadSessionStatistics(session_).lossRatio, 0.1f, 0.02f);
    // A loss above 1 % is held for two seconds even when the next figures show none.
    counters.receivedPackets = counters.expectedPackets.load();
    EXPECT_FALSE(WaitUntil([this] { return ReadSessionStatistics(session_).lossRatio < 0.05f; }, 500ms));
}

}  // namespace
