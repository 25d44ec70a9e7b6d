#include "video/RtpVideoDepacketizer.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "base/PlayerCounters.h"
#include "base/PlayerLog.h"
#include "base/PlayerSession.h"
#include "net/UdpSelectClient.h"
#include "platform/Clock.h"
#include "video/RtpVideoQueue.h"

namespace {

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// One frame being put together: its datagrams by packet index.
struct Assembly {
    bool used = false;
    uint16_t number = 0;
    uint8_t type = 0;
    uint16_t packetCount = 0;  // from the latest packet
    uint16_t held = 0;
    int highest = -1;             // the highest index held
    uint64_t firstArrivalMs = 0;  // platform::MonotonicMs(), for the waits
    int64_t lastArrival = 0;      // VideoClockNs(), for the frame's times
    std::bitset<kVideoMaxPackets> present;
    // Owned where present. Left uninitialised: only the indexes of a frame's packets are used.
    uint8_t* datagrams[kVideoMaxPackets];
    uint16_t lengths[kVideoMaxPackets];  // of the payload, after the packet header
};

// A power of two, so that numbering wraps from 65535 to 0 without two frames held meeting in
// one assembly.
constexpr int kAssemblies = kVideoHeldFrames;
static_assert(65536 % kAssemblies == 0);

// The range the last feedback asked the sender for, of the frame being assembled then.
struct AskedRange {
    bool any = false;
    uint16_t frame = 0;
    uint64_t atMs = 0;
    int first = 0, last = -1;  // packet indexes
};

}  // namespace

struct VideoDepacketizer {
    RtpVideoQueue* queue = nullptr;
    // The frame being assembled (`needed`) and the newer frames held behind it, each in the
    // assembly of its number modulo kAssemblies.
    Assembly assemblies[kAssemblies];

    uint16_t lastComplete = 0xFFFF;
    uint16_t current = 0xFFFF;
    uint16_t needed = 0;
    uint8_t frameType = 255;
    // Until a packet is accepted the frame expected next is unknown, so nothing is old.
    bool started = false;
    int roundTripMs = 0;  // measured; 0 not known yet
    AskedRange asked;
};

