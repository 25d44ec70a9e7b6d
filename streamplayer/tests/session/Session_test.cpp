/*
 * Runs whole player sessions against simulated remote-machine services on loopback, covering
 * control stream, audio, input, cursor and delay, inside an offscreen window whose close messages
 * carry a reason and a step code. The fixture starts every simulated service, sets process-wide
 * session and control-stream timings, and builds the params from their ports before each test;
 * tests then call Start and wait while pumping window messages, as the main thread would. Pipe
 * traffic is captured by pointing the session at a copy of its operations table whose pipeSend
 * appends to a mutex-guarded global list. Results are read back from the log, the counters, the
 * statistics and the simulated machines' records.
 */
#include <SDL.h>
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlayerFolderFixture.h"
#include "TestWindow.h"
#include "audio/AudioPlayer.h"
#include "base/PlayerCounters.h"
#include "base/PlayerParams.h"
#include "net/DelayTestService.h"
#include "net/TcpControlStream.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/StreamPlayerV0901.h"
#include "testbed/MachineAudio.h"
#include "testbed/MachineCursor.h"
#include "testbed/MachineDelayService.h"
#include "testbed/MachineInput.h"
#include "testbed/RemoteMachine.h"
#include "video/VideoPlayer.h"
#include "window/MainWindow.h"

namespace {

using namespace std::chrono_literals;

// The machine should receive only the first 32 characters of this key, and the log must never
// contain it.
constexpr char kSessionKey[] = "5f1c9e0a7b3d42e8a6c1f09b3e7d2a64-session";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the session hands to its pipe-send operation, whatever the pipe does with it.
struct PipeMessage {
    // length is what the session declared, and payload holds that many bytes.
    int type, value1, value2, length;
    std::string payload;
};
// Global because pipeSend is a plain function taking no context of the test's.
std::mutex g_pipeMutex;
std::vector<PipeMessage> g_pipeMessages;

// Copies length bytes of payload, or "" when payload is null, and returns 0 so the session sees a
// successful send.
int RecordPipeMessage(PlayerSession*, int type, int value1, int value2, int, int, int length,
                      const uint8_t* payload) {
    std::lock_guard<std::mutex> lock(g_pipeMutex);
    g_pipeMessages.push_back({type, value1, value2, length,
                              payload ? std::string(reinterpret_cast<const char*>(payload), length) : ""});
    return 0;
}

// Returns a copy of the matching messages, taken under the lock, in the order sent.
std::vector<PipeMessage> PipeMessagesOf(int type) {
    std::lock_guard<std::mutex> lock(g_pipeMutex);
    std::vector<PipeMessage> found;
    for (const PipeMessage& message : g_pipeMessages) {
        if (message.type == type) found.push_back(message);
    }
    return found;
}

// The one SDL window the test has, for events as the window system would deliver them.
uint32_t SdlWindowId() {
    // Takes the first existing window among ids 1 to 9999, or 0 when there is none.
    for (uint32_t id = 1; id < 10000; ++id) {
        if (SDL_GetWindowFromID(id)) return id;
    }
    return 0;
}

// Pushes a relative motion into SDL's queue. It reaches the session only when the window pumps
// events, which happens inside WaitUntil.
void MoveMouse(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SdlWindowId();
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    SDL_PushEvent(&e);
}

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
        // A short pause between reconnect attempts keeps the five-attempt tests within their
        // waits.
        timings_.reconnectPauseMs = 100;
        SetSessionTimings(timings_);
        // One-second read and reply timeouts let a silent step fail quickly. The 200 ms keep-alive
        // keeps traffic flowing on an idle stream.
        ControlStreamTimings control;
        control.readTimeoutMs = 1000;
        control.replyTimeoutMs = 1000;
        control.keepAliveIntervalMs = 200;
        SetControlStreamTimings(control);
        // A device path that does not exist keeps hardware decoding from starting, so the software
        // decoder is taken.
        SetHwDecodeDeviceForTesting("/nonexistent/render-device");

