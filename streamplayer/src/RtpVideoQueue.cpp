/*
 * Keeps complete video frames in a mutex-guarded, singly linked first-in-first-out list.
 * PushVideoFrame appends at the tail, and PopVideoFrame detaches the head and hands ownership to
 * the caller. ClearVideoQueue and FreeVideoQueue free whatever remains. Each frame is a malloc'd
 * block with its own byte buffer, made by AllocVideoFrame or NewVideoFrame and released by
 * FreeVideoFrame.
 */
#include "RtpVideoQueue.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

struct RtpVideoQueue {
    std::mutex mutex;
    VideoFrame* head = nullptr;
    VideoFrame* tail = nullptr;
    int count = 0;
};

RtpVideoQueue* NewVideoQueue() { return new (std::nothrow) RtpVideoQueue(); }

void FreeVideoQueue(RtpVideoQueue* queue) {
    if (!queue) return;
    ClearVideoQueue(queue);
    delete queue;
}

int PushVideoFrame(RtpVideoQueue* queue, VideoFrame* frame) {
    if (!queue || !frame) return -1;
    // The link is cleared before the lock is taken, so the caller must not touch the frame once it
    // has been pushed.
    frame->next = nullptr;
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (queue->tail) {
        queue->tail->next = frame;
    } else {
        queue->head = frame;
    }
    queue->tail = frame;
    ++queue->count;
    return 0;
}

VideoFrame* PopVideoFrame(RtpVideoQueue* queue) {
    if (!queue) return nullptr;
    std::lock_guard<std::mutex> lock(queue->mutex);
    VideoFrame* frame = queue->head;
    if (!frame) return nullptr;
    queue->head = frame->next;
    // When the last frame leaves, tail is reset as well, so the next push sets head instead of
    // linking to a frame the caller now owns.
    if (!queue->head) queue->tail = nullptr;
    --queue->count;
    frame->next = nullptr;
    return frame;
}

int VideoQueueCount(RtpVideoQueue* queue) {
    if (!queue) return 0;
    std::lock_guard<std::mutex> lock(queue->mutex);
    return queue->count;
}

void ClearVideoQueue(RtpVideoQueue* queue) {
    if (!queue) return;
    // The list is detached under the lock and freed outside it, so pushes and pops wait only for
    // the swap.
    VideoFrame* frames;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        frames = queue->head;
        queue->head = queue->tail = nullptr;
        queue->count = 0;
    }
    while (frames) {
        VideoFrame* next = frames->next;
        FreeVideoFrame(frames);
        frames = next;
    }
}

VideoFrame* AllocVideoFrame(uint32_t length, uint16_t number, uint8_t type) {
    auto* frame = static_cast<VideoFrame*>(std::calloc(1, sizeof(VideoFrame)));
    if (!frame) return nullptr;
    // At least one byte is requested, so a zero-length frame still gets its own buffer. calloc
    // above leaves `next` null.
    frame->data = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
    if (!frame->data) {
        std::free(frame);
        return nullptr;
    }
    frame->length = length;
    frame->number = number;
    frame->type = type;
    return frame;
}

VideoFrame* NewVideoFrame(const uint8_t* data, uint32_t length, uint16_t number, uint8_t type) {
    VideoFrame* frame = AllocVideoFrame(length, number, type);
    // A zero-length frame copies nothing, so `data` may be null in that case.
    if (frame && length > 0) std::memcpy(frame->data, data, length);
    return frame;
}

void FreeVideoFrame(VideoFrame* frame) {
    if (!frame) return;
    std::free(frame->data);
    std::free(frame);
}