namespace {

Assembly& AssemblyOf(VideoDepacketizer* s, uint16_t frame) { return s->assemblies[frame % kAssemblies]; }

// The assembly of `frame`, or null when no packet of it is held.
Assembly* Holding(VideoDepacketizer* s, uint16_t frame) {
    Assembly& a = AssemblyOf(s, frame);
    return a.used && a.number == frame ? &a : nullptr;
}
const Assembly* Holding(const VideoDepacketizer* s, uint16_t frame) {
    const Assembly& a = s->assemblies[frame % kAssemblies];
    return a.used && a.number == frame ? &a : nullptr;
}

void Reset(Assembly& a) {
    for (int index = 0; index <= a.highest; ++index) {
        if (a.present.test(static_cast<size_t>(index))) std::free(a.datagrams[index]);
    }
    a.present.reset();
    a.used = false;
    a.packetCount = 0;
    a.held = 0;
    a.highest = -1;
}

void ResetAll(VideoDepacketizer* s) {
    for (Assembly& a : s->assemblies) Reset(a);
}

bool Complete(const Assembly& a) {
    // Distinct indexes, as many as the count, the highest being count - 1: exactly 0 .. count - 1.
    return a.packetCount != 0 && a.held == a.packetCount && a.highest == a.packetCount - 1;
}

// 0 held (frame incomplete), 1 frame complete, 2 duplicate.
int AddPacket(Assembly& a, uint16_t index, uint16_t count, uint8_t* datagram, int length, int64_t now) {
    if (a.present.test(index)) return 2;
    a.present.set(index);
    a.datagrams[index] = datagram;
    a.lengths[index] = static_cast<uint16_t>(length - kVideoPacketHeader);
    a.packetCount = count;
    a.held += 1;
    a.highest = std::max<int>(a.highest, index);
    a.lastArrival = now;
    return Complete(a) ? 1 : 0;
}

// The frame's bytes in index order; null when memory is exhausted. Resets the assembly.
VideoFrame* Assemble(Assembly& a) {
    uint32_t total = 0;
    for (int index = 0; index < a.packetCount; ++index) total += a.lengths[index];
    VideoFrame* frame = AllocVideoFrame(total, a.number, a.type);
    if (frame) {
        uint8_t* out = frame->data;
        bool gap = false;
        for (int index = 0; index < a.packetCount; ++index) {
            std::memcpy(out, a.datagrams[index] + kVideoPacketHeader, a.lengths[index]);
            out += a.lengths[index];
            gap = gap || (index + 1 < a.packetCount && a.lengths[index] != kVideoSliceSize);
        }
        if (gap) PLOG_PRINT("video packet gap error. ");
        frame->times.lastDatagram = a.lastArrival;
        frame->times.assembled = VideoClockNs();
    }
    Reset(a);
    return frame;
}

// The complete frame `needed` and the complete frames held right behind it go to the queue.
// 1, or -2 when memory ran out (that frame is dropped; the state stays on it).
int QueueCompleteFrames(VideoDepacketizer* s) {
    PlayerCounters& counters = Counters();
    for (bool first = true;; first = false) {
        Assembly& a = AssemblyOf(s, s->needed);
        if (!a.used || a.number != s->needed || !Complete(a)) return 1;
        const int packets = a.packetCount;
        VideoFrame* frame = Assemble(a);
        if (!frame) return -2;
        frame->heldBehind = !first;
        const int pushed = PushVideoFrame(s->queue, frame);
        if (pushed < 0) {
            FreeVideoFrame(frame);
        } else if (pushed == 1) {
            PLOG_WARN("video buffer overflow:%d-%d \n", 0, kVideoQueueFlood + 1);
            counters.waitKeyFrame = 1;
        }
        s->lastComplete = s->needed;
        s->needed = static_cast<uint16_t>(s->needed + 1);
        // Every packet of it came, on its first sending or resent: all count as received.
        counters.expectedPackets += packets;
        counters.receivedPackets += packets;
    }
}

// A frame given up: its packets that came count as received, the others as lost.
void GiveUp(Assembly& a) {
    Counters().expectedPackets += a.packetCount;
    Counters().receivedPackets += a.held;
    Reset(a);
}

// Every frame being assembled is given up.
void Abandon(VideoDepacketizer* s) {
    for (Assembly& a : s->assemblies) {
        if (a.used) GiveUp(a);
    }
    s->asked.any = false;
}

// The newest frame held behind the one being assembled that `matches`, if any.
template <typename Match>
std::optional<uint16_t> NewestHeldBehind(const VideoDepacketizer* s, Match matches) {
    std::optional<uint16_t> newest;
    for (uint16_t ahead = 1; ahead < kAssemblies; ++ahead) {
        const auto frame = static_cast<uint16_t>(s->needed + ahead);
        const Assembly* a = Holding(s, frame);
        if (a && matches(*a)) newest = frame;
    }
    return newest;
}

bool IsKeyFrame(const Assembly& a) { return a.type == kVideoKeyFrame; }
bool AnyFrame(const Assembly&) { return true; }

uint64_t NowMs() { return platform::MonotonicMs(); }

// Packet indexes [first, last] of the frame being assembled.
struct MissingRange {
    int first = 0, last = -1;
    bool Any() const { return last >= first; }
};

// What the frame being assembled lacks: from the first index not held in unbroken order to the
// last one not held, walking back from the frame's last index. Nothing while no packet of it is
// held: the sender cannot be told of a frame it has no index of.
MissingRange Missing(const VideoDepacketizer* s) {
    MissingRange m;
    if (const Assembly* a = Holding(s, s->needed)) {
        while (m.first < a->packetCount && a->present.test(static_cast<size_t>(m.first))) ++m.first;
        m.last = a->packetCount - 1;
        while (m.last >= m.first && a->present.test(static_cast<size_t>(m.last))) --m.last;
    }
    return m;
}

// True while the range first reported at asked.atMs may still be on its way back.
bool AskPending(const VideoDepacketizer* s, uint64_t now) {
    return s->asked.any && s->asked.frame == s->needed &&
           now - s->asked.atMs < static_cast<uint64_t>(VideoResendWaitMs(s));
}

// All the frame being assembled lacks lies in a range reported lately: the resend may still
// make it whole.
bool ResendUnderWay(const VideoDepacketizer* s, uint64_t now = NowMs()) {
    if (!Holding(s, s->needed) || !AskPending(s, now)) return false;
    const MissingRange m = Missing(s);
    return m.Any() && m.first >= s->asked.first && m.last <= s->asked.last;
}

// When the first packet of the oldest frame held came; UINT64_MAX when none is held.
uint64_t OldestArrival(const VideoDepacketizer* s) {
    uint64_t oldest = UINT64_MAX;
    for (const Assembly& held : s->assemblies) {
        if (held.used) oldest = std::min(oldest, held.firstArrivalMs);
    }
    return oldest;
}

// The frames held would be shown more than a resend wait and kVideoLagAllowanceMs after the
// oldest of them arrived, even if what the frame being assembled lacks came back as soon as it
// can: when the resend under way lands, or a wait after the feedback going out next.
bool ResendTooLate(const VideoDepacketizer* s, uint64_t now) {
    const uint64_t oldest = OldestArrival(s);
    const auto wait = static_cast<uint64_t>(VideoResendWaitMs(s));
    const uint64_t whole = ResendUnderWay(s, now) ? s->asked.atMs + wait : now + wait;
    return whole - oldest > wait + kVideoLagAllowanceMs;
}

// Once the sender has sent a key frame it resends only that frame's packets: a frame before it
// is whole only if the resend already on its way makes it so. When the frame being assembled
// cannot be whole any more, or is given up (`giveUp`), the video goes on from the key frame
// held; so it does at once while the decoder waits for a key frame, which has no use for the
// frames before one, repaired or not. Going on from the key frame takes it, which ends the
// wait. 1 when it moved on (the key frame may have been queued: 1 or -2 as
// QueueCompleteFrames), else 0.
int MoveToHeldKeyFrame(VideoDepacketizer* s, uint64_t now, bool giveUp = false) {
    const std::optional<uint16_t> key = NewestHeldBehind(s, IsKeyFrame);
    if (!key) return 0;
    if (!giveUp && !Counters().waitKeyFrame.load() && ResendUnderWay(s, now)) return 0;
    for (uint16_t frame = s->needed; frame != *key; ++frame) {
        if (Assembly* older = Holding(s, frame)) GiveUp(*older);
    }
    s->asked.any = false;
    s->needed = *key;
    Counters().waitKeyFrame = 0;
    const int queued = QueueCompleteFrames(s);
    return queued < 0 ? queued : 1;
}

// A packet of a frame newer than the one being assembled came, or time passed with frames held
// behind it. A key frame held is gone on from when the frame being assembled has no resend on
// its way; and once that frame cannot be whole in time, the frames held go as a newer frame
// makes the frame being assembled go, the key frame held being gone on from if there is one.
// 0 nothing changed, 1 the video went on from a key frame held, 2 every frame held was given
// up, -2 memory ran out.
int SettleForNewerFrame(VideoDepacketizer* s) {
    const uint64_t now = NowMs();
    const int moved = MoveToHeldKeyFrame(s, now);
    if (moved != 0 || OldestArrival(s) == UINT64_MAX || !ResendTooLate(s, now)) return moved;
    PLOG_WARN("video frame %u given up after %d ms, round trip %d ms. ", s->needed,
              static_cast<int>(now - OldestArrival(s)), s->roundTripMs);
    const int gaveUp = MoveToHeldKeyFrame(s, now, true);
    if (gaveUp != 0) return gaveUp;
    Abandon(s);
    return 2;
}

}  // namespace

