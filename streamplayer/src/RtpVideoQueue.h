// The queue of complete video frames between the video channel's receive thread and the
// decode thread.
#pragma once

#include <cstdint>

// One complete encoded frame (an H.264 or H.265 access unit). Owns its bytes.
struct VideoFrame {
    uint32_t length;
    uint8_t* data;
    uint16_t number;  // frame number (wraps at 65536)
    uint8_t type;     // 3 key frame; any other value a dependent frame
    VideoFrame* next;
};

struct RtpVideoQueue;

RtpVideoQueue* NewVideoQueue();
void FreeVideoQueue(RtpVideoQueue* queue);  // frees every frame still queued

// 0 queued, -1 no queue or frame. The queue takes ownership of the frame.
int PushVideoFrame(RtpVideoQueue* queue, VideoFrame* frame);
// The oldest frame, or null when the queue is empty; the caller owns it.
VideoFrame* PopVideoFrame(RtpVideoQueue* queue);
int VideoQueueCount(RtpVideoQueue* queue);
// Frees every queued frame.
void ClearVideoQueue(RtpVideoQueue* queue);

// A frame that owns a copy of the bytes, or null when memory is exhausted.
VideoFrame* NewVideoFrame(const uint8_t* data, uint32_t length, uint16_t number, uint8_t type);
// A frame with `length` bytes for the caller to fill, or null when memory is exhausted.
VideoFrame* AllocVideoFrame(uint32_t length, uint16_t number, uint8_t type);
void FreeVideoFrame(VideoFrame* frame);
