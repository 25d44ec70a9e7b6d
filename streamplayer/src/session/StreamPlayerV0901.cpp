#include "session/StreamPlayerV0901.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/AudioPlayer.h"
#include "base/PlayerCounters.h"
#include "base/PlayerLog.h"
#include "base/PlayerParams.h"
#include "cursor/RtpNetworkService.h"
#include "input/DxInput.h"
#include "input/RtpInputList.h"
#include "net/DelayTestService.h"
#include "net/TcpControlStream.h"
#include "platform/Clock.h"
#include "platform/InputDevices.h"
#include "platform/PlayerWindow.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/BitrateControl.h"
#include "session/CommuPipe.h"
#include "session/MachineText.h"
#include "video/RtpVideoDepacketizer.h"
#include "video/VideoPlayer.h"

namespace {

// Close reasons the session posts to its window.
enum CloseReason {
    kReasonControlConnect = 1,
    kReasonHandshake = 2,
    kReasonInputChannel = 3,
    kReasonVideoStart = 4,
    kReasonVideoDevice = 5,
    kReasonNoFrames = 6,
    kReasonReconnect = 7,
    kReasonMouseDevice = 17,
};

constexpr int kProtocolVersion2019A = 20190222;
constexpr int kProtocolVersion2019B = 20190221;
constexpr int kFewestFramesShown = 3;
constexpr int kLossWindowMs = 3000;
constexpr int kLossHoldMs = 2000;
constexpr float kLossThreshold = 0.01f;

std::mutex g_timingsMutex;
SessionTimings g_timings;

// The session behind the public head the channels see.
struct Session : PlayerSession {
    SessionTimings timings;

    std::mutex mutex;  // guards the switches and threads below
    std::condition_variable wake;
    bool started = false;
    bool stopping = false;           // SessionStop began: the session's own threads end
    bool statisticsRunning = false;  // until the session is destroyed
    bool videoSetUp = false;
    bool inputStarted = false;
    bool arrowStarted = false;
    bool audioCreated = false;
    bool delayServiceStarted = false;
    std::unique_ptr<platform::RelativeMouse> mouse;  // read by the input channel's mouse thread
    bool connectedOnce = false;                      // every channel was started
    bool lostWhileConnecting = false;                // the control stream broke before that
    std::thread connectThread;
    std::thread watchdogThread;
    std::thread reconnectThread;
    std::vector<std::thread> statisticsThreads;

    // Tested and set in one step: the control stream's receive and keep-alive threads may both
    // report the same loss.
    std::atomic<bool> reconnecting{false};