        testbed::MachineConfig config;
        config.sessionKey = kSessionKey;
        config.resolutions = {{640, 360}, {1280, 720}};
        machine_ = std::make_unique<testbed::RemoteMachine>(config);
        machine_->Start();
        // The dummy driver lets audio output open without a sound device.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The audio service gets the channel token from the same config the control machine uses.
        audio_ = std::make_unique<testbed::MachineAudio>(config.channelToken);
        ASSERT_TRUE(audio_->Start());
        input_ = std::make_unique<testbed::MachineInput>();
        cursor_ = std::make_unique<testbed::MachineCursor>();
        delay_ = std::make_unique<testbed::MachineDelayService>();
        delay_->Start();
        window_ = std::make_unique<TestWindow>();
        ASSERT_NE(window_->window(), nullptr);
        // Built last because it reads the port of every simulated service and the window.
        params_ = MakeParams(machine_->Ports());
    }

    void TearDown() override {
        if (session_) {
            // closing is set before the session is destroyed, so a dropped stream is not
            // reconnected during teardown.
            params_->closing = 1;
            DestroySession(session_);
        }
        window_.reset();
        machine_->Stop();
        audio_->Stop();
        delay_->Stop();
        // Default timings go back in place, because they are process-wide and the next test starts
        // from them.
        SetSessionTimings(SessionTimings());
        SetControlStreamTimings(ControlStreamTimings());
        SetHwDecodeDeviceForTesting(nullptr);
        PlayerFolderFixture::TearDown();
    }

    std::unique_ptr<PlayerParams> MakeParams(const testbed::MachinePorts& ports) {
        auto p = std::make_unique<PlayerParams>();
        // Every port comes from a simulated service, so all channels stay on loopback.
        std::strcpy(p->externIp, "127.0.0.1");
        std::strcpy(p->sessionKey, kSessionKey);
        p->controlPort = ports.control;
        p->videoPort = ports.video;
        p->audioPort = audio_->Port();
        p->inputPort = input_->Port();
        p->cursorPort = cursor_->Port();
        p->delayPort = delay_->Port();
        p->keyInterval = 10;
        // The cursor handle and state point into the fixture, so tests can read what the cursor
        // channel applies.
        p->cursorHandle = &remoteCursor_;
        p->cursorState = &cursorState_;
        p->hwDecode = 1;
        p->frameRate = 30;
        // 20000 kbps reaches the machine as a startMbps of 20.
        p->startKbps = 20000;
        // 1280x720 matches the machine's second resolution, so 640,360 is the picture's centre.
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
        ASSERT_EQ(CreateSession(&session_), 0);
        // params_ must outlive the session, and the fixture holds it until TearDown.
        EXPECT_EQ(session_->operations->start(session_, params_.get()), 0);
    }

    // Waits while the window handles its messages, as the program's main thread would.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        return window_->PumpUntil(done, timeout);
    }
    bool WaitForConnected() {
        // connected is written by session threads, hence the acquire load.
        return WaitUntil([this] { return __atomic_load_n(&session_->connected, __ATOMIC_ACQUIRE) == 1; });
    }

    // Puts the session's pipe messages in g_pipeMessages from now on.
    void RecordPipe() {
        // The copy lives in the fixture for as long as the session may call it. Records are
        // cleared after the swap, so only messages sent from here on remain.
        recording_ = *session_->operations;
        recording_.pipeSend = RecordPipeMessage;
        session_->operations = &recording_;
        std::lock_guard<std::mutex> lock(g_pipeMutex);
        g_pipeMessages.clear();
    }

    // As used below: kind 0 is a key with a down or up flag, kind 1 a button or the wheel, and
    // kind 2 an absolute pointer with x in the low 16 bits and y above.
    int Input(int kind, int64_t value, int flag) { return session_->operations->input(session_, kind, value, flag); }

    SessionTimings timings_;
    std::unique_ptr<testbed::RemoteMachine> machine_;
    std::unique_ptr<testbed::MachineAudio> audio_;
    std::unique_ptr<testbed::MachineInput> input_;
    std::unique_ptr<testbed::MachineCursor> cursor_;
    std::unique_ptr<testbed::MachineDelayService> delay_;
    SessionOperations recording_{};
    void* remoteCursor_ = nullptr;
    int cursorState_ = 0;
    std::unique_ptr<TestWindow> window_;
    std::unique_ptr<PlayerParams> params_;
    PlayerSession* session_ = nullptr;
};

