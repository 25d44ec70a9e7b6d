/*
 * Links the player to CoreLink over two named pipes: one for writing to CoreLink, one for reading
 * from it. A connect thread waits, opens both pipes and starts a reader thread. That thread
 * decodes each message and turns bitrate, close and display-mode requests into session actions.
 * Writers share the opened PipeEnds through a shared_ptr, so closing the link never frees pipes a
 * writer is still using. An atomic `connected` flag makes exactly one of the close, the reader or
 * a failing writer report the break and tear the link down.
 */
#include "session/CommuPipe.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/PlayerLog.h"
#include "base/PlayerParams.h"
#include "net/TcpControlStream.h"
#include "platform/Clock.h"
#include "platform/NamedPipe.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/BitrateControl.h"
#include "session/StreamPlayerV0901.h"

namespace {

using platform::PipeResult;

// The wparam EndSession posts with the close message.
constexpr uintptr_t kCloseWithoutBox = 255;
// The pause between reads; the cancel token cuts it short.
constexpr int kReadPauseMs = 1;
// COMMU_BITRATE modes 1 to 4.
constexpr int kFixedKbps[] = {20000, 15000, 10000, 6000};

// One opened pair of pipes, shared by the reader and the writers using it, so the descriptors
// close only after the last of them let go; `cancel` ends every wait on them.
struct PipeEnds {
    platform::PipeCancel cancel;
    std::unique_ptr<platform::PipeConnection> write, read;
};

// Never destroyed, so the writers' lock outlives every writer, even at exit.
struct CommuLink {
    // Kept apart from `mutex`, so a slow write never blocks a close that needs `mutex` to take the
    // ends away.
    std::mutex writeLock;  // one message at a time on the write pipe

    std::mutex mutex;                // guards what follows
    std::shared_ptr<PipeEnds> ends;  // null while closed
    PlayerSession* session = nullptr;
    std::thread reader;
    // Exchanged to false by whoever ends the link, so only that caller logs the loss and tears the
    // link down.
    std::atomic<bool> connected{false};
};

CommuLink& TheLink() {
    static CommuLink* link = new CommuLink();
    return *link;
}

// The connect thread and its cancel token. The thread holds a raw pointer to the token, so the
// token must outlive the join.
struct PipeThread {
    std::mutex mutex;
    std::thread thread;
    std::unique_ptr<platform::PipeCancel> stop;
};

PipeThread& ThePipeThread() {
    static PipeThread* pipeThread = new PipeThread();
    return *pipeThread;
}

// A test hook. It is copied under the lock and called outside it, so a poster that posts again
// cannot deadlock.
std::mutex g_posterMutex;
WindowPoster g_poster;

platform::PlayerWindow* WindowOf(PlayerSession* session) {
    return session && session->params ? session->params->window : nullptr;
}

bool PostToWindow(PlayerSession* session, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    WindowPoster poster;
    {
        std::lock_guard<std::mutex> lock(g_posterMutex);
        poster = g_poster;
    }
    platform::PlayerWindow* window = WindowOf(session);
    return poster ? poster(window, message, wparam, lparam)
                  : platform::PostWindowMessage(window, message, wparam, lparam);
}

// Holds its own reference to the ends, so the pipes stay open while it reads even after a close
// has taken them from the link. On a failed read it reports the break itself; that teardown runs
// on this thread and skips joining it.
void CommuPipeReadProc(std::shared_ptr<PipeEnds> ends, PlayerSession* session) {
    std::vector<uint8_t> message;
    for (;;) {
        const PipeResult result = ends->read->Read(message, protocol::kPlayerReadLimit, &ends->cancel);
        if (result == PipeResult::Cancelled) return;  // closing
        // A message too long to read whole fails the read as a broken pipe does.
        if (result != PipeResult::Ok) {
            OnCommuPipeMessage(nullptr, -1, session);
            return;
        }
        OnCommuPipeMessage(message.data(), static_cast<int>(message.size()), session);
        if (ends->cancel.SleepFor(kReadPauseMs)) return;
    }
}

// OpenPipe waits and opens in one call: only a pipe found but refused is a failed open.
bool WaitEnded(PipeResult result) { return result != PipeResult::Ok && result != PipeResult::PeerRefused; }

// Ends the reader and closes the pipes; `wasConnected` tells whether this call took the link
// down.
void TearDownLink(bool wasConnected) {
    // The reader is joined outside `link.mutex`, because a reader reporting a break takes that
    // mutex in TearDownLink. Shutting the pipes down first makes its blocked read return.
    CommuLink& link = TheLink();
    std::shared_ptr<PipeEnds> ends;
    std::thread reader;
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        ends = std::move(link.ends);
        // The reader closing the link itself returns right after; the next close joins it.
        if (link.reader.joinable() && link.reader.get_id() != std::this_thread::get_id()) {
            reader = std::move(link.reader);
        }
    }
    if (ends) {
        ends->cancel.Cancel();
        ends->write->Shutdown();  // CoreLink sees the end now, whoever still holds the ends
        ends->read->Shutdown();
    }
    if (reader.joinable()) reader.join();
    // This drops only this caller's reference; the descriptors close when the last writer also
    // lets go.
    ends.reset();
    if (wasConnected) std::fputs("close pipe client", stderr);
}

