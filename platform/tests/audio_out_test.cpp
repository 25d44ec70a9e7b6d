/*
 * Tests the audio output on SDL's dummy driver. Its supply callback checks that each chunk arrives
 * all zero, fills half of it and returns that half. The tests also check that a new output stays
 * paused until started, that pausing stops supply calls, and that nothing is pulled once the
 * output is destroyed. Failure to open a device is checked through a bogus driver name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/AudioOut.h"

namespace {

struct Source {
    std::atomic<int> calls{0};
    std::atomic<bool> sawDirtyChunk{false};
    // Set only while Supply runs. If it reads false right after DestroyAudioOut, no callback was
    // left running.
    std::atomic<bool> inside{false};
};

int Supply(void* context, uint8_t* chunk, int size) {
    auto* source = static_cast<Source*>(context);
    source->inside = true;
    for (int i = 0; i < size; ++i)
        if (chunk[i] != 0) source->sawDirtyChunk = true;
    // Writing nonzero bytes into half of each chunk means a chunk handed over again without being
    // cleared would set sawDirtyChunk.
    std::memset(chunk, 0x11, static_cast<size_t>(size / 2));
    source->calls++;
    source->inside = false;
    return size / 2;
}

// Polls up to 300 times, 10 ms apart, for about 3 s in all.
bool WaitFor(const std::atomic<int>& value, int atLeast) {
    for (int i = 0; i < 300 && value < atLeast; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return value >= atLeast;
}

class AudioOutTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

TEST_F(AudioOutTest, PullsZeroedChunksWhilePlayingAndNoneOnceDestroyed) {
    Source source;
    platform::AudioOut* out = nullptr;
    ASSERT_EQ(platform::CreateAudioOut(48000, 2, 1920, Supply, &source, &out), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(source.calls, 0) << "a new output starts paused";

    ASSERT_EQ(platform::StartAudioOut(out), 0);
    ASSERT_TRUE(WaitFor(source.calls, 5));
    EXPECT_GT(platform::AudioOutChunksPlayed(out), 0u);
    EXPECT_FALSE(source.sawDirtyChunk) << "every chunk reaches the supply zeroed";

    platform::DestroyAudioOut(out);
    EXPECT_FALSE(source.inside);
    int after = source.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(source.calls, after);
}

TEST_F(AudioOutTest, PausedOutputCallsNoSupply) {
    Source source;
    platform::AudioOut* out = nullptr;
    ASSERT_EQ(platform::CreateAudioOut(48000, 2, 1920, Supply, &source, &out), 0);
    platform::PauseAudioOut(out, true);
    ASSERT_EQ(platform::StartAudioOut(out), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(source.calls, 0);
    platform::PauseAudioOut(out, false);
    EXPECT_TRUE(WaitFor(source.calls, 2));
    platform::DestroyAudioOut(out);
}

TEST_F(AudioOutTest, NoDeviceIsReportedAsNoDevice) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    Source source;
    // Starting from a non-null value shows that a failed create writes nullptr back rather than
    // leaving the pointer as it was.
    platform::AudioOut* out = reinterpret_cast<platform::AudioOut*>(1);
    EXPECT_EQ(platform::CreateAudioOut(48000, 2, 1920, Supply, &source, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(platform::StartAudioOut(nullptr), -1);
    platform::DestroyAudioOut(nullptr);
}

}  // namespace