TEST_F(SessionTest, BringsVideoUpAndNamesTheDecoderInTheTitle) {
    // Long enough for the first frames on a loaded machine, short enough to wait it out.
    timings_.watchdogMs = 8000;
    SetSessionTimings(timings_);
    Start();
    ASSERT_TRUE(WaitForConnected());
    ASSERT_TRUE(WaitUntil([] { return Counters().framesShown >= 10; }));
    // The title changes from "test" once a decoder is chosen.
    ASSERT_TRUE(WaitUntil([this] { return platform::PlayerWindowTitle(window_->window()) != "test"; }, 2s));
    // No hardware device here: the software decoder was taken and says so.
    EXPECT_EQ(platform::PlayerWindowTitle(window_->window()), "Nimbra_SW_AVC");
    EXPECT_EQ(params_->hwDecode, 0);
    // Frames arrived, so the watchdog lets the session run.
    const auto close = window_->WaitForClose(8500ms);
    EXPECT_FALSE(close) << "closed with " << close->first;

    ASSERT_TRUE(machine_->LastIdentity());
    // Only the first 32 characters of the key are sent as the identity.
    EXPECT_EQ(machine_->LastIdentity()->key, std::string(kSessionKey).substr(0, 32));
    ASSERT_TRUE(machine_->LastStartParameters());
    EXPECT_EQ(machine_->LastStartParameters()->startMbps, 20);

    // A stop ends with the disconnect command as the last one the machine receives.
    session_->operations->stop(session_);
    EXPECT_FALSE(machine_->Commands().empty());
    EXPECT_EQ(machine_->Commands().back().subCode, testbed::kDisconnectSubCode);

    const std::string log = ReadLog();
    const char* lines[] = {"[INFO]connect control stream success.  \r\n",
                           "[INFO]control stream handshake success.  \r\n",
                           "[INFO]start video player success.  \r\n", "[INFO]send disconnect:0.  \r\n"};
    // at only moves forward, so the lines must appear in this order. A missing line leaves at
    // where it was, so the later lines are still checked.
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "in order: " << line;
        if (found != std::string::npos) at = found;
    }
    EXPECT_FALSE(Has(log, kSessionKey));
}

TEST_F(SessionTest, FailedStepsCloseWithTheirReasonAndStepCode) {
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
        // Clears the previous case's fault so that only this case's fault applies.
        machine_->ClearFaults();
        machine_->ScriptFault(c.step, c.fault);
        Start();
        const auto close = window_->WaitForClose(5s);
        ASSERT_TRUE(close);
        EXPECT_EQ(close->first, 2u);
        EXPECT_EQ(close->second, c.code);
        session_->operations->stop(session_);
        // Each case gets a fresh session. session_ is reset to null so TearDown does not destroy
        // it again.
        DestroySession(session_);
        session_ = nullptr;
    }
}

TEST_F(SessionTest, NoControlStreamClosesWithReasonOne) {
    // Connecting fails outright, which closes with reason 1 and code -3.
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
    // The machine is rebuilt with protocol version 0 accepted. The params are rebuilt because its
    // ports change.
    testbed::MachineConfig config = machine_->Config();
    config.protocolVersions.push_back(0);
    machine_ = std::make_unique<testbed::RemoteMachine>(config);
    machine_->Start();
    params_ = MakeParams(machine_->Ports());
    params_->protocolVersion = 0;
    Start();
    const auto close = window_->WaitForClose(5s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 4u);
    EXPECT_EQ(close->second, 1);
}

TEST_F(SessionTest, NoFramesCloseWithReasonSixAfterTheWatchdog) {
    machine_->PauseVideo();
    // With video paused and a 1 s watchdog, the session connects but shows no frame, and closes
    // with reason 6 within the 5 s wait.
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
    ASSERT_TRUE(WaitUntil([this] { return machine_->Handshakes() == 1; }));
    // The second handshake hangs for a while, so a second report finds the reconnect running.
    machine_->ScriptFault(testbed::HandshakeStep::Identity, testbed::StepFault::Silence, 1);
    machine_->DropConnection();
    // A second connection means the reconnect has started; its handshake hangs on the scripted
    // silence. The -2 control event therefore arrives while it runs, and must be answered with
    // "already reconnecting".
    ASSERT_TRUE(WaitUntil([this] { return machine_->Connections() == 2; }));
    OnControlEvent(-2, session_, 0, 0, 0, 0, nullptr);

    ASSERT_TRUE(WaitUntil([this] { return machine_->Handshakes() == 2; }));
    const int shownBefore = Counters().framesShown;
    EXPECT_TRUE(WaitUntil([shownBefore] { return Counters().framesShown > shownBefore + 5; }))
        << "the video came back";
    // Three connections: the first, the silent attempt, and the one that worked.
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
    // Every later start-parameters step is rejected, so each of the five attempts fails. The
    // session closes with reason 7 and the last step code, -6.
    machine_->ScriptFault(testbed::HandshakeStep::StartParameters, testbed::StepFault::Reject);
    machine_->DropConnection();
    const auto close = window_->WaitForClose(10s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 7u);
    EXPECT_EQ(close->second, -6);
    EXPECT_EQ(machine_->Connections(), 1 + 5);
}

