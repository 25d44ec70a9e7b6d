/*
 * Carries relative mouse movement from SDL to a reader thread through a bounded, thread-safe
 * queue. Push and SetLost run on the event thread and wake waiting readers. Read waits up to a
 * timeout for records, loss of input or an Interrupt. SdlRelativeMouse subscribes through an SDL
 * event watch for its lifetime. The free functions switch SDL's relative mode and the window's
 * keyboard grab.
 */
#include "platform/InputDevices.h"

#include <SDL2/SDL.h>

#include <chrono>

#include "PlayerWindowState.h"

namespace platform {

void MouseRecordQueue::Push(MouseRecord record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // When full, the oldest record is dropped. For example, with a capacity of 2 and two
        // records queued, a third push removes the first.
        if (static_cast<int>(records_.size()) >= capacity_) records_.pop_front();
        records_.push_back(record);
    }
    changed_.notify_all();
}

void MouseRecordQueue::SetLost(bool lost) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_ = lost;
        // Records gathered before the loss are discarded, so a reader never sees them after input
        // returns.
        if (lost) records_.clear();
    }
    changed_.notify_all();
}

int MouseRecordQueue::Acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_ ? kMouseInputLost : kMouseOk;
}

int MouseRecordQueue::Read(MouseRecord* records, int capacity, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once if a condition already holds, or after the timeout with an empty queue and 0
    // taken.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return lost_ || interrupted_ || !records_.empty(); });
    // An interrupt wins over records and loss and is used up by one Read. If no reader was
    // waiting, the next Read returns 0 at once.
    if (interrupted_) {
        interrupted_ = false;
        return 0;
    }
    if (lost_) return kMouseInputLost;
    int taken = 0;
    while (taken < capacity && !records_.empty()) {
        records[taken++] = records_.front();
        records_.pop_front();
    }
    return taken;
}

void MouseRecordQueue::Interrupt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
    }
    changed_.notify_all();
}

namespace {

// Movement is taken from the window's motion events as SDL delivers them (on the thread that
// pumps events), before the window procedure sees them.
class SdlRelativeMouse : public MouseRecordQueue {
  public:
    SdlRelativeMouse(uint32_t windowId, int bufferSize) : MouseRecordQueue(bufferSize), windowId_(windowId) {
        SDL_AddEventWatch(&SdlRelativeMouse::Watch, this);
    }
    ~SdlRelativeMouse() override { SDL_DelEventWatch(&SdlRelativeMouse::Watch, this); }

  private:
    static int Watch(void* self, SDL_Event* event) {
        auto* mouse = static_cast<SdlRelativeMouse*>(self);
        if (event->type != SDL_MOUSEMOTION || event->motion.windowID != mouse->windowId_) return 1;
        // Each nonzero axis becomes its own record, horizontal before vertical.
        if (event->motion.xrel != 0) mouse->Push({MouseRecord::kHorizontal, event->motion.xrel});
        if (event->motion.yrel != 0) mouse->Push({MouseRecord::kVertical, event->motion.yrel});
        return 1;
    }

    const uint32_t windowId_;
};

}  // namespace

std::unique_ptr<RelativeMouse> OpenRelativeMouse(PlayerWindow* window, int bufferSize, int* error) {
    if (!window || !SDL_WasInit(SDL_INIT_VIDEO)) {
        if (error) *error = kMouseNoDevice;
        return nullptr;
    }
    if (error) *error = kMouseOk;
    // bufferSize becomes the queue's capacity. The watch starts running as soon as the object is
    // built.
    return std::make_unique<SdlRelativeMouse>(window->id, bufferSize);
}

void SetRelativeMouseMode(bool on) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

void GrabKeyboard(PlayerWindow* window, bool grabbed) {
    if (!window || !window->sdl) return;
    // The hint is set on every call, before the grab is changed.
    SDL_SetHint(SDL_HINT_GRAB_KEYBOARD, "1");
    SDL_SetWindowKeyboardGrab(window->sdl, grabbed ? SDL_TRUE : SDL_FALSE);
}

}  // namespace platform