VideoDepacketizer* NewVideoDepacketizer(RtpVideoQueue* queue) {
    // Default-initialised, so that the packet tables are not written (and made resident) before
    // frames use them.
    auto* s = new (std::nothrow) VideoDepacketizer;
    if (!s) return nullptr;
    s->queue = queue;
    return s;
}

void FreeVideoDepacketizer(VideoDepacketizer* s) {
    if (!s) return;
    ResetAll(s);
    delete s;
}

void ResetVideoDepacketizer(VideoDepacketizer* s) {
    if (!s) return;
    ResetAll(s);
    s->lastComplete = 0xFFFF;
    s->current = 0xFFFF;
    s->needed = 0;
    s->frameType = 255;
    s->started = false;
    s->asked.any = false;
}

bool IsOldVideoFrame(uint16_t frame, uint16_t needed) {
    uint16_t behind = static_cast<uint16_t>(needed - frame);
    return behind != 0 && behind < kVideoOldFrameWindow;
}

int DepacketizeVideo(int length, VideoDepacketizer* s, uint8_t* datagram) {
    if (!s || !datagram || length <= kVideoPacketHeader || length > kUdpDatagramSize) {
        std::free(datagram);
        return 0;
    }
    const int64_t now = VideoClockNs();
    const uint16_t frame = Word(datagram);
    const uint16_t index = Word(datagram + 2);
    const uint16_t count = Word(datagram + 4);
    const uint8_t type = datagram[16];
    if (count == 0 || count > kVideoMaxPackets || index >= count) {
        PLOG_WARN("bad video packet frame:%u, rtpindex:%u, count:%u. ", frame, index, count);
        std::free(datagram);
        return 0;
    }
    PlayerCounters& counters = Counters();
    if (counters.waitKeyFrame.load()) {
        // The decoder asked for a key frame since one was held: the video goes on from it now.
        const int moved = MoveToHeldKeyFrame(s, NowMs());
        if (moved < 0) {
            std::free(datagram);
            return moved;
        }
    }
    if (type != kVideoKeyFrame && counters.waitKeyFrame.load()) {
        std::free(datagram);
        return -1;
    }
    if (s->started && frame != s->needed && !IsOldVideoFrame(frame, s->needed)) {
        const int settled = SettleForNewerFrame(s);
        if (settled < 0) {
            std::free(datagram);
            return settled;
        }
    }
    bool behind = false;  // a newer frame held behind the one being assembled
    if (frame != s->needed) {
        if (s->started && IsOldVideoFrame(frame, s->needed)) {
            PLOG_WARN("throw old packet frame:%u, rtpindex:%u ,cur need:%d. ", frame, index, s->needed);
            std::free(datagram);
            return 1;
        }
        const uint16_t ahead = static_cast<uint16_t>(frame - s->needed);
        if (s->started && Holding(s, s->needed) && ahead < kAssemblies &&
            (type != kVideoKeyFrame || (!counters.waitKeyFrame.load() && ResendUnderWay(s)))) {
            // A key frame waits behind a frame whose resend is on its way, unless the decoder
            // waits for one (see MoveToHeldKeyFrame).
            behind = true;
        } else if (type != kVideoKeyFrame) {
            counters.waitKeyFrame = 1;
            Abandon(s);
            PLOG_WARN("throw new non-idr frame:%u, rtpindex:%u. ", frame, index);
            s->needed = static_cast<uint16_t>(frame + 1);
            std::free(datagram);
            return -1;
        } else {
            // The sender resends from the newest key frame it sent: the frames before it go.
            counters.waitKeyFrame = 0;
            Abandon(s);
            s->needed = frame;
        }
    }
    s->current = frame;
    s->started = true;
    counters.waitKeyFrame = 0;
    s->frameType = type;

    Assembly& a = AssemblyOf(s, frame);
    if (a.used && a.number != frame) Reset(a);  // cannot happen: held frames never share one
    if (!a.used) {
        a.used = true;
        a.number = frame;
        a.type = type;
        a.firstArrivalMs = NowMs();
    }
    const int added = AddPacket(a, index, count, datagram, length, now);
    if (added == 2) {
        std::free(datagram);
        return 2;
    }
    if (behind || added == 0) return 0;
    const int queued = QueueCompleteFrames(s);
    if (queued < 0) return queued;
    const int moved = MoveToHeldKeyFrame(s, NowMs());
    return moved < 0 ? moved : 1;
}

