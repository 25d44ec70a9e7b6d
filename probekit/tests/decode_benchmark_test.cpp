// The decode benchmark with a fake window and clock: which frames its figures describe, how
// many packets it decodes, what a bad clip gives, and how a software frame reaches the surface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "DecodeBenchmark.h"
#include "platform/Clock.h"
#include "probekit.h"
#include "testbed/VideoStream.h"

namespace {

namespace fs = std::filesystem;

// The window's loop waits for the close the decode thread posts; the surface is a buffer whose
// present advances the fake clock by the frame's show time.
struct FakeWindow {
    // Guards isClosed and loops; the loop callback waits on closed while holding it, and the close
    // callback takes it to set isClosed.
    std::mutex mutex;
    std::condition_variable closed;
    bool isClosed = false;
    // windowsOpen and surfacesOpen go up on each open callback and down on each close callback;
    // TearDown expects both back at 0, so every open must be matched on every path.
    int loops = 0, windowsOpen = 0, surfacesOpen = 0;
    // Sized by the surface callback to width * height * 3 / 2 bytes, the size of a planar 4:2:0
    // picture (64 x 48 gives 4608).
    std::vector<uint8_t> pixels;
    int pitch = 0;
    // Bumped by each present before showMs is asked, so showMs sees frame numbers counting from 1.
    std::atomic<int> presented{0};
    // Milliseconds the present of a given frame adds to the fake clock; the default adds nothing.
    std::function<int(int frame)> showMs = [](int) { return 0; };
};
// The backend's callbacks capture nothing, so they reach the fixture's window through this
// pointer, set in SetUp and cleared in TearDown.
FakeWindow* window = nullptr;

// Atomic so ReadClock and the present callback can move it without the window's mutex.
std::atomic<uint64_t> now{1000};
// Every look at the clock takes a millisecond, so a frame's decode time is 1 ms.
uint64_t ReadClock() { return now.fetch_add(1); }

// Only the window part of the backend is faked: windows and surfaces all resolve to the one
// FakeWindow, and only the loop, close, surface and present callbacks have effects beyond
// counting.
probekit::VideoWindowBackend FakeWindowBackend() {
    return {
        [](const char*, const char*, int, int) -> probekit::Handle {
            ++window->windowsOpen;
            return window;
        },
        [](probekit::Handle) {},
        [](probekit::Handle) {
            std::unique_lock<std::mutex> lock(window->mutex);
            ++window->loops;
            // The predicate covers a close posted before the loop starts waiting, and spurious
            // wake-ups.
            window->closed.wait(lock, [] { return window->isClosed; });
            return 0;
        },
        [](probekit::Handle) {
            // isClosed is set under the lock before notifying, so the loop cannot miss it between
            // its check and its wait.
            std::lock_guard<std::mutex> lock(window->mutex);
            window->isClosed = true;
            window->closed.notify_all();
        },
        [](probekit::Handle) { --window->windowsOpen; },
        [](probekit::Handle, int width, int height, probekit::Handle* surface) {
            // The surface's pitch is its width, with zeroed pixels; the software-frame tests
            // overwrite both to try other pitches.
            window->pitch = width;
            window->pixels.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
            ++window->surfacesOpen;
            *surface = window;
            return 0;
        },
        [](probekit::Handle, uint8_t** pixels, int* pitch) {
            *pixels = window->pixels.data();
            *pitch = window->pitch;
            return 0;
        },
        [](probekit::Handle, int, int) {
            // A present is where a frame's show time passes: with the first test's showMs, frame
            // 150 adds 6 ms to the clock.
            now += static_cast<uint64_t>(window->showMs(++window->presented));
            return 0;
        },
        [](probekit::Handle) { --window->surfacesOpen; },
    };
}

class DecodeBenchmark : public ::testing::Test {
  protected:
    // window is set before the backend is installed, because the fake callbacks reach the
    // fixture's FakeWindow only through that global.
    void SetUp() override {
        window = &window_;
        // Starts from the system backend and swaps only its window part, so everything else stays
        // real.
        backend_ = probekit::SystemBackend();
        backend_.window = FakeWindowBackend();
        probekit::SetBackendForTesting(&backend_);
        platform::SetClockForTesting(ReadClock);
        // mkdtemp fills in the XXXXXX in place, which is why the writable buffer of a std::string
        // is passed.
        std::string pattern = (fs::temp_directory_path() / "probekit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        previous_ = fs::current_path();
        // The benchmark reads benchmark.h264 from the current folder, so each test works in its
        // own temporary one.
        fs::current_path(folder_);
    }
    void TearDown() override {
        // The working folder is restored before the temporary one is removed, so the process is
        // never left inside a deleted folder.
        fs::current_path(previous_);
        fs::remove_all(folder_);
        platform::SetClockForTesting({});
        probekit::SetBackendForTesting(nullptr);
        EXPECT_EQ(window_.windowsOpen, 0);
        EXPECT_EQ(window_.surfacesOpen, 0);
        window = nullptr;
    }

    // Writes the encoded packets back to back as benchmark.h264 in the working folder; the
    // benchmark reads that file.
    static void WriteClip(int frames) {
        std::ofstream out("benchmark.h264", std::ios::binary);
        for (const auto& frame : testbed::EncodeTestStream(64, 48, 30, frames))
            out.write(reinterpret_cast<const char*>(frame.bytes.data()),
                      static_cast<std::streamsize>(frame.bytes.size()));
    }

    struct Outputs {
        int result, worst, frame, decode, show;
    };
    static Outputs Run(int useDxva2 = 0) {
        Outputs o{};
        // Every figure starts at -1, so a test can tell a figure the benchmark wrote from one it
        // left alone.
        o.worst = o.frame = o.decode = o.show = -1;
        o.result = TestVideoPerformance(&o.worst, &o.frame, &o.decode, &o.show, useDxva2);
        return o;
    }

    FakeWindow window_;
    probekit::Backend backend_;
    fs::path folder_, previous_;
};

}  // namespace

TEST_F(DecodeBenchmark, FiguresDescribeTheFramesUpToTheLastHundredth) {
    WriteClip(250);
    // Frames after the 200th are slow; the figures must not see them.
    window_.showMs = [](int frame) { return frame <= 100 ? 4 : frame <= 200 ? 6 : 50; };
    const Outputs o = Run();
    EXPECT_EQ(o.result, 0);
    // All 250 frames are decoded and shown even though the figures stop at frame 200.
    EXPECT_EQ(window_.presented, 250);
    EXPECT_EQ(window_.loops, 1) << "the caller's thread ran the window's loop";
    EXPECT_EQ(o.decode, 1);
    EXPECT_EQ(o.show, 6) << "(100 x 5 + 100 x 7) / 200";
    EXPECT_EQ(o.frame, o.decode + o.show);
    // The worst frame is decode plus the slowest counted show; frames past 200 would have given 1
    // + 51.
    EXPECT_EQ(o.worst, 1 + 7);
}

TEST_F(DecodeBenchmark, ALongerClipStopsAfter1001Packets) {
    WriteClip(1100);
    const Outputs o = Run();
    EXPECT_EQ(o.result, 0);
    // 1001 frames are shown out of the 1100 written, each packet giving one frame.
    EXPECT_EQ(window_.presented, 1001);
}

TEST_F(DecodeBenchmark, FewerThanAHundredFramesGiveZeros) {
    // 99 frames fall short of a first hundred, so there is nothing for the figures to describe.
    WriteClip(99);
    const Outputs o = Run();
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(window_.presented, 99);
    EXPECT_EQ(o.worst + o.frame + o.decode + o.show, 0);
}

TEST_F(DecodeBenchmark, AMissingOrForeignClipGivesItsStepCodeAndZeros) {
    struct Case {
        const char* what;
        std::string bytes;  // empty: no file
        std::vector<int> codes;
    };
    // Each case lists the result codes it accepts: a missing file only 0x5001, bytes that are no
    // clip any of three codes.
    const std::vector<Case> cases = {
        {"no clip", "", {0x5001}},
        {"text", std::string(4096, 'x'), {0x5001, 0x5002, 0x5003}},
        {"a PNG header",
         std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, '\0'),
         {0x5001, 0x5002, 0x5003}},
    };
    for (const Case& c : cases) {
        // Removed before every case, so the empty-bytes case really has no file; removing a
        // missing file is not an error.
        fs::remove("benchmark.h264");
        if (!c.bytes.empty()) std::ofstream("benchmark.h264", std::ios::binary) << c.bytes;
        // The software path and the hardware path must fail the same way, before either shows a
        // frame.
        for (int hardware : {0, 1}) {
            const Outputs o = Run(hardware);
            EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), o.result), c.codes.end())
                << c.what << ": " << std::hex << o.result;
            EXPECT_EQ(o.worst + o.frame + o.decode + o.show, 0) << c.what;
        }
    }
    EXPECT_EQ(window_.presented, 0);
}

