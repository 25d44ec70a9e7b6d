/*
 * Gives a monotonic millisecond clock that tests can replace, a 32-bit tick count cut from it, and
 * a sleep that resumes after signals. The fake clock is kept as a shared_ptr under a mutex and
 * copied out before each read.
 */
#include "platform/Clock.h"

#include <time.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace platform {
namespace {

std::mutex sourceMutex;
std::shared_ptr<const std::function<uint64_t()>> fakeSource;

uint64_t RealMonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds times 1000 plus nanoseconds cut down to milliseconds: 2 s and 999999999 ns
    // give 2999.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

uint64_t MonotonicMs() {
    std::shared_ptr<const std::function<uint64_t()>> source;
    {
        std::lock_guard<std::mutex> lock(sourceMutex);
        source = fakeSource;
    }
    // Run outside the lock: a fake is arbitrary test code and may, say, replace itself.
    return source ? (*source)() : RealMonotonicMs();
}

// Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
uint32_t TickCountMs() { return static_cast<uint32_t>(MonotonicMs()); }

void SetClockForTesting(std::function<uint64_t()> source) {
    auto replacement =
        source ? std::make_shared<const std::function<uint64_t()>>(std::move(source)) : nullptr;
    std::lock_guard<std::mutex> lock(sourceMutex);
    fakeSource = std::move(replacement);
}

void SleepMs(uint32_t ms) {
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time not yet slept back into `remaining`, so after an interruption only
    // the rest is slept. Any other error ends the sleep.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