TEST_F(SessionTest, NothingIsReconnectedOnceTheWindowIsClosing) {
    Start();
    ASSERT_TRUE(WaitForConnected());
    // Once closing is set, dropping the stream must start no reconnect within a second.
    params_->closing = 1;
    machine_->DropConnection();
    EXPECT_FALSE(WaitUntil([this] { return machine_->Connections() > 1; }, 1s));
    EXPECT_FALSE(Has(ReadLog(), "try to reconnect"));
}

TEST_F(SessionTest, NoticesBecomePipeMessages) {
    Start();
    ASSERT_TRUE(WaitForConnected());
    const SessionOperations* own = session_->operations;
    // Swaps the table by hand like RecordPipe, keeping the session's own table to put back.
    SessionOperations recording = *own;
    recording.pipeSend = RecordPipeMessage;
    session_->operations = &recording;
    g_pipeMessages.clear();

    // With automatic bitrate off, the unflagged bitrate notice passes through. Three pipe messages
    // are expected, in send order.
    params_->autoBitrate = 0;
    ASSERT_TRUE(machine_->SendBitrateNotice(12, 34, 1));  // flagged: ignored
    ASSERT_TRUE(machine_->SendBitrateNotice(15, 0, 0));
    ASSERT_TRUE(machine_->SendUsageNotice(7, 8));
    ASSERT_TRUE(machine_->SendTextNotice("hello"));
    ASSERT_TRUE(WaitUntil(
        [] {
            std::lock_guard<std::mutex> lock(g_pipeMutex);
            return g_pipeMessages.size() >= 3;
        },
        3s));
    // The session's own table is restored before the checks, so later pipe traffic goes to the
    // real pipe.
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
    EXPECT_EQ(text.value1, 5);
    EXPECT_EQ(text.length, 5);
    EXPECT_EQ(text.payload, "hello");
}