    std::atomic<int> fps{0};
    std::atomic<int> bytesPerSecond{0};
    std::atomic<int> packetsPerSecond{0};
    std::atomic<float> lossRatio{0};
    std::atomic<int> udpDelay{0};
};

// The session the control stream reports to. Events carrying any other session pointer (one
// already destroyed, say) are not ours to read.
std::atomic<Session*> g_liveSession{nullptr};

Session* AsSession(PlayerSession* session) { return static_cast<Session*>(session); }

// Waits `ms` or until `until` holds; returns what `until` says.
template <typename Predicate>
bool WaitFor(Session* s, int ms, Predicate until) {
    std::unique_lock<std::mutex> lock(s->mutex);
    return s->wake.wait_for(lock, std::chrono::milliseconds(ms), until);
}

bool Stopping(Session* s) {
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->stopping;
}

void PostClose(Session* s, int reason, int detail) {
    platform::PostWindowMessage(WindowOf(*s->params), platform::kMessageClose, static_cast<uintptr_t>(reason),
                                detail);
}

bool VideoChannelRuns(int protocolVersion) {
    return protocolVersion == kProtocolVersion2019A || protocolVersion == kProtocolVersion2019B;
}

std::string WindowTitle(const PlayerParams& params) {
    std::string title = "Nimbra";
    title += params.hwDecode ? "_HW" : "_SW";
    title += params.hevc ? "_HEVC" : "_AVC";
    if (params.textureMode == 4) title += "_TEX";
    return title;
}

// ---- Statistics ----

void RunEvery(Session* s, int periodMs, void (*step)(Session*)) {
    while (!WaitFor(s, periodMs, [s] { return !s->statisticsRunning; })) step(s);
}

void PublishFps(Session* s) { s->fps = Counters().fpsCounter.exchange(0); }
void PublishBytes(Session* s) { s->bytesPerSecond = Counters().bytesCounter.exchange(0); }
void PublishPackets(Session* s) { s->packetsPerSecond = Counters().packetsCounter.exchange(0); }

void RunLossThread(Session* s) {
    PlayerCounters& counters = Counters();
    uint32_t windowStart = platform::TickCountMs();
    uint32_t lastHighLoss = windowStart;
    while (!WaitFor(s, 10, [s] { return !s->statisticsRunning; })) {
        const uint32_t now = platform::TickCountMs();
        if (now - windowStart >= kLossWindowMs) {
            counters.expectedPackets = 0;
            counters.receivedPackets = 0;
            windowStart = now;
        }
        const int expected = counters.expectedPackets;
        if (expected == 0) continue;
        const float ratio =
            1.0f - static_cast<float>(counters.receivedPackets) / static_cast<float>(expected);
        if (ratio > kLossThreshold) {
            s->lossRatio = ratio;
            lastHighLoss = now;
        } else if (now - lastHighLoss > kLossHoldMs) {
            s->lossRatio = ratio;
        }
    }
}

void StartStatistics(Session* s) {
    PlayerCounters& counters = Counters();
    counters.fpsCounter = 0;
    counters.bytesCounter = 0;
    counters.packetsCounter = 0;
    counters.expectedPackets = 0;
    counters.receivedPackets = 0;
    counters.framesShown = 0;
    s->statisticsRunning = true;
    s->statisticsThreads.emplace_back(RunEvery, s, 1000, PublishFps);
    s->statisticsThreads.emplace_back(RunEvery, s, 1000, PublishBytes);
    s->statisticsThreads.emplace_back(RunEvery, s, 1000, PublishPackets);
    s->statisticsThreads.emplace_back(RunLossThread, s);
}

// ---- Bringing the channels up ----

void RunFrameWatchdog(Session* s) {
    if (WaitFor(s, s->timings.watchdogMs, [s] { return s->stopping; })) return;
    const int shown = Counters().framesShown;
    if (shown < kFewestFramesShown) {
        PLOG_WARN("do not recv frame after connection :%d. ", shown);
        PostClose(s, kReasonNoFrames, shown);
    }
}

void StartReconnect(Session* s, int code);

// The cursor channel reports a silent remote machine; it logs that itself and keeps
// acknowledging, which is all there is to do.
void OnArrowEvent(void* /*session*/, int /*event*/) {}

// Sound is a nicety: no failure here ends the session.
void StartAudio(Session* s) {
    PlayerParams* params = s->params;
    const int created = CreateAudioPlayer(params->audioPort, params->audioDump, params->externIp,
                                          params->channelToken, WindowOf(*params));
    if (created != 0) {
        PLOG_ERROR("create audio player failed. ");
        return;
    }
    s->audioCreated = true;
    PLOG_INFO("create Audio palyer :%d. ", created);
    const int started = StartAudioPlayer();
    if (started == 0) {
        s->audioStarted = 1;
        PLOG_INFO("start audio player: %d. ", started);
    }
    PLOG_INFO("create audio player success. ");
}

// A lock key's state as the remote machine takes it: bit 15 held, bit 0 toggled on.
int KeyStateWord(int virtualKey) {
    return (platform::KeyHeld(virtualKey) ? 0x8000 : 0) | (platform::KeyToggled(virtualKey) ? 1 : 0);
}

// The remote machine starts its Caps Lock and Num Lock where the local keyboard has them.
void SendKeyLocks() {
    const int caps = KeyStateWord(platform::kKeyCapsLock);
    const int sent = ControlSend(kControlKeyLock, caps, KeyStateWord(platform::kKeyNumLock));
    PLOG_INFO("send key synch : %d-%d. ", sent, caps);
}

void SessionConnectProc(Session* s) {
    PlayerParams* params = s->params;
    __atomic_store_n(&s->connected, 0, __ATOMIC_RELEASE);
    s->audioStarted = 0;

    int result = ConnectControlStream(params->controlPort, params, s);
    if (result != 0) return PostClose(s, kReasonControlConnect, result);
    PLOG_INFO("connect control stream success. ");

    result = ControlHandshake(params);
    if (result != 0) return PostClose(s, kReasonHandshake, result);
    PLOG_INFO("control stream handshake success. ");
    if (Stopping(s)) return;

    result =
        StartOptionStream(params->channelToken, params->externIp, params->inputPort, params->keyInterval);
    if (result != 0) return PostClose(s, kReasonInputChannel, result);
    s->inputStarted = true;
    PLOG_INFO("option stream start success. ");

    int mouseError = 0;
    s->mouse = platform::OpenRelativeMouse(WindowOf(*params), kMouseBufferRecords, &mouseError);
    result = s->mouse ? InitDxInput(s->mouse.get()) : mouseError;
    if (result != 0) {
        PLOG_ERROR("init input device failed :%d. ", result);
        return PostClose(s, kReasonMouseDevice, result);
    }
    PLOG_INFO("dxinput device init success. ");

    result = StartArrowService(params->channelToken, params->externIp, params->cursorPort, WindowOf(*params),
                               params->cursorHandle, params->cursorState, OnArrowEvent, s);
    if (result != 0) PLOG_WARN("start arrow service failed :%d. ", result);
    s->arrowStarted = result == 0;
    PLOG_INFO("start arrow service success. ");
    if (Stopping(s)) return;

    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->stopping) return;
        SetupVideoPlayer(params->remoteHeight, params->remoteWidth, WindowOf(*params), &params->hevc,
                         &params->hwDecode, params->textureMode, params->videoDump, params->disMode, params,
                         s);
        s->videoSetUp = true;
    }
    result = StartVideoPlayer(params->protocolVersion, params->externIp, params->videoPort);
    if (result != 0) {
        PLOG_ERROR("Start video player failed :%d. ", result);
        return PostClose(s, result == -1 ? kReasonVideoDevice : kReasonVideoStart, result);
    }
    PLOG_INFO("start video player success. ");

    StartAudio(s);

    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        __atomic_store_n(&s->connected, 1, __ATOMIC_RELEASE);
        s->connectedOnce = true;
        lost = s->lostWhileConnecting;
    }
    // A loss between the handshake and here had nobody to reconnect it.
    if (lost) StartReconnect(s, -1);

    SendKeyLocks();
    PLOG_INFO("game client start all success. ");

    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->stopping) return;
        s->watchdogThread = std::thread(RunFrameWatchdog, s);
    }

    if (Stopping(s)) return;
    result = StartDelayTestService(params->delayPort, params->externIp, OnDelayServiceEvent, s);
    if (result != 0) PLOG_ERROR("start delay test failed:%d-%d. ", result, errno);
    s->delayServiceStarted = true;  // its restart thread runs even when the first connect failed

    StartPipeLink(s);
    SetManualBitrateSwitch(params->autoBitrate ? 0 : 1);
    StartBitrateThread(s, [s] {
        BitrateStatistics statistics;
        statistics.fps = s->fps;
        statistics.bytesPerSecond = s->bytesPerSecond;
        statistics.lossRatio = s->lossRatio;
        statistics.udpDelay = s->udpDelay;
        return statistics;
    });

    platform::SetPlayerWindowTitle(WindowOf(*params), WindowTitle(*params));
}

