// The queue of complete video frames between the video channel's receive thread and the
// decode thread. The decode thread sleeps in it until a frame is pushed.
#pragma once

#include <chrono>
#include <cstdint>

// More queued frames than this are all dropped: a decode side that fell behind starts again at
// the next key frame instead of playing old pictures.
constexpr int kVideoQueueFlood = 60;

// When a frame went through the steps before decoding, on the steady clock (nanoseconds since
// its epoch, as std::chrono::steady_clock counts them); 0 where a step was not taken.
inline int64_t VideoClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct VideoFrameTimes {
    int64_t lastDatagram = 0;  // the datagram that completed the frame arrived
    int64_t assembled = 0;     // its bytes were put together
    int64_t queued = 0;        // it was pushed onto the queue
};

// One complete encoded frame (an H.264 or H.265 access unit). Owns its bytes.
struct VideoFrame {
    uint32_t length;
    uint8_t* data;
    uint16_t number;  // frame number (wraps at 65536)
    uint8_t type;     // 3 key frame; any other value a dependent frame
    bool heldBehind;  // it was whole before the frame ahead of it and queued right after that one
    VideoFrameTimes times;
    VideoFrame* next;
};

struct RtpVideoQueue;

RtpVideoQueue* NewVideoQueue();
void FreeVideoQueue(RtpVideoQueue* queue);  // frees every frame still queued

// The queue takes ownership of the frame. 0 queued; 1 queued after every frame the queue held
// was dropped, because it held more than kVideoQueueFlood (the caller makes the video wait for
// a key frame); -1 no queue or frame.
int PushVideoFrame(RtpVideoQueue* queue, VideoFrame* frame);
// The oldest frame, or null when the queue is empty; the caller owns it.
VideoFrame* PopVideoFrame(RtpVideoQueue* queue);
int VideoQueueCount(RtpVideoQueue* queue);
// Frees every queued frame.
void ClearVideoQueue(RtpVideoQueue* queue);

// Blocks until the queue holds a frame or the queue is interrupted. True when a frame is
// there (take it with PopVideoFrame), false once interrupted.
bool WaitForVideoFrame(RtpVideoQueue* queue);
// Ends every wait, now and later, until ResumeVideoQueue.
void InterruptVideoQueue(RtpVideoQueue* queue);
void ResumeVideoQueue(RtpVideoQueue* queue);
// How often a wait returned: a pushed frame or an interruption wakes it, nothing else does.
uint64_t VideoQueueWakeups(RtpVideoQueue* queue);

// A frame that owns a copy of the bytes, or null when memory is exhausted.
VideoFrame* NewVideoFrame(const uint8_t* data, uint32_t length, uint16_t number, uint8_t type);
// A frame with `length` bytes for the caller to fill, or null when memory is exhausted.
VideoFrame* AllocVideoFrame(uint32_t length, uint16_t number, uint8_t type);
void FreeVideoFrame(VideoFrame* frame);
