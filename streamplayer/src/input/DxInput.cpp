/*
 * Runs the mouse capture on two threads sharing the `threads` record. The reader pulls up to 16
 * movement records at a time from the device, sums them per axis and adds the sums to the input
 * channel while it has focus; the sender has the channel send its mouse packet every 5 ms. Start
 * acquires the device and registers StopDxInput with the input channel first; stop clears
 * `running` under the mutex, wakes both waits, interrupts a blocked read and joins both threads.
 */
#include "input/DxInput.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/PlayerLog.h"
#include "input/RtpInputList.h"
#include "platform/InputDevices.h"

namespace {

// After lost input the reader retries Acquire once a second until it succeeds or the capture
// stops.
constexpr int kReacquireMs = 1000;
// How long a read waits before it looks at the stop switch again.
constexpr int kReadWaitMs = 100;

struct MouseThreads {
    platform::RelativeMouse* mouse = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    bool running = false;  // under mutex
    std::thread reader;
    std::thread sender;
};
MouseThreads threads;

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
        // Returns after at most 100 ms without movement, so a stop is seen within that time;
        // Interrupt cuts it shorter.
        const int read = threads.mouse->Read(records, kMouseBufferRecords, kReadWaitMs);
        if (read == platform::kMouseInputLost) {
            // All the work is in the condition: wait a second, then try Acquire; a stop ends it
            // with false.
            while (WaitRunning(kReacquireMs) && threads.mouse->Acquire() == platform::kMouseInputLost) {
            }
            continue;
        }
        int dx = 0, dy = 0;
        // Example: +3 horizontal, -2 vertical and +1 horizontal give dx 4, dy -2; a negative read
        // runs no iterations.
        for (int i = 0; i < read; ++i) {
            (records[i].axis == platform::MouseRecord::kHorizontal ? dx : dy) += records[i].value;
        }
        // Movement read without focus is dropped, not kept for later.
        if (read > 0 && InputFocused()) AddMouseMovement(dx, dy);
    }
}

void MouseSenderLoop() {
    while (WaitRunning(kMouseIntervalMs)) SendMouseState();
}

}  // namespace

int InitDxInput(platform::RelativeMouse* mouse) {
    if (!mouse) return platform::kMouseNoDevice;
    // A second start fails here before the device is touched.
    if (threads.reader.joinable()) return -1;
    SetMouseCaptureStop(StopDxInput);
    const int acquired = mouse->Acquire();
    if (acquired != platform::kMouseOk) {
        PLOG_ERROR("Acquire() g_lpMouse failed:%d \n", acquired);
        return acquired;
    }
    // Stored before the threads start, since the reader uses it without checking.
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