// ---- Reconnecting ----

// Gives the channels new clients towards the machine that took the session back: 0, or the
// failing channel's code once its line is logged.
int RestartChannelClients(Session* s) {
    PlayerParams* params = s->params;
    int result = RestartOptionStream(params->externIp, params->inputPort);
    if (result != 0) {
        PLOG_ERROR("reconnect option failed. ");
        return result;
    }
    if (s->arrowStarted) {
        result = RestartArrowService(params->externIp, params->cursorPort);
        if (result != 0) {
            PLOG_ERROR("reconnect arrow failed. ");
            return result;
        }
    }
    if (VideoChannelRuns(params->protocolVersion)) {
        const int video = RestartVideoChannel(params->externIp, params->videoPort);
        if (video != 0) PLOG_ERROR("reconnect video failed:%d. ", video);
    }
    if (s->audioStarted) {
        result = RestartAudioChannel(params->channelToken, params->externIp, params->audioPort);
        if (result != 0) {
            PLOG_ERROR("reconnect audio failed. ");
            return result;
        }
    }
    return 0;
}

// A channel that cannot get its client back counts as a failed attempt, like a failed
// handshake: the session either comes back whole or ends, and is never left reconnecting.
void SessionReconnectProc(Session* s) {
    PlayerParams* params = s->params;
    int result = 0;
    for (int attempt = 0; attempt < s->timings.reconnectAttempts; ++attempt) {
        if (attempt > 0 && WaitFor(s, s->timings.reconnectPauseMs, [s] { return s->stopping; })) return;
        if (Stopping(s)) return;
        result = ConnectControlStream(params->controlPort, params, s);
        if (result == 0) result = ControlHandshake(params, true);
        if (result == 0) result = RestartChannelClients(s);
        if (result == 0) {
            PLOG_INFO("reconnect success. ");
            s->reconnecting = false;
            return;
        }
        CloseControlStream();
    }
    CloseControlStream();
    PostClose(s, kReasonReconnect, result);
}