int ExpireHeldVideoFrames(VideoDepacketizer* s) {
    if (!s) return 0;
    const std::optional<uint16_t> newest = NewestHeldBehind(s, AnyFrame);
    if (!newest) return 0;
    const int settled = SettleForNewerFrame(s);
    if (settled != 2) return settled;
    // As a packet of a frame after the newest held would have made them go.
    Counters().waitKeyFrame = 1;
    s->needed = static_cast<uint16_t>(*newest + 1);
    return -1;
}

void BuildVideoFeedback(const VideoDepacketizer* s, uint64_t sequence, uint8_t out[kVideoFeedbackSize]) {
    int firstMissing = 0;
    if (const Assembly* a = Holding(s, s->needed)) {
        while (firstMissing < a->packetCount && a->present.test(static_cast<size_t>(firstMissing)))
            ++firstMissing;
    }
    const MissingRange m = Missing(s);
    const int range = m.Any() ? m.last - m.first + 1 : 0;
    const uint16_t words[] = {s->lastComplete, static_cast<uint16_t>(firstMissing),
                              static_cast<uint16_t>(range), 1};
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<uint8_t>(words[i]);
        out[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(sequence >> (8 * i));
}

void NoteVideoFeedbackSent(VideoDepacketizer* s, const uint8_t feedback[kVideoFeedbackSize]) {
    const uint16_t first = Word(feedback + 2);
    const uint16_t range = Word(feedback + 4);
    // The feedback goes out every 10 ms: a range reported again, or the part of it still
    // missing while its resend is on its way, is the same ask, due a resend wait after it was
    // first reported.
    const int last = first + range - 1;
    const uint64_t now = NowMs();
    const bool within =
        s->asked.any && s->asked.frame == s->needed && first >= s->asked.first && last <= s->asked.last;
    const bool same = within && ((first == s->asked.first && last == s->asked.last) || AskPending(s, now));
    if (Word(feedback) == s->lastComplete && range > 0 && !same) {
        s->asked = AskedRange{true, s->needed, now, first, last};
    }
}

void SetVideoDepacketizerRoundTrip(VideoDepacketizer* s, int roundTripMs) {
    if (s) s->roundTripMs = roundTripMs;
}

int VideoResendWaitMs(const VideoDepacketizer* s) {
    const int measured = s && s->roundTripMs > 0 ? s->roundTripMs : kVideoRoundTripFloorMs;
    return std::clamp(measured, kVideoRoundTripFloorMs, kVideoRoundTripCapMs) + kVideoResendSlackMs;
}

VideoPosition GetVideoPosition(const VideoDepacketizer* s) {
    VideoPosition p{s->lastComplete, s->current, s->needed, s->frameType, 0, 0, 0};
    if (const Assembly* a = Holding(s, s->needed)) {
        p.packetCount = a->packetCount;
        p.held = a->held;
    }
    for (uint16_t ahead = 1; ahead < kAssemblies; ++ahead) {
        if (Holding(s, static_cast<uint16_t>(s->needed + ahead))) ++p.heldBehind;
    }
    return p;
}

// The process-wide video channel.

namespace {

constexpr int kFeedbackIntervalMs = 10;
constexpr uint32_t kKeyFrameRequestGapMs = 100;

struct VideoChannel {
    // Guards the depacketizer and the client between the receive and the feedback threads. Each
    // holds it only for one packet's work, so the feedback never waits long for it.
    std::mutex mutex;
    VideoDepacketizer* depacketizer = nullptr;
    RtpVideoQueue* queue = nullptr;
    PlayerSession* session = nullptr;
    UdpClient* client = nullptr;
    bool stopping = false;  // no feedback goes out; cleared when a new client starts
    uint64_t feedbackSequence = 0;

    std::atomic<uint32_t> lastPacketTick{0};
    std::mutex keyFrameMutex;  // the receive and the feedback threads both ask for key frames
    bool keyFrameRequested = false;
    uint32_t lastKeyFrameRequest = 0;

    std::thread feedback;
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool ending = false;
};

std::mutex gLifeMutex;  // start, restart, close and stop
VideoChannel* gChannel = nullptr;
std::atomic<int> gRoundTripMs{0};

// With the channel mutex held.
void SendFeedbackLocked(VideoChannel* ch) {
    uint8_t packet[kVideoFeedbackSize];
    BuildVideoFeedback(ch->depacketizer, ch->feedbackSequence++, packet);
    if (!ch->stopping && ch->client && kUdpSelectClientKind.send(ch->client, kVideoFeedbackSize, packet) > 0)
        NoteVideoFeedbackSent(ch->depacketizer, packet);
}

void SendFeedback(VideoChannel* ch) {
    std::lock_guard<std::mutex> lock(ch->mutex);
    SendFeedbackLocked(ch);
}

void RequestKeyFrame(VideoChannel* ch) {
    {
        std::lock_guard<std::mutex> lock(ch->keyFrameMutex);
        const uint32_t now = platform::TickCountMs();
        if (ch->keyFrameRequested && now - ch->lastKeyFrameRequest <= kKeyFrameRequestGapMs) return;
        ch->keyFrameRequested = true;
        ch->lastKeyFrameRequest = now;
    }
    SendControlThrough(ch->session, 0, 0, 0);
}

void FeedbackTick(VideoChannel* ch) {
    std::lock_guard<std::mutex> lock(ch->mutex);
    SetVideoDepacketizerRoundTrip(ch->depacketizer, gRoundTripMs.load());
    SendFeedbackLocked(ch);
}

void FeedbackLoop(VideoChannel* ch) {
    std::unique_lock<std::mutex> lock(ch->wakeMutex);
    while (!ch->ending) {
        lock.unlock();
        FeedbackTick(ch);
        lock.lock();
        ch->wake.wait_for(lock, std::chrono::milliseconds(kFeedbackIntervalMs), [ch] { return ch->ending; });
    }
}

// Takes the client away from the threads that send on it, then closes it (joining its
// receive thread, which may be waiting for the channel mutex).
void CloseClient(VideoChannel* ch) {
    UdpClient* client;
    {
        std::lock_guard<std::mutex> lock(ch->mutex);
        ch->stopping = true;
        client = ch->client;
        ch->client = nullptr;
    }
    FreeUdpClient(client);
}

// 0, -2 no client, -3 it cannot start.
int OpenClient(VideoChannel* ch, const char* address, int port) {
    UdpClient* client = NewUdpClient(port, address, 0, nullptr, OnVideoPacket, ch);
    if (!client) return -2;
    if (kUdpSelectClientKind.start(client) != 0) {
        FreeUdpClient(client);
        return -3;
    }
    std::lock_guard<std::mutex> lock(ch->mutex);
    ch->client = client;
    ch->stopping = false;
    return 0;
}

void StopLocked() {
    VideoChannel* ch = gChannel;
    gChannel = nullptr;
    if (!ch) return;
    {
        std::lock_guard<std::mutex> lock(ch->wakeMutex);
        ch->ending = true;
    }
    ch->wake.notify_all();
    if (ch->feedback.joinable()) ch->feedback.join();
    CloseClient(ch);
    FreeVideoDepacketizer(ch->depacketizer);
    delete ch;
}

}  // namespace

void OnVideoPacket(void* context, int kind, int length, uint8_t* datagram) {
    auto* ch = static_cast<VideoChannel*>(context);
    ch->lastPacketTick = platform::TickCountMs();
    if (kind != kUdpDatagram || !datagram || length <= 0) {
        std::free(datagram);
        datagram = nullptr;
    } else {
        Counters().bytesCounter += length;
        Counters().packetsCounter += 1;
    }
    int result = 0, expired = 0;
    {
        std::lock_guard<std::mutex> lock(ch->mutex);
        if (datagram) result = DepacketizeVideo(length, ch->depacketizer, datagram);
        // The receive thread comes here at least every 100 ms, datagram or not: frames held
        // behind a resend that can no longer land go even when the stream has paused.
        expired = ExpireHeldVideoFrames(ch->depacketizer);
    }
    if (result == 1 || expired == 1) SendFeedback(ch);
    if (result == -1 || expired == -1) RequestKeyFrame(ch);
}

int StartVideoChannel(const char* address, int port, RtpVideoQueue* frameQueue, PlayerSession* session) {
    std::lock_guard<std::mutex> life(gLifeMutex);
    StopLocked();
    auto* ch = new (std::nothrow) VideoChannel();
    if (ch) ch->depacketizer = NewVideoDepacketizer(frameQueue);
    if (!ch || !ch->depacketizer) {
        delete ch;
        return -1;
    }
    ch->queue = frameQueue;
    ch->session = session;
    int result = OpenClient(ch, address, port);
    if (result == 0) {
        try {
            ch->feedback = std::thread(FeedbackLoop, ch);
        } catch (const std::system_error&) {
            result = -3;
        }
    }
    if (result != 0) {
        CloseClient(ch);
        FreeVideoDepacketizer(ch->depacketizer);
        delete ch;
        return result;
    }
    gChannel = ch;
    return 0;
}

int RestartVideoChannel(const char* address, int port) {
    std::lock_guard<std::mutex> life(gLifeMutex);
    VideoChannel* ch = gChannel;
    if (!ch) return -2;
    CloseClient(ch);  // nothing left to close when the reconnect already did
    {
        std::lock_guard<std::mutex> lock(ch->mutex);
        ResetVideoDepacketizer(ch->depacketizer);
    }
    {
        std::lock_guard<std::mutex> lock(ch->keyFrameMutex);
        ch->keyFrameRequested = false;
    }
    ClearVideoQueue(ch->queue);
    return OpenClient(ch, address, port);
}

void CloseVideoClient() {
    std::lock_guard<std::mutex> life(gLifeMutex);
    if (gChannel) CloseClient(gChannel);
}

void StopVideoChannel() {
    std::lock_guard<std::mutex> life(gLifeMutex);
    StopLocked();
}

void SetVideoRoundTrip(int roundTripMs) { gRoundTripMs = roundTripMs; }