// Mode 2 fixes 15000, sends 15 to the remote machine and stores 15 as startKbps. Any mode outside
// 0 to 4 sends 20 but leaves the manual switch and the controller alone. Mode 0 sends nothing.
void ChangeBitrate(PlayerSession* session, int mode) {
    if (mode == 0) {
        SetManualBitrateSwitch(0);
        PLOG_INFO("change to auto bitrate. ");
        return;
    }
    int kbps = kHighestKbps;
    if (mode >= 1 && mode <= 4) {
        kbps = kFixedKbps[mode - 1];
        SetManualBitrateSwitch(1);
        SetBitrateControllerCurrent(kbps);
    }
    SendControlThrough(session, kControlBitrate, kbps / 1000, 0);
    PLOG_INFO("change bitrate to:%d. ", kbps);
    if (session && session->params) session->params->startKbps = kbps / 1000;
}

// The disconnect goes to the remote machine before the window is told to close.
void EndSession(PlayerSession* session) {
    SendControlThrough(session, kControlDisconnect, 0, 0);
    PostToWindow(session, platform::kMessageClose, kCloseWithoutBox, 0);
}

void ChangeDisplayMode(PlayerSession* session, int mode) {
    if (session && session->params) session->params->disMode = mode;
    PLOG_INFO("current disMode: %d. ", mode);
    if (session && session->operations) session->operations->setDisplayMode(session, mode);
}

}  // namespace

// Returns -1 if waiting for the write pipe fails, -2 if waiting for the read pipe fails, and -3 if
// a pipe was refused or the reader could not start. The link state is published under `link.mutex`
// before the reader starts, so a reader that fails at once waits for this call to finish before
// tearing down.
int ConnectCommuPipe(PlayerSession* session, const platform::PipeCancel* stop) {
    CloseCommuPipe();  // a link opened before ends here, its reader joined
    CommuLink& link = TheLink();
    auto ends = std::make_shared<PipeEnds>();
    int error = 0;
    const PipeResult write =
        platform::OpenPipe(protocol::kPlayerToCoreLinkPipe, -1, stop, ends->write, &error);
    if (WaitEnded(write)) {
        std::fprintf(stderr, "wait write pipe failed:%d \n", error);
        return -1;
    }
    const PipeResult read = platform::OpenPipe(protocol::kCoreLinkToPlayerPipe, -1, stop, ends->read, &error);
    if (WaitEnded(read)) {
        std::fprintf(stderr, "wait read pipe failed:%d \n", error);
        return -2;
    }
    if (write != PipeResult::Ok || read != PipeResult::Ok) {
        std::fputs("write pipe create failed! \n", stderr);
        return -3;
    }
    std::lock_guard<std::mutex> lock(link.mutex);
    link.ends = ends;
    link.session = session;
    link.connected = true;
    try {
        link.reader = std::thread(CommuPipeReadProc, std::move(ends), session);
    } catch (const std::system_error&) {
        link.connected = false;
        link.ends.reset();
        std::fputs("write pipe create failed! \n", stderr);
        return -3;
    }
    std::fputs("client pipe connect success \n", stderr);
    return 0;
}

// Returns 0 on success, 1 when not connected, -2 for bad arguments or a broken pipe, and -3 for a
// message too long. The ends are copied under `link.mutex` and written outside it, so a close can
// cancel a write in progress.
int CommuPipeSend(int length, const uint8_t* message) {
    if (length < 0 || (length > 0 && message == nullptr)) return -2;
    CommuLink& link = TheLink();
    std::shared_ptr<PipeEnds> ends;
    PlayerSession* session = nullptr;
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        if (!link.connected || !link.ends) return 1;
        ends = link.ends;
        session = link.session;
    }
    PipeResult result;
    {
        std::lock_guard<std::mutex> lock(link.writeLock);
        result = ends->write->Write(message, static_cast<size_t>(length), &ends->cancel);
    }
    if (result == PipeResult::Ok) return 0;
    if (result == PipeResult::TooLong) {  // nothing was written; the pipe itself is fine
        std::fprintf(stderr, "pipe send invalid length:%d-%d \n", 0, length);
        return -3;
    }
    if (!ends->cancel.IsCancelled()) {  // else the link is being closed already
        std::fputs("send failed ,pipe disconnected \n", stderr);
        OnCommuPipeMessage(nullptr, -1, session);
    }
    return -2;
}