void StartReconnect(Session* s, int code) {
    PLOG_INFO("client disconnect and try to reconnect:%d %u. ", code, platform::TickCountMs());
    bool expected = false;
    if (!s->reconnecting.compare_exchange_strong(expected, true)) {
        PLOG_INFO("already reconnecting, please wait. ");
        return;
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->stopping) return;
    platform::PostWindowMessage(WindowOf(*s->params), platform::kMessagePaint, 0, 0);  // the splash shows
    if (s->audioStarted) StopAudioChannel();
    CloseVideoClient();
    if (s->inputStarted) CloseOptionClient();
    if (s->arrowStarted) CloseArrowClient();  // its pending fragments go too
    CloseControlStream();
    // The last reconnect cleared `reconnecting` as its final step: it has ended or is ending.
    if (s->reconnectThread.joinable()) s->reconnectThread.join();
    s->reconnectThread = std::thread(SessionReconnectProc, s);
}

// ---- The operations ----

int SessionStart(PlayerSession* session, PlayerParams* params) {
    Session* s = AsSession(session);
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->started) return 0;
    s->started = true;
    s->params = params;
    s->audioStarted = 0;
    StartStatistics(s);
    s->connectThread = std::thread(SessionConnectProc, s);
    return 0;
}

void SessionStop(PlayerSession* session) {
    Session* s = AsSession(session);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->started || s->stopping) return;
        s->stopping = true;
    }
    s->wake.notify_all();
    // Nothing else may use the control stream or the video player while they are taken down.
    for (std::thread* thread : {&s->connectThread, &s->reconnectThread, &s->watchdogThread}) {
        if (thread->joinable()) thread->join();
    }

    const int sent = ControlSend(kControlDisconnect, 0, 0);
    PLOG_INFO("send disconnect:%d. ", sent);
    __atomic_store_n(&s->connected, 0, __ATOMIC_RELEASE);  // no more input is taken
    CloseControlStream();
    if (s->audioCreated) {
        DestroyAudioPlayer();
        s->audioCreated = false;
        s->audioStarted = 0;
    }
    if (s->videoSetUp) {
        CloseVideoPlayer();  // joins the decode thread and the video channel, then frees the frame queue
        s->videoSetUp = false;
    }
    if (s->arrowStarted) {
        StopArrowService();
        s->arrowStarted = false;
    }
    // The channel's stop also joins the mouse threads, which read the device freed after it.
    if (s->inputStarted || s->mouse) {
        StopOptionStream();
        s->inputStarted = false;
    }
    s->mouse.reset();
}

int SessionInput(PlayerSession* session, int kind, int64_t value, int flag) {
    if (__atomic_load_n(&session->connected, __ATOMIC_ACQUIRE) == 0) {
        PLOG_PRINT("is now connecting, please wait..  ");
        return -1;
    }
    PlayerParams* params = session->params;
    int width = 0, height = 0;
    platform::PlayerWindowClientSize(WindowOf(*params), &width, &height);
    return OptionStreamInput(*params, kind, value, flag, width, height);
}

int SessionPipeSend(PlayerSession* /*session*/, int type, int value1, int value2, int value3, int value4,
                    int length, const uint8_t* payload) {
    return SendCommuPipeMessage(type, value1, value2, value3, value4, length, payload);
}

int SessionControlSend(PlayerSession* /*session*/, int subCode, int value1, int value2) {
    return ControlSend(subCode, value1, value2);
}

void SessionSetDisplayMode(PlayerSession* session, int mode) {
    if (PlayerParams* params = session->params) params->disMode = mode;
    SetVideoDisplayMode(mode);
}

// CoreLink reads a message whole, and one longer than it reads ends the link, so a machine text
// is shortened to what fits.
void SendMachineText(Session* s, const char* text, int length) {
    if (length < 0 || (length > 0 && !text)) return;
    const std::string fits =
        FitMachineText(std::string_view(text, static_cast<size_t>(length)), protocol::kCoreLinkPayloadLimit);
    const int size = static_cast<int>(fits.size());
    if (size < length) PLOG_WARN("machine text of %d bytes cut to %d. ", length, size);
    s->operations->pipeSend(s, protocol::COMMU_IMMSG, size, 0, 0, 0, size,
                            reinterpret_cast<const uint8_t*>(fits.data()));
}

int SessionReserved(PlayerSession* /*session*/) { return 0; }

constexpr SessionOperations kSessionOperations = {
    SessionStart,       SessionStop,           SessionInput,    SessionPipeSend,
    SessionControlSend, SessionSetDisplayMode, SessionReserved,
};

}  // namespace

