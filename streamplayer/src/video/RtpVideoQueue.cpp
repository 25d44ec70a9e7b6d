/*
 * Hands owned frames from a pushing thread to a waiting thread through a mutex-guarded, singly
 * linked first-in first-out list. A push appends at the tail, stamps the frame's queued time and
 * wakes one waiter; a pop detaches the head; a wait sleeps on the condition variable until a frame
 * is queued or the queue is interrupted. Frames detached under the lock are freed only after it is
 * released. An interruption lasts until resumed, so every later wait also returns at once.
 */
#include "video/RtpVideoQueue.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// Head and tail are both null exactly when count is 0; push, pop and TakeAll keep the three in
// step. Wakeups counts each return from the condition variable's wait.
struct RtpVideoQueue {
    std::mutex mutex;
    std::condition_variable pushed;
    VideoFrame* head = nullptr;
    VideoFrame* tail = nullptr;
    int count = 0;
    bool interrupted = false;
    uint64_t wakeups = 0;
};

namespace {

// With the queue's mutex held: unlinks every frame; the caller frees them outside the lock.
VideoFrame* TakeAll(RtpVideoQueue* queue) {
    VideoFrame* frames = queue->head;
    queue->head = queue->tail = nullptr;
    queue->count = 0;
    return frames;
}

void FreeFrames(VideoFrame* frames) {
    while (frames) {
        VideoFrame* next = frames->next;
        FreeVideoFrame(frames);
        frames = next;
    }
}

}  // namespace

RtpVideoQueue* NewVideoQueue() { return new (std::nothrow) RtpVideoQueue(); }

void FreeVideoQueue(RtpVideoQueue* queue) {
    if (!queue) return;
    ClearVideoQueue(queue);
    delete queue;
}

int PushVideoFrame(RtpVideoQueue* queue, VideoFrame* frame) {
    if (!queue || !frame) return -1;
    frame->next = nullptr;
    VideoFrame* flooded = nullptr;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        // The decode thread drops a flood when it looks; a thread stuck elsewhere (a render
        // device being made again) must not let the queue grow without end meanwhile.
        if (queue->count > kVideoQueueFlood) flooded = TakeAll(queue);
        frame->times.queued = VideoClockNs();
        if (queue->tail) {
            queue->tail->next = frame;
        } else {
            queue->head = frame;
        }
        queue->tail = frame;
        ++queue->count;
    }
    // Notified after the lock is released, so the woken thread does not block at once on the
    // mutex; the flooded frames are likewise freed outside it.
    queue->pushed.notify_one();
    FreeFrames(flooded);
    return flooded ? 1 : 0;
}

VideoFrame* PopVideoFrame(RtpVideoQueue* queue) {
    if (!queue) return nullptr;
    std::lock_guard<std::mutex> lock(queue->mutex);
    VideoFrame* frame = queue->head;
    if (!frame) return nullptr;
    queue->head = frame->next;
    // Popping the last frame clears the tail as well, so the next push sets the head again.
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
    VideoFrame* frames;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        frames = TakeAll(queue);
    }
    FreeFrames(frames);
}

bool WaitForVideoFrame(RtpVideoQueue* queue) {
    if (!queue) return false;
    std::unique_lock<std::mutex> lock(queue->mutex);
    // The loop re-checks after every return from the wait. An interruption wins over queued
    // frames: the wait then returns false even with frames present.
    while (queue->count == 0 && !queue->interrupted) {
        queue->pushed.wait(lock);
        ++queue->wakeups;
    }
    return !queue->interrupted;
}

void InterruptVideoQueue(RtpVideoQueue* queue) {
    if (!queue) return;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->interrupted = true;
    }
    // All waiters are woken, since each must see the interruption.
    queue->pushed.notify_all();
}

void ResumeVideoQueue(RtpVideoQueue* queue) {
    if (!queue) return;
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->interrupted = false;
}

uint64_t VideoQueueWakeups(RtpVideoQueue* queue) {
    if (!queue) return 0;
    std::lock_guard<std::mutex> lock(queue->mutex);
    return queue->wakeups;
}

VideoFrame* AllocVideoFrame(uint32_t length, uint16_t number, uint8_t type) {
    // The calloc zeroes next, heldBehind and every time stamp.
    auto* frame = static_cast<VideoFrame*>(std::calloc(1, sizeof(VideoFrame)));
    if (!frame) return nullptr;
    // A zero length still allocates one byte, so data is never null on success and a null result
    // only means no memory.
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
    if (frame && length > 0) std::memcpy(frame->data, data, length);
    return frame;
}

void FreeVideoFrame(VideoFrame* frame) {
    if (!frame) return;
    std::free(frame->data);
    std::free(frame);
}