TEST_F(DecodeBenchmark, TheOtherHardwareTypeWithoutADeviceGives0x5008) {
    // Its clip is the build's; no machine here has that decoder.
    EXPECT_EQ(TestD11VAPerformance(), 0x5008);
}

namespace {

// A planar 4:2:0 frame whose planes hold their plane number plus the row, in lines longer than
// the picture.
struct TestFrame {
    // align goes to av_frame_get_buffer, so with 128 or 256 the frame's lines can be longer than
    // the picture's 64 bytes.
    explicit TestFrame(int width, int height, int align) {
        frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        av_frame_get_buffer(frame, align);
        // Whole lines, padding included, are filled with 10 * (plane + 1) + row: plane 1, row 3
        // holds 23, so any byte copied from the wrong plane or row is caught.
        for (int plane = 0; plane < 3; ++plane) {
            // Chroma planes have half the rows; for 4:2:0 they also have half the width.
            const int rows = plane == 0 ? height : height / 2;
            for (int row = 0; row < rows; ++row)
                std::memset(frame->data[plane] + row * frame->linesize[plane], 10 * (plane + 1) + row,
                            static_cast<size_t>(frame->linesize[plane]));
        }
    }
    ~TestFrame() { av_frame_free(&frame); }
    AVFrame* frame;
};

}  // namespace

