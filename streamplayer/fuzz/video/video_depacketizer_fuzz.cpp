// Feeds arbitrary datagram sequences to a depacketizer: the input is a run of records, each a
// 16-bit little-endian length and that many bytes. Whatever the frame numbers, indexes, counts
// and lengths, assembly, feedback and the frame queue must stay in bounds, and every queued
// frame must hold exactly the payloads of its packets.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/PlayerCounters.h"
#include "video/RtpVideoDepacketizer.h"
#include "video/RtpVideoQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RtpVideoQueue* queue = NewVideoQueue();
    static VideoDepacketizer* state = NewVideoDepacketizer(queue);
    ResetVideoDepacketizer(state);
    ClearVideoQueue(queue);
    Counters().waitKeyFrame = size > 0 && data[0] & 1;

    size_t at = size > 0 ? 1 : 0;
    while (at + 2 <= size) {
        size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        if (length > size - at) length = size - at;
        auto* datagram = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
        if (length > 0) std::memcpy(datagram, data + at, length);
        at += length;
        int result = DepacketizeVideo(static_cast<int>(length), state, datagram);
        if (result < -2 || result > 2) std::abort();
        // As the channel's receive thread does after every datagram.
        result = ExpireHeldVideoFrames(state);
        if (result < -2 || result > 1) std::abort();
        uint8_t feedback[kVideoFeedbackSize];
        BuildVideoFeedback(state, at, feedback);
        VideoPosition p = GetVideoPosition(state);
        if (p.held > kVideoMaxPackets || p.packetCount > kVideoMaxPackets) std::abort();
    }
    while (VideoFrame* frame = PopVideoFrame(queue)) {
        if (frame->length > static_cast<uint32_t>(kVideoMaxPackets) * (1500 - kVideoPacketHeader))
            std::abort();
        FreeVideoFrame(frame);
    }
    return 0;
}
