#include "input/DxInput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "base/PlayerLog.h"
#include "input/RtpInputList.h"
#include "platform/InputDevices.h"

namespace {

constexpr int kMovementWaitMs = 5;
constexpr int kReacquireMs = 1000;
// How long a read waits before it looks at the stop switch again.
constexpr int kReadWaitMs = 100;

struct MouseState {
    std::atomic<uint8_t> buttons{0};
    std::atomic<uint8_t> wheel{0};
    std::atomic<float> fractionX{0.0f}, fractionY{0.0f};

    std::timed_mutex movementMutex;
    int16_t sumX = 0, sumY = 0;
};
MouseState mouseState;

struct MouseThreads {
    platform::RelativeMouse* mouse = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    bool running = false;  // under mutex
    std::thread reader;
    std::thread sender;
};
MouseThreads threads;

int16_t Saturate(int value) {
    return static_cast<int16_t>(std::clamp(value, int{std::numeric_limits<int16_t>::min()},
                                           int{std::numeric_limits<int16_t>::max()}));
}

bool Running() {
    std::lock_guard<std::mutex> lock(threads.mutex);
    return threads.running;
}

// Waits `ms` or until stopped: false once stopped.
bool WaitRunning(int ms) {
    std::unique_lock<std::mutex> lock(threads.mutex);
    threads.wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return !threads.running; });
    return threads.running;
}

void MouseEventLoop() {
    platform::MouseRecord records[kMouseBufferRecords];
    while (Running()) {
        const int read = threads.mouse->Read(records, kMouseBufferRecords, kReadWaitMs);
        if (read == platform::kMouseInputLost) {
            while (WaitRunning(kReacquireMs) && threads.mouse->Acquire() == platform::kMouseInputLost) {
            }
            continue;
        }
        int dx = 0, dy = 0;
        for (int i = 0; i < read; ++i) {
            (records[i].axis == platform::MouseRecord::kHorizontal ? dx : dy) += records[i].value;
        }
        if (read > 0 && InputFocused()) AddMouseMovement(dx, dy);
    }
}

void MouseSenderLoop() {
    while (WaitRunning(kMouseIntervalMs)) SendMouseState();
}

}  // namespace

int InitDxInput(platform::RelativeMouse* mouse) {
    if (!mouse) return platform::kMouseNoDevice;
    if (threads.reader.joinable()) return -1;
    const int acquired = mouse->Acquire();
    if (acquired != platform::kMouseOk) {
        PLOG_ERROR("Acquire() g_lpMouse failed:%d \n", acquired);
        return acquired;
    }
    threads.mouse = mouse;
    {
        std::lock_guard<std::mutex> lock(threads.mutex);
        threads.running = true;
    }
    threads.reader = std::thread(MouseEventLoop);
    threads.sender = std::thread(MouseSenderLoop);
    return 0;
}

void StopDxInput() {
    {
        std::lock_guard<std::mutex> lock(threads.mutex);
        threads.running = false;
    }
    threads.wake.notify_all();
    if (threads.mouse) threads.mouse->Interrupt();
    if (threads.reader.joinable()) threads.reader.join();
    if (threads.sender.joinable()) threads.sender.join();
    threads.mouse = nullptr;
}

void SetMouseButton(uint8_t bit, bool down) {
    if (down) {
        mouseState.buttons |= bit;
    } else {
        mouseState.buttons &= static_cast<uint8_t>(~bit);
    }
}

void SetMouseWheel(uint8_t wheel) { mouseState.wheel = wheel; }

void SetPointerFraction(float x, float y) {
    mouseState.fractionX = x;
    mouseState.fractionY = y;
}

void ReleaseMouseButtons() { mouseState.buttons = 0; }

void AddMouseMovement(int dx, int dy) {
    std::unique_lock<std::timed_mutex> lock(mouseState.movementMutex,
                                            std::chrono::milliseconds(kMovementWaitMs));
    if (!lock.owns_lock()) return;
    mouseState.sumX = Saturate(mouseState.sumX + dx);
    mouseState.sumY = Saturate(mouseState.sumY + dy);
}

int SendMouseState() {
    int16_t moveX = 0, moveY = 0;
    {
        // A busy sum is left for the next packet instead of being lost.
        std::unique_lock<std::timed_mutex> lock(mouseState.movementMutex,
                                                std::chrono::milliseconds(kMovementWaitMs));
        if (lock.owns_lock()) {
            std::swap(moveX, mouseState.sumX);
            std::swap(moveY, mouseState.sumY);
        }
    }
    uint8_t packet[kMousePacketSize];
    BuildMousePacket(0, mouseState.buttons, mouseState.wheel.exchange(0), mouseState.fractionX,
                     mouseState.fractionY, moveX, moveY, packet);
    return SendInputPacket(packet, kMousePacketSize);
}