TEST_F(DecodeBenchmark, SoftwareFramesAreCopiedNoWiderThanBothSidesAndInYv12Order) {
    constexpr int kWidth = 64, kHeight = 48, kGuard = 4096;
    struct Case {
        int pitch;  // the surface's
        int align;  // the frame's line alignment: lines of 64, 128, 256 bytes
    };
    // Three shapes: surface lines equal to frame lines, frame lines wider than the surface, and a
    // surface wider than the picture.
    for (const Case c : {Case{64, 64}, Case{64, 256}, Case{96, 128}}) {
        TestFrame test(kWidth, kHeight, c.align);
        ASSERT_GE(test.frame->linesize[0], kWidth);
        // The surface's bytes, then a guard that must stay untouched.
        const size_t size = static_cast<size_t>(c.pitch) * kHeight * 3 / 2;
        window_.pixels.assign(size + kGuard, 0xEE);
        window_.pitch = c.pitch;
        ASSERT_EQ(probekit::ShowSoftwareFrame(backend_.window, &window_, kWidth, kHeight, test.frame), 0);
        for (size_t i = size; i < window_.pixels.size(); ++i)
            ASSERT_EQ(window_.pixels[i], 0xEE) << "past the surface";
        const uint8_t* y = window_.pixels.data();
        // YV12 order on the surface: Y, then V after pitch * height bytes, then U a quarter of
        // that further on.
        const uint8_t* v = y + c.pitch * kHeight;
        const uint8_t* u = v + c.pitch * kHeight / 4;
        EXPECT_EQ(y[0], 10);
        // The last pixel of Y's last row, row 47, holds 10 + 47.
        EXPECT_EQ(y[(kHeight - 1) * c.pitch + kWidth - 1], 10 + kHeight - 1);
        EXPECT_EQ(v[0], 30) << "V comes first";
        EXPECT_EQ(u[0], 20);
        // Chroma lines use half the pitch: U's row 23, column 31 holds 20 + 23.
        EXPECT_EQ(u[(kHeight / 2 - 1) * (c.pitch / 2) + kWidth / 2 - 1], 20 + kHeight / 2 - 1);
    }
}

TEST_F(DecodeBenchmark, AFrameLargerThanTheSurfaceIsSkipped) {
    window_.pixels.assign(64 * 48 * 3 / 2, 0xEE);
    window_.pitch = 64;
    // Each frame is wider or taller than the 64 x 48 surface in at least one direction.
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{66, 48}, {64, 50}, {128, 96}}) {
        TestFrame test(width, height, 64);
        // 1 marks a skipped frame; nothing is presented and no pixel is changed.
        EXPECT_EQ(probekit::ShowSoftwareFrame(backend_.window, &window_, 64, 48, test.frame), 1)
            << width << "x" << height;
    }
    EXPECT_EQ(window_.presented, 0);
    for (uint8_t byte : window_.pixels) ASSERT_EQ(byte, 0xEE);
}

TEST_F(DecodeBenchmark, HardwareDecodingWithoutADeviceGivesZeros) {
    // Without /dev/dri hardware decoding can open no device.
    if (fs::exists("/dev/dri")) GTEST_SKIP() << "this machine has a graphics device";
    WriteClip(120);
    const Outputs o = Run(1);
    // -2 is the result for hardware decoding without a device, with zeros for every figure and no
    // frame shown.
    EXPECT_EQ(o.result, -2);
    EXPECT_EQ(o.worst + o.frame + o.decode + o.show, 0);
    EXPECT_EQ(window_.presented, 0);
}