// The type is cut to 16 bits. Returns -1 for bad arguments or when memory runs out; otherwise it
// returns CommuPipeSend's result.
int SendCommuPipeMessage(int type, int value1, int value2, int value3, int value4, int length,
                         const uint8_t* payload) {
    if (length < 0 || (length > 0 && payload == nullptr)) return -1;
    protocol::PlayerPipeMessage message;
    message.type = static_cast<int16_t>(type);
    message.value1 = value1;
    message.value2 = value2;
    message.value3 = value3;
    message.value4 = value4;
    std::vector<uint8_t> bytes;
    try {
        message.payload.assign(payload, payload + length);
        bytes = protocol::EncodePipeMessage(message);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return CommuPipeSend(static_cast<int>(bytes.size()), bytes.data());
}

// Only the call that finds the link connected logs the close. The teardown still runs for every
// call, so a reader left by its own teardown is joined here.
void CloseCommuPipe() { TearDownLink(TheLink().connected.exchange(false)); }

void OnCommuPipeMessage(const uint8_t* message, int length, PlayerSession* session) {
    if (message == nullptr || length < 0) {
        // The reader and a writer may both see the break: one of them reports it.
        if (TheLink().connected.exchange(false)) {
            PLOG_ERROR("commu pipe disconnected. ");
            TearDownLink(true);
        }
        return;
    }
    const auto decoded = protocol::DecodePipeMessage(message, static_cast<size_t>(length));
    if (!decoded) {
        PLOG_ERROR("invalid msg len:%d. ", length);
        return;
    }
    // Requests arrive on the reader thread, so each handler runs there.
    switch (decoded->type) {
        case protocol::COMMU_BITRATE:
            ChangeBitrate(session, decoded->value1);
            break;
        case protocol::COMMU_CLOSE:
            EndSession(session);
            break;
        case protocol::COMMU_DISMODE:
            ChangeDisplayMode(session, decoded->value1);
            break;
        default:
            break;  // the heartbeat, the game mode and whatever else CoreLink may send
    }
}

// With no stop token, the delay is a plain sleep that cannot be cut short. After connecting,
// MSG_ASYNCRESO carries 1 when the remote size differs from the screen's. For example, a 1920x1080
// remote on a 2560x1440 screen gives 1. On failure, a warning message box is shown.
void PipeConnectProc(PlayerSession* session, int delayMs, const platform::PipeCancel* stop) {
    if (stop == nullptr) {
        platform::SleepMs(static_cast<uint32_t>(delayMs));
    } else if (stop->SleepFor(delayMs)) {
        return;
    }
    const int result = ConnectCommuPipe(session, stop);
    if (result != 0) {
        if (stop && stop->IsCancelled()) return;  // the player is leaving: nobody to tell
        PLOG_ERROR("pipe connect failed :%d. ", result);
        platform::ShowMessageBox(WindowOf(session), "客户端通信失败，请重新连接。", "警告",
                                 platform::MessageBoxIcon::kWarning);
        return;
    }
    PLOG_INFO("client connect success. ");
    if (!session || !session->params) return;
    const PlayerParams& p = *session->params;
    const int differs = p.remoteWidth != p.screenWidth || p.remoteHeight != p.screenHeight ? 1 : 0;
    SendCommuPipeMessage(protocol::MSG_ASYNCRESO, differs, 0, 0, 0, 0, nullptr);
    PLOG_INFO("reso sync:%d . screen:%dx%d, consuled:%d*%d. ", differs, p.screenWidth, p.screenHeight,
              p.remoteWidth, p.remoteHeight);
}

// Refuses while a previous connect thread, even one that has finished, is still unjoined. Each
// start gets a new cancel token.
bool StartPipeLink(PlayerSession* session, int delayMs) {
    PipeThread& self = ThePipeThread();
    std::lock_guard<std::mutex> lock(self.mutex);
    if (self.thread.joinable()) return false;
    self.stop = std::make_unique<platform::PipeCancel>();
    self.thread = std::thread(PipeConnectProc, session, delayMs, self.stop.get());
    return true;
}

// The token is reset only after the join, because the thread uses it until it returns. The pipe is
// closed even when no connect thread ever ran.
void StopPipeLink() {
    PipeThread& self = ThePipeThread();
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        if (self.thread.joinable()) {
            self.stop->Cancel();
            self.thread.join();
        }
        self.stop.reset();
    }
    CloseCommuPipe();
}

void SetCommuPipeWindowPosterForTesting(WindowPoster poster) {
    std::lock_guard<std::mutex> lock(g_posterMutex);
    g_poster = std::move(poster);
}