int CreateSession(PlayerSession** session) {
    Session* s = new (std::nothrow) Session();
    if (!s) return -1;
    {
        std::lock_guard<std::mutex> lock(g_timingsMutex);
        s->timings = g_timings;
    }
    s->operations = &kSessionOperations;
    *session = s;
    g_liveSession = s;
    SetControlEventCallback(OnControlEvent);
    return 0;
}

void DestroySession(PlayerSession* session) {
    if (!session) return;
    Session* s = AsSession(session);
    SessionStop(s);
    // These run on after the stop, until the player ends.
    if (s->delayServiceStarted) StopDelayTestService();
    StopBitrateThread();
    StopPipeLink();
    Session* expected = s;
    if (g_liveSession.compare_exchange_strong(expected, nullptr)) SetControlEventCallback(nullptr);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->statisticsRunning = false;
    }
    s->wake.notify_all();
    for (std::thread& thread : s->statisticsThreads) thread.join();
    delete s;
}

void OnControlEvent(int code, PlayerSession* session, int value1, int value2, int flag, int length,
                    const char* text) {
    if (!session || session != g_liveSession.load()) return;
    Session* s = AsSession(session);
    PlayerParams* params = s->params;
    if (!params) return;
    switch (code) {
        case kControlBitrate:
            if (flag != 0 || params->autoBitrate) return;
            s->operations->pipeSend(s, protocol::COMMU_BITRATE, value1, value2, 0, 0, 0, nullptr);
            return;
        case kControlUsage:
            s->operations->pipeSend(s, protocol::COMMU_IMNOTIFY, value1, value2, 0, 0, 0, nullptr);
            return;
        case kControlText:
            SendMachineText(s, text, length);
            return;
        case -1:
        case -2:
        case -3: {
            if (params->closing) return;
            {
                // Until every channel is up, a failing step of the connect thread reports the
                // loss; one that breaks nothing there is picked up when the channels are up.
                std::lock_guard<std::mutex> lock(s->mutex);
                if (!s->connectedOnce) {
                    s->lostWhileConnecting = true;
                    return;
                }
            }
            StartReconnect(s, code);
            return;
        }
        default:
            return;
    }
}

void OnDelayServiceEvent(int kind, const char* text, int value1, int value2, int /*reserved1*/,
                         int /*reserved2*/, void* context) {
    auto* s = static_cast<Session*>(context);
    if (!s || !s->params) return;
    auto pipeSend = [s](int type, int v1, int v2, int length = 0, const char* payload = nullptr) {
        s->operations->pipeSend(s, type, v1, v2, 0, 0, length, reinterpret_cast<const uint8_t*>(payload));
    };
    switch (kind) {
        case kDelayMeasured:
            s->udpDelay = value1;
            SetVideoRoundTrip(2 * value1);  // how long the video waits for its resends
            PLOG_PRINT("delay:%d ms. ", value1);
            return;
        case MSG_IM_NOTIFY:
            PLOG_INFO("MSG_IM_NOTIFY:%d-%d. ", value1, value2);
            return pipeSend(protocol::COMMU_IMNOTIFY, value1, value2);
        case MSG_IM_NOMONEY:
            PLOG_INFO("MSG_IM_NOMONEY:%d. ", value1);
            return pipeSend(protocol::COMMU_NOMONEY, value1, 0);
        case MSG_IM_CHANGE:
            PLOG_INFO("MSG_IM_CHANGE. ");
            return pipeSend(protocol::COMMU_IMCHANGE, 0, 0);
        case MSG_IM_CLOSE:
            PLOG_INFO("MSG_IM_CLOSE. ");
            return;
        case MSG_IM_STRING:
            if (!text || value1 < 0) return;
            PLOG_INFO("MSG_IM_STRING, len:%d, %s. ", value1, text);
            return SendMachineText(s, text, value1);
        default:
            return;
    }
}

SessionStatistics ReadSessionStatistics(PlayerSession* session) {
    Session* s = AsSession(session);
    SessionStatistics statistics;
    statistics.fps = s->fps;
    statistics.bytesPerSecond = s->bytesPerSecond;
    statistics.packetsPerSecond = s->packetsPerSecond;
    statistics.lossRatio = s->lossRatio;
    statistics.udpDelay = s->udpDelay;
    return statistics;
}

void SetSessionTimings(const SessionTimings& timings) {
    std::lock_guard<std::mutex> lock(g_timingsMutex);
    g_timings = timings;
}
