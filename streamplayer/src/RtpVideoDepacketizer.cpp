/*
 * Rebuilds video frames from UDP datagrams. Each datagram holds, as little-endian words, the frame
 * number at offset 0, the packet index at 2 and the packet count at 4, the frame type at byte 16,
 * and the payload after kVideoPacketHeader. DepacketizeVideo drops old packets and out-of-sequence
 * non-key frames (setting waitKeyFrame so a key frame is requested), or adds the packet to an
 * index-sorted list built from a fixed node pool; once indexes 0..count-1 are all held, Assemble
 * joins the payloads into a VideoFrame for the queue. A single process-wide VideoChannel wires
 * this to a UDP client whose receive thread calls OnVideoPacket, plus a thread that sends feedback
 * every 10 ms. gLifeMutex serialises start, restart, close and stop, and the channel mutex guards
 * the depacketizer and the client.
 */
#include "RtpVideoDepacketizer.h"

#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "PlayerCounters.h"
#include "PlayerLog.h"
#include "RtpVideoQueue.h"
#include "StreamPlayerV0901.h"
#include "UdpSelectClient.h"
#include "platform/Clock.h"

namespace {

// Pool node for one held packet; ResetAssembly frees its datagram and returns the node to the
// pool.
struct PacketNode {
    uint16_t index;
    uint16_t length;    // of the payload, after the packet header
    uint8_t* datagram;  // owned
    PacketNode* next;
};

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

struct VideoDepacketizer {
    RtpVideoQueue* queue = nullptr;

    // The frame being assembled: its packets sorted by index.
    uint16_t packetCount = 0;
    // Nodes in the list, always equal to the number of bits set in present. packetCount is the
    // count of the most recently added packet.
    uint16_t held = 0;
    PacketNode* head = nullptr;
    PacketNode* tail = nullptr;
    // Lets duplicate checks and feedback test an index without walking the list.
    std::bitset<kVideoMaxPackets> present;

    // The channel's own node pool. Held indexes are distinct and below kVideoMaxPackets, so it
    // never runs dry.
    PacketNode pool[kVideoMaxPackets];
    // Unused pool nodes, linked through next.
    PacketNode* freeNodes = nullptr;