TEST_F(SessionTest, StatisticsArePublishedEverySecond) {
    // Paused video keeps the session's own counting out of the figures.
    machine_->PauseVideo();  // only the test moves the counters
    Start();
    PlayerCounters& counters = Counters();
    // Each second takes what the counters gathered; the figures are put back whenever they were
    // taken, so that every second shows them however late this thread looks.
    auto figuresShow = [this, &counters] {
        // When the session has taken and reset a counter to 0, it is refilled, so whichever second
        // is read shows 30 fps and 2621440 bytes.
        if (counters.fpsCounter == 0) counters.fpsCounter = 30;
        if (counters.bytesCounter == 0) counters.bytesCounter = 2621440;
        const SessionStatistics statistics = ReadSessionStatistics(session_);
        return statistics.fps == 30 && statistics.bytesPerSecond == 2621440;
    };
    EXPECT_TRUE(WaitUntil(figuresShow));

    // The loss window restarts every 3 s; the figures are put back whenever it did.
    auto lossShows = [this, &counters] {
        // 900 of 1000 packets received is a 10 % loss, which EXPECT_NEAR allows 2 % either side
        // of.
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

TEST_F(SessionTest, EveryChannelComesUpInOrderAndCarriesItsTraffic) {
    // A 40 ms echo gives a half round trip of about 20 ms, which the checks below bound from below
    // by 15.
    delay_->SetEchoDelay(40ms);
    Start();
    ASSERT_TRUE(WaitForConnected());
    RecordPipe();

    // Sound: the machine's tone reaches the decoder.
    ASSERT_TRUE(audio_->WaitForPlayer(3000));
    EXPECT_EQ(session_->audioStarted, 1);
    const uint64_t decodedBefore = AudioFramesDecoded();
    audio_->Play(30);
    EXPECT_TRUE(WaitUntil([&] { return AudioFramesDecoded() >= decodedBefore + 20; }, 5s));

    // Keys, a button, the wheel, the pointer and relative movement, as the remote machine sees them.
    EXPECT_EQ(Input(0, 0x41, 1), 0);
    EXPECT_EQ(Input(0, 0x10, 1), 0);
    EXPECT_EQ(Input(1, 1, 1), 0);
    EXPECT_EQ(Input(1, 0xFFFF, -120), 0);
    EXPECT_EQ(Input(2, 640 | (360 << 16), 0), 0);  // the middle of a 1280x720 picture
    // The two relative moves sum to 7 and -2, which the machine must see as totals.
    MoveMouse(3, -2);
    MoveMouse(4, 0);
    const auto seen = [this] {
        const testbed::MachineInput::Record r = input_->Snapshot();
        return r.heldKeys == std::vector<uint8_t>{0x41, 0x10} && r.buttons == 1 && r.moveX == 7 &&
               r.moveY == -2 && !r.wheels.empty();
    };
    EXPECT_TRUE(WaitUntil(seen, 3s));
    testbed::MachineInput::Record record = input_->Snapshot();
    EXPECT_EQ(record.wheels, std::vector<int8_t>{-120});
    // 640 of 1280 and 360 of 720 both give 0.5.
    EXPECT_FLOAT_EQ(record.x, 0.5f);
    EXPECT_FLOAT_EQ(record.y, 0.5f);
    // Releasing 0x41 must leave only 0x10 held.
    EXPECT_EQ(Input(0, 0x41, 0), 0);
    EXPECT_TRUE(WaitUntil([this] { return input_->Snapshot().heldKeys == std::vector<uint8_t>{0x10}; }, 3s));

    // The remote cursor: a hide message is applied and acknowledged.
    ASSERT_TRUE(cursor_->WaitForPlayer(3s));
    const uint16_t number = cursor_->Send(testbed::MachineCursor::HideMessage(4));
    // The ack carries the number Send returned, which shows this message was applied.
    EXPECT_TRUE(cursor_->WaitForAck(number, 3s));
    EXPECT_TRUE(WaitUntil([this] { return __atomic_load_n(&cursorState_, __ATOMIC_ACQUIRE) == 3; }, 2s));

    // The delay service: the measured delay goes into the statistics, notices and texts to CoreLink.
    delay_->QueueReply(testbed::MachineDelayService::ResultReply(1, 7));
    delay_->QueueReply(testbed::MachineDelayService::TextReply("余额不足"));
    EXPECT_TRUE(WaitUntil([] { return !PipeMessagesOf(protocol::COMMU_IMMSG).empty(); }, 6s));
    const std::vector<PipeMessage> notices = PipeMessagesOf(protocol::COMMU_IMNOTIFY);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].value1, 7);
    const PipeMessage text = PipeMessagesOf(protocol::COMMU_IMMSG).at(0);
    EXPECT_EQ(text.payload, "余额不足");
    // value1 is the byte length: four 3-byte characters give 12.
    EXPECT_EQ(text.value1, static_cast<int>(text.payload.size()));
    EXPECT_GE(ReadSessionStatistics(session_).udpDelay, 15);
    // ... and the statistics samples carry it.
    EXPECT_TRUE(WaitUntil([] { return !PipeMessagesOf(protocol::COMMU_STATS).empty(); }, 2s));
    const PipeMessage sample = PipeMessagesOf(protocol::COMMU_STATS).back();
    // A statistics sample is 20 bytes. Bytes 6 and 7 are read as a little-endian signed 16-bit
    // delay.
    ASSERT_EQ(sample.length, 20);
    const int16_t delay = static_cast<int16_t>(static_cast<uint8_t>(sample.payload[6]) |
                                               static_cast<uint8_t>(sample.payload[7]) << 8);
    EXPECT_GE(delay, 15);

    session_->operations->stop(session_);
    // After the stop, input is refused with -1.
    EXPECT_EQ(Input(0, 0x42, 1), -1) << "no input once stopped";
    const std::string log = ReadLog();
    const char* lines[] = {"[INFO]control stream handshake success.  \r\n",
                           "[INFO]option stream start success.  \r\n",
                           "[INFO]dxinput device init success.  \r\n",
                           "[INFO]start arrow service success.  \r\n",
                           "[INFO]start video player success.  \r\n",
                           "[INFO]create Audio palyer :0.  \r\n",
                           "[INFO]start audio player: 0.  \r\n",
                           "[INFO]create audio player success.  \r\n",
                           "[INFO]send key synch : 0-",
                           "[INFO]game client start all success.  \r\n",
                           "[INFO]send disconnect:0.  \r\n"};
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "in order: " << line;
        if (found != std::string::npos) at = found;
    }
    const std::vector<testbed::ControlCommand> commands = machine_->Commands();
    // At least one command carries the key-lock subcode.
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                            [](const testbed::ControlCommand& c) { return c.subCode == testbed::kKeyLockSubCode; }));
}

