/*
 * Checks that MonotonicMs reads CLOCK_MONOTONIC in whole milliseconds and never goes back, and
 * that SleepMs lasts at least as long as asked. It also checks that a source set with
 * SetClockForTesting replaces the real clock until nullptr clears it, with TickCountMs wrapping
 * like a 32-bit counter.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <limits>

namespace {

using platform::MonotonicMs;
using platform::SetClockForTesting;
using platform::TickCountMs;

// Seconds times 1000 plus nanoseconds cut down to milliseconds: 5 s and 999999999 ns give 5999.
uint64_t ReadMonotonicDirectly() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

class ClockTest : public ::testing::Test {
  protected:
    // Clears any fake source after each case, so a failing case cannot leave later ones reading
    // it.
    void TearDown() override { SetClockForTesting(nullptr); }
};

TEST_F(ClockTest, ReadsTheMonotonicClockInMilliseconds) {
    // Two direct reads around the call allow for the clock moving on between them, yet still catch
    // a different clock or unit.
    const uint64_t before = ReadMonotonicDirectly();
    const uint64_t value = MonotonicMs();
    const uint64_t after = ReadMonotonicDirectly();
    EXPECT_LE(before, value);
    EXPECT_LE(value, after);

    uint64_t previous = MonotonicMs();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t next = MonotonicMs();
        ASSERT_GE(next, previous);
        previous = next;
    }
}

TEST_F(ClockTest, SleepLastsAtLeastTheRequestedTime) {
    const uint64_t start = MonotonicMs();
    platform::SleepMs(30);
    EXPECT_GE(MonotonicMs() - start, 30u);
}

TEST_F(ClockTest, FakeSourceIsUsedAndTickCountWrapsLikeA32BitCounter) {
    // Two below 2^32, so adding 7 lands on 2^32+5: the 64-bit value keeps counting while the
    // 32-bit tick starts again from 0.
    uint64_t now = 0xFFFFFFFEull;
    SetClockForTesting([&now] { return now; });

    EXPECT_EQ(MonotonicMs(), 0xFFFFFFFEull);
    EXPECT_EQ(TickCountMs(), 0xFFFFFFFEu);
    const uint32_t startTick = TickCountMs();

    now += 7;  // crosses 2^32
    EXPECT_EQ(MonotonicMs(), 0x100000005ull);
    EXPECT_EQ(TickCountMs(), 5u);
    // What time-out code does with tick counts: the difference survives the wrap.
    EXPECT_EQ(static_cast<uint32_t>(TickCountMs() - startTick), 7u);
}

TEST_F(ClockTest, EmptySourceRestoresTheRealClock) {
    // The real clock does not return this value, so the reads after the reset show that the fake
    // source was dropped.
    SetClockForTesting([] { return std::numeric_limits<uint64_t>::max(); });
    ASSERT_EQ(MonotonicMs(), std::numeric_limits<uint64_t>::max());

    SetClockForTesting(nullptr);
    const uint64_t before = ReadMonotonicDirectly();
    const uint64_t value = MonotonicMs();
    EXPECT_LE(before, value);
    EXPECT_LE(value, ReadMonotonicDirectly());
}

}  // namespace