    // 0xFFFF until the first frame is assembled; frameType 255 likewise means no packet accepted
    // yet.
    uint16_t lastComplete = 0xFFFF;
    uint16_t current = 0xFFFF;
    uint16_t needed = 0;
    uint8_t frameType = 255;
    // Until a packet is accepted the frame expected next is unknown, so nothing is old.
    bool started = false;
    int oldRun = 0;  // old packets in a row
};

namespace {

// Frees every held datagram and returns each node to the pool. Dropping the list any other way
// would shrink the pool for good.
void ResetAssembly(VideoDepacketizer* s) {
    for (PacketNode* node = s->head; node;) {
        PacketNode* next = node->next;
        std::free(node->datagram);
        node->next = s->freeNodes;
        s->freeNodes = node;
        node = next;
    }
    s->head = s->tail = nullptr;
    s->present.reset();
    s->packetCount = 0;
    s->held = 0;
}

// 0 held (frame incomplete), 1 frame complete, 2 duplicate, -2 no node.
int AddPacket(VideoDepacketizer* s, uint16_t index, uint16_t count, uint8_t* datagram, int length) {
    // On a duplicate (2) or -2 the node is not taken, and the caller still owns and frees the
    // datagram.
    if (s->present.test(index)) return 2;
    PacketNode* node = s->freeNodes;
    if (!node) return -2;
    s->freeNodes = node->next;
    *node = PacketNode{index, static_cast<uint16_t>(length - kVideoPacketHeader), datagram, nullptr};
    // Head and tail shortcuts cover in-order and reversed arrival. Otherwise the index lies
    // strictly between head and tail and is not present, so the walk stops before the end.
    if (!s->head) {
        s->head = s->tail = node;
    } else if (index < s->head->index) {
        node->next = s->head;
        s->head = node;
    } else if (index > s->tail->index) {
        s->tail->next = node;
        s->tail = node;
    } else {
        PacketNode* before = s->head;
        while (before->next->index < index) before = before->next;
        node->next = before->next;
        before->next = node;
    }
    s->present.set(index);
    s->packetCount = count;
    s->held += 1;
    // Distinct indexes, as many as the count, the last being count - 1: exactly 0 .. count - 1.
    return s->held == s->packetCount && s->tail->index == s->packetCount - 1 ? 1 : 0;
}

// The frame's bytes in index order; null when memory is exhausted. Resets the assembly.
VideoFrame* Assemble(VideoDepacketizer* s) {
    // The frame holds exactly the payloads in index order. A short payload before the last packet
    // is only logged, and the frame is still delivered.
    uint32_t total = 0;
    for (PacketNode* node = s->head; node; node = node->next) total += node->length;
    VideoFrame* frame = AllocVideoFrame(total, s->current, s->frameType);
    if (frame) {
        uint8_t* out = frame->data;
        bool gap = false;
        for (PacketNode* node = s->head; node; node = node->next) {
            std::memcpy(out, node->datagram + kVideoPacketHeader, node->length);
            out += node->length;
            gap = gap || (node->next && node->length != kVideoSliceSize);
        }
        if (gap) PLOG_PRINT("video packet gap error. ");
    }
    // The assembly is reset even when allocation fails, so the nodes come back and the frame is
    // dropped.
    ResetAssembly(s);
    return frame;
}

}  // namespace

VideoDepacketizer* NewVideoDepacketizer(RtpVideoQueue* queue) {
    // Returns null if the allocation fails; every pool node then starts on the free list.
    auto* s = new (std::nothrow) VideoDepacketizer();
    if (!s) return nullptr;
    s->queue = queue;
    for (PacketNode& node : s->pool) {
        node.next = s->freeNodes;
        s->freeNodes = &node;
    }
    return s;
}

void FreeVideoDepacketizer(VideoDepacketizer* s) {
    if (!s) return;
    ResetAssembly(s);
    delete s;
}

// Forgets all frame history. With needed 0 and started false, the next packet of another frame is
// accepted only if it is a key frame.
void ResetVideoDepacketizer(VideoDepacketizer* s) {
    if (!s) return;
    ResetAssembly(s);
    s->lastComplete = 0xFFFF;
    s->current = 0xFFFF;
    s->needed = 0;
    s->frameType = 255;
    s->started = false;
    s->oldRun = 0;
}

bool IsOldVideoFrame(uint16_t frame, uint16_t needed) {
    // Wrap-safe distance: needed 2 and frame 65535 give behind 3. needed 5 and frame 6 give 65535,
    // which is not old unless the window is that large.
    uint16_t behind = static_cast<uint16_t>(needed - frame);
    return behind != 0 && behind < kVideoOldFrameWindow;
}

int DepacketizeVideo(int length, VideoDepacketizer* s, uint8_t* datagram) {
    // Owns the datagram on every path: it is freed here or kept by a node. Returns 0 for rejected
    // or held, 1 for a completed frame or a dropped old packet, -1 when a key frame is needed, 2
    // for a duplicate and -2 when out of nodes or memory.
    if (!s || !datagram || length <= kVideoPacketHeader || length > kUdpDatagramSize) {
        std::free(datagram);
        return 0;
    }
    const uint16_t frame = Word(datagram);
    const uint16_t index = Word(datagram + 2);
    const uint16_t count = Word(datagram + 4);
    const uint8_t type = datagram[16];
    // index < count <= kVideoMaxPackets keeps the index inside present and the pool.
    if (count == 0 || count > kVideoMaxPackets || index >= count) {
        PLOG_WARN("bad video packet frame:%u, rtpindex:%u, count:%u. ", frame, index, count);
        std::free(datagram);
        return 0;
    }
    PlayerCounters& counters = Counters();
    // While a key frame is awaited, each non-key packet returns -1 so the caller keeps asking for
    // one.
    if (type != kVideoKeyFrame && counters.waitKeyFrame.load()) {
        std::free(datagram);
        return -1;
    }
    if (frame != s->needed) {
        // Old packets are dropped only up to kVideoOldRunLimit in a row. After that, the stream is
        // treated as having moved.
        if (s->started && IsOldVideoFrame(frame, s->needed) && ++s->oldRun <= kVideoOldRunLimit) {
            PLOG_WARN("throw old packet frame:%u, rtpindex:%u ,cur need:%d. ", frame, index, s->needed);
            std::free(datagram);
            return 1;
        }
        s->oldRun = 0;
        // A non-key frame out of sequence counts the partial frame's packets as expected and held
        // as received, skips to the next frame and waits for a key frame.
        if (type != kVideoKeyFrame) {
            counters.waitKeyFrame = 1;
            counters.expectedPackets += s->packetCount;
            counters.receivedPackets += s->held;
            PLOG_WARN("throw new non-idr frame:%u, rtpindex:%u. ", frame, index);
            s->needed = static_cast<uint16_t>(frame + 1);
            ResetAssembly(s);
            std::free(datagram);
            return -1;
        }
        // A new key frame drops the partial frame without updating the counters.
        counters.waitKeyFrame = 0;
        ResetAssembly(s);
    }
    s->needed = frame;
    s->current = frame;
    s->started = true;
    s->oldRun = 0;
    counters.waitKeyFrame = 0;
    s->frameType = type;

    int added = AddPacket(s, index, count, datagram, length);
    if (added != 1) {
        // 0 means the node kept the datagram; 2 and -2 leave it with this function to free.
        if (added != 0) std::free(datagram);
        return added;
    }
    // Read before Assemble, which resets packetCount to 0.
    const int packets = s->packetCount;
    VideoFrame* complete = Assemble(s);
    if (!complete) return -2;
    // A frame the queue refuses is freed but still counts as complete, and needed still advances.
    if (PushVideoFrame(s->queue, complete) != 0) FreeVideoFrame(complete);
    s->needed = static_cast<uint16_t>(s->needed + 1);
    s->lastComplete = s->current;
    counters.expectedPackets += packets;
    counters.receivedPackets += packets;
    return 1;
}

void BuildVideoFeedback(const VideoDepacketizer* s, uint64_t sequence, uint8_t out[kVideoFeedbackSize]) {
    // Sends four little-endian words (last complete frame, first missing index, size of the
    // missing range, 1) and then the sequence as 8 little-endian bytes. Held {0,1,3,5} with count
    // 7 gives first 2, last missing 6, range 5. With nothing held, both first and range are 0.
    int firstMissing = 0;
    for (const PacketNode* node = s->head; node && node->index == firstMissing; node = node->next)
        ++firstMissing;
    int range = 0;
    if (s->held > 0) {
        int lastMissing = s->packetCount - 1;
        while (lastMissing >= 0 && s->present.test(static_cast<size_t>(lastMissing))) --lastMissing;
        range = lastMissing >= firstMissing ? lastMissing - firstMissing + 1 : 0;
    }
    const uint16_t words[] = {s->lastComplete, static_cast<uint16_t>(firstMissing),
                              static_cast<uint16_t>(range), 1};
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<uint8_t>(words[i]);
        out[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(sequence >> (8 * i));
}

VideoPosition GetVideoPosition(const VideoDepacketizer* s) {
    // Takes no lock of its own.
    return {s->lastComplete, s->current, s->needed, s->frameType, s->packetCount, s->held};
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
    // Together with lastKeyFrameRequest, limits key-frame requests to one per
    // kKeyFrameRequestGapMs.
    bool keyFrameRequested = false;  // the receive thread's, like the time below
    uint32_t lastKeyFrameRequest = 0;

    std::thread feedback;
    std::mutex wakeMutex;
    std::condition_variable wake;
    // Set under wakeMutex, so the feedback thread wakes at once instead of sleeping out its
    // interval.
    bool ending = false;
};

std::mutex gLifeMutex;  // start, restart, close and stop
VideoChannel* gChannel = nullptr;

void SendFeedback(VideoChannel* ch) {
    // Builds the feedback under the channel mutex so it sees a consistent assembly. The sequence
    // rises even when stopping keeps the packet from going out.
    std::lock_guard<std::mutex> lock(ch->mutex);
    uint8_t packet[kVideoFeedbackSize];
    BuildVideoFeedback(ch->depacketizer, ch->feedbackSequence++, packet);
    if (!ch->stopping && ch->client) kUdpSelectClientKind.send(ch->client, kVideoFeedbackSize, packet);
}

void RequestKeyFrame(VideoChannel* ch) {
    uint32_t now = platform::TickCountMs();
    // Unsigned subtraction survives tick wrap. With the last request at 1000, a call at 1050 is
    // skipped and one at 1101 sends.
    if (ch->keyFrameRequested && now - ch->lastKeyFrameRequest <= kKeyFrameRequestGapMs) return;
    ch->keyFrameRequested = true;
    ch->lastKeyFrameRequest = now;
    SendControlThrough(ch->session, 0, 0, 0);
}

void FeedbackLoop(VideoChannel* ch) {
    std::unique_lock<std::mutex> lock(ch->wakeMutex);
    while (!ch->ending) {
        // wakeMutex is released while sending, so StopLocked can set ending without waiting for
        // the send.
        lock.unlock();
        SendFeedback(ch);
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
        // Clearing the client under the mutex means a concurrent SendFeedback either finishes
        // first or finds no client.
        ch->stopping = true;
        client = ch->client;
        ch->client = nullptr;
    }
    FreeUdpClient(client);
}

// 0, -2 no client, -3 it cannot start.
int OpenClient(VideoChannel* ch, const char* address, int port) {
    // The client starts before it is published. OnVideoPacket may run earlier, but it does not use
    // ch->client.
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
    // Needs gLifeMutex held. The feedback thread is joined before the client is closed, and the
    // client's receive thread is joined (by CloseClient) before the depacketizer both of them use
    // is freed.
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
    // Runs on the client's receive thread and owns the datagram. Every callback, even a
    // non-datagram one, updates lastPacketTick.
    if (kind != kUdpDatagram || !datagram || length <= 0) {
        std::free(datagram);
        return;
    }
    Counters().bytesCounter += length;
    Counters().packetsCounter += 1;
    int result;
    {
        std::lock_guard<std::mutex> lock(ch->mutex);
        result = DepacketizeVideo(length, ch->depacketizer, datagram);
    }
    // Both calls happen after the lock is released, because SendFeedback takes the same
    // non-recursive mutex.
    if (result == 1) {
        SendFeedback(ch);
    } else if (result == -1) {
        RequestKeyFrame(ch);
    }
}

int StartVideoChannel(const char* address, int port, RtpVideoQueue* frameQueue, PlayerSession* session) {
    // Replaces any running channel. Returns -1 when allocation fails, -2 or -3 from OpenClient,
    // and -3 when the feedback thread cannot start; each failure undoes what was built.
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
    // Returns -2 without a channel. The depacketizer and the queue are emptied so no packets or
    // frames from the old connection carry over, and the next key-frame request goes out at once.
    VideoChannel* ch = gChannel;
    if (!ch) return -2;
    CloseClient(ch);  // nothing left to close when the reconnect already did
    {
        std::lock_guard<std::mutex> lock(ch->mutex);
        ResetVideoDepacketizer(ch->depacketizer);
        ch->keyFrameRequested = false;
    }
    ClearVideoQueue(ch->queue);
    return OpenClient(ch, address, port);
}

void CloseVideoClient() {
    std::lock_guard<std::mutex> life(gLifeMutex);
    // Keeps the depacketizer and the feedback thread. Feedback stops going out until a new client
    // clears stopping.
    if (gChannel) CloseClient(gChannel);
}

void StopVideoChannel() {
    std::lock_guard<std::mutex> life(gLifeMutex);
    StopLocked();
}