TEST_F(SessionTest, AReconnectGivesEveryChannelANewClientAndStartsTheApplicationOnce) {
    // startMode 0 with a path makes the session ask the machine to start that application. The
    // reconnect below must not ask again.
    params_->startMode = 0;
    std::strcpy(params_->startPaths, "C:\\Games\\game.exe");
    Start();
    ASSERT_TRUE(WaitForConnected());
    ASSERT_TRUE(audio_->WaitForPlayer(3000));
    ASSERT_TRUE(cursor_->WaitForPlayer(3s));
    // The registrations before the drop are the baseline for the audio client registering again.
    const size_t registrations = audio_->Registrations().size();
    EXPECT_EQ(Input(0, 0x57, 1), 0);
    ASSERT_TRUE(WaitUntil([this] { return input_->Snapshot().heldKeys == std::vector<uint8_t>{0x57}; }, 3s));

    machine_->DropConnection();
    ASSERT_TRUE(WaitUntil([this] { return machine_->Handshakes() == 2; }));
    EXPECT_TRUE(WaitUntil([&] { return audio_->Registrations().size() > registrations; }, 3s))
        << "the audio client registered again";
    // The held key survives the reconnect; the channel's counter goes on.
    const uint64_t keyPackets = input_->Snapshot().keyPackets;
    // More key packets after the reconnect, with the same key still held, show the input channel
    // resumed its state.
    EXPECT_TRUE(WaitUntil([&] { return input_->Snapshot().keyPackets > keyPackets + 5; }, 3s));
    EXPECT_EQ(input_->Snapshot().heldKeys, std::vector<uint8_t>{0x57});
    // The machine learns the cursor client's new address from its next keep-alive.
    const int cursorDatagrams = cursor_->DatagramsReceived();
    EXPECT_TRUE(WaitUntil([&] { return cursor_->DatagramsReceived() > cursorDatagrams; }, 3s));
    const uint16_t number = cursor_->Send(testbed::MachineCursor::HideMessage(3));
    EXPECT_TRUE(cursor_->WaitForAck(number, 3s)) << "the cursor client came back";

    int startApplications = 0;
    // The subcode is the body's first two bytes read little-endian. The size check comes first, so
    // short bodies are skipped.
    for (const testbed::ControlMessage& message : machine_->ControlMessages()) {
        if (message.type == testbed::kControlType && message.body.size() >= 2 &&
            (message.body[0] | message.body[1] << 8) == testbed::kStartApplicationSubCode) {
            ++startApplications;
        }
    }
    EXPECT_EQ(startApplications, 1);
    const auto close = window_->WaitForClose(300ms);
    EXPECT_FALSE(close) << "closed with " << close->first;
    EXPECT_TRUE(Has(ReadLog(), "[INFO]reconnect success.  \r\n"));
}

TEST_F(SessionTest, AChannelThatCannotComeBackEndsTheSessionInsteadOfHangingInReconnect) {
    Start();
    ASSERT_TRUE(WaitForConnected());
    // Port 0 makes the input channel's new client fail on every attempt, after the control stream
    // has already reconnected.
    params_->inputPort = 0;  // the input channel's new client cannot be made
    machine_->DropConnection();
    const auto close = window_->WaitForClose(10s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 7u);
    EXPECT_EQ(machine_->Connections(), 1 + 5) << "each attempt reconnected the control stream";
    EXPECT_TRUE(Has(ReadLog(), "[ERROR]reconnect option failed.  \r\n"));
    // A control event after the close must not find the session still marked as reconnecting.
    OnControlEvent(-1, session_, 0, 0, 0, 0, nullptr);
    EXPECT_FALSE(Has(ReadLog(), "already reconnecting")) << "the session is not left reconnecting";
}

TEST_F(SessionTest, AnInputChannelThatDoesNotStartClosesWithReasonThree) {
    // The input channel cannot start at all, which closes with reason 3.
    params_->inputPort = 0;
    Start();
    const auto close = window_->WaitForClose(5s);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->first, 3u);
}

