// Millisecond time for time-outs and intervals: the stand-in for GetTickCount and for the
// Windows clock(), which both count wall-clock milliseconds. The Linux clock() counts CPU
// time instead and would stall every time-out while the process waits, so this uses
// CLOCK_MONOTONIC, which never jumps when the system time is set.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds since an arbitrary fixed point (boot); never decreases.
uint64_t MonotonicMs();

// The low 32 bits of MonotonicMs(): wraps to 0 after about 49.7 days, as GetTickCount does, so
// code that subtracts two tick counts as uint32_t keeps working across the wrap.
uint32_t TickCountMs();

// Makes MonotonicMs() (and so TickCountMs()) return what `source` returns; an empty function
// restores the real clock. SleepMs() always sleeps for real.
void SetClockForTesting(std::function<uint64_t()> source);

// Sleeps at least `ms` milliseconds, resuming after signal interruptions.
void SleepMs(uint32_t ms);

}  // namespace platform