TEST_F(SessionTest, DelayServiceEventsBecomeStatisticsAndPipeMessages) {
    machine_->PauseVideo();
    Start();
    RecordPipe();
    const struct {
        int kind;
        const char* text;
        int value1, value2;
        int pipeType;  // -1: none
    } cases[] = {
        {kDelayMeasured, nullptr, 23, 0, -1},
        {MSG_IM_NOTIFY, nullptr, 5, 6, protocol::COMMU_IMNOTIFY},
        {MSG_IM_NOMONEY, nullptr, 9, 0, protocol::COMMU_NOMONEY},
        {MSG_IM_CHANGE, nullptr, 0, 0, protocol::COMMU_IMCHANGE},
        {MSG_IM_CLOSE, nullptr, 0, 0, -1},
        {MSG_IM_STRING, "abc", 3, 0, protocol::COMMU_IMMSG},
        {2, nullptr, 1, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        {
            std::lock_guard<std::mutex> lock(g_pipeMutex);
            g_pipeMessages.clear();
        }
        // Calls the delay service's event handler directly, with the session as context.
        OnDelayServiceEvent(c.kind, c.text, c.value1, c.value2, 0, 0, session_);
        std::vector<PipeMessage> sent;
        {
            std::lock_guard<std::mutex> lock(g_pipeMutex);
            for (const PipeMessage& m : g_pipeMessages) {
                // Statistics samples are filtered out because the session sends them on its own
                // timer at any moment.
                if (m.type != protocol::COMMU_STATS) sent.push_back(m);
            }
        }
        if (c.pipeType < 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, c.pipeType);
        EXPECT_EQ(sent[0].value1, c.value1);
        if (c.text) {
            EXPECT_EQ(sent[0].payload, c.text);
        }
    }
    // The delay from the first case is the one the statistics show; no later event changed it.
    EXPECT_EQ(ReadSessionStatistics(session_).udpDelay, 23);
}

// CoreLink drops a message longer than it reads whole: a machine text that would not fit is
// cut at a character boundary, whether it came over the control stream or the delay service,
// and a JSON one is cut inside its text so that it still reads.
TEST_F(SessionTest, AMachineTextLongerThanCoreLinkReadsIsCutAtACharacterBoundary) {
    machine_->PauseVideo();
    Start();
    ASSERT_TRUE(WaitForConnected());
    RecordPipe();
    std::string controlText = "ab";
    while (controlText.size() + 3 <= 4092) controlText += "余";  // as much as a control body holds
    const std::string serviceText = "ab" + [] {
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "余";
        return text;
    }();
    // Two ASCII bytes, then 3-byte characters: the last whole one ends 2 bytes short of the room.
    const size_t kept = protocol::kCoreLinkPayloadLimit - 2;
    // Header plus kept bytes fit what the reader takes whole.
    ASSERT_LE(protocol::kPipeHeaderSize + kept, protocol::kCoreLinkReadLimit);

    ASSERT_TRUE(machine_->SendTextNotice(controlText));
    ASSERT_TRUE(WaitUntil([] { return !PipeMessagesOf(protocol::COMMU_IMMSG).empty(); }, 3s));
    OnDelayServiceEvent(MSG_IM_STRING, serviceText.c_str(), static_cast<int>(serviceText.size()), 0, 0, 0,
                        session_);
    const std::vector<PipeMessage> texts = PipeMessagesOf(protocol::COMMU_IMMSG);
    ASSERT_EQ(texts.size(), 2u);
    for (const PipeMessage& text : texts) {
        // Both texts start with "ab" followed by the same character, so each is cut to the same
        // kept prefix.
        EXPECT_EQ(text.length, static_cast<int>(kept));
        EXPECT_EQ(text.value1, static_cast<int>(kept));
        EXPECT_EQ(text.payload, controlText.substr(0, kept));
    }
    const std::string log = ReadLog();
    EXPECT_TRUE(Has(log, "[WARN]machine text of " + std::to_string(controlText.size()) + " bytes cut to " +
                             std::to_string(kept) + ". "));
    EXPECT_TRUE(Has(log, "[WARN]machine text of 6002 bytes cut to " + std::to_string(kept) + ". "));

    // A time-slot message as long as a control body holds still reads as one: its text is cut.
    const std::string start = R"({"type":"push_starttimeslot","data":{"msg":")";
    std::string msg;
    while (start.size() + msg.size() + 3 + 3 <= 4092) msg += "段";  // as much as a control body holds
    const std::string timeSlot = start + msg + R"("}})";
    ASSERT_GT(timeSlot.size(), protocol::kCoreLinkPayloadLimit);
    ASSERT_TRUE(machine_->SendTextNotice(timeSlot));
    ASSERT_TRUE(WaitUntil([] { return PipeMessagesOf(protocol::COMMU_IMMSG).size() == 3; }, 3s));
    const PipeMessage json = PipeMessagesOf(protocol::COMMU_IMMSG).back();
    EXPECT_LE(json.payload.size(), protocol::kCoreLinkPayloadLimit);
    EXPECT_EQ(json.value1, static_cast<int>(json.payload.size()));
    // rfind(start, 0) == 0 means the payload begins with the JSON prefix untouched.
    EXPECT_EQ(json.payload.rfind(start, 0), 0u);
    EXPECT_EQ(json.payload.substr(json.payload.size() - 3), "\"}}") << "the JSON is whole";
    const std::string cut = json.payload.substr(start.size(), json.payload.size() - start.size() - 3);
    EXPECT_EQ(msg.rfind(cut, 0), 0u);
    // The cut text must be made of whole 3-byte characters.
    EXPECT_EQ(cut.size() % 3, 0u) << "whole characters";
}

// A stranger on the network aims at the port the player's delay service talks from, connects
// if it can, sends forged replies and disconnects: none of it is taken for the machine's, so no
// notice reaches CoreLink and the polls go on over the one connection.
TEST_F(SessionTest, AStrangerOnTheDelayServicePortIsNotTaken) {
    machine_->PauseVideo();
    Start();
    // Waits until the service's client port is known and a poll has got through, so the stranger
    // aims at a live port.
    ASSERT_TRUE(WaitUntil([this] { return delay_->LastClientPort() != 0 && delay_->PollsReceived() > 0; }));
    RecordPipe();

    // One peer slot and one channel are enough for the stranger to connect and send.
    ENetHost* stranger = enet_host_create(nullptr, 1, 1, 0, 0);
    ASSERT_NE(stranger, nullptr);
    ENetAddress player{};
    enet_address_set_host_ip(&player, "127.0.0.1");
    player.port = delay_->LastClientPort();
    ENetPeer* peer = enet_host_connect(stranger, &player, 1, 0);
    ASSERT_NE(peer, nullptr);
    const std::vector<std::vector<uint8_t>> forged = {
        testbed::MachineDelayService::TextReply("forged notice"),
        testbed::MachineDelayService::ResultReply(2, 666),  // low balance
    };
    bool connected = false;
    const auto end = std::chrono::steady_clock::now() + 2s;
    // The predicate turns true only after 2 s, so the stranger host is serviced throughout. If it
    // ever connected, both forged replies are sent on every pass.
    WaitUntil([&] {
        ENetEvent event{};
        while (enet_host_service(stranger, &event, 5) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        }
        for (size_t i = 0; connected && i < forged.size(); ++i) {
            const std::vector<uint8_t>& bytes = forged[i];
            enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        }
        enet_host_flush(stranger);
        return std::chrono::steady_clock::now() > end;
    });
    if (connected) {
        enet_peer_disconnect_now(peer, 0);
        enet_host_flush(stranger);
    }
    enet_host_destroy(stranger);
    const uint64_t polls = delay_->PollsReceived();
    // Two more polls after the stranger has gone show the service still polling on its own
    // connection.
    ASSERT_TRUE(WaitUntil([&] { return delay_->PollsReceived() >= polls + 2; }));

    EXPECT_FALSE(connected) << "the player's host has no slot for a second peer";
    EXPECT_EQ(delay_->Connections(), 1u);
    for (int type : {protocol::COMMU_IMMSG, protocol::COMMU_NOMONEY, protocol::COMMU_IMNOTIFY,
                     protocol::COMMU_IMCHANGE}) {
        EXPECT_TRUE(PipeMessagesOf(type).empty()) << type;
    }
    // With no connection from the stranger, no forged notice, and no reconnect, the service's
    // single connection has kept working.
    EXPECT_FALSE(Has(ReadLog(), "try to reconnect"));
}

}  // namespace
