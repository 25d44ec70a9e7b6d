// The shared library as the front end loads it: its names resolved one by one, and the four
// tests of the environment check run on a real (virtual) screen, again and again, leaving no
// descriptor or thread behind.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Process.h"
#include "probekit.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/PingServer.h"
#include "testbed/ProbeKitLibrary.h"

namespace {

namespace fs = std::filesystem;

int Entries(const char* folder) {
    int count = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// The decode benchmark's figures and result.
struct Benchmark {
    int result = -1;
    int worst = -1, frame = -1, decode = -1, show = -1;
};

// A run that decoded its frames: the worst frame is one of them, and each took its decoding and
// its showing.
void ExpectFiguresOfFrames(const Benchmark& run) {
    EXPECT_GT(run.worst, 0);
    EXPECT_GE(run.worst, run.frame);
    EXPECT_EQ(run.frame, run.decode + run.show);
}

// A machine without /dev/dri has no device hardware decoding could open.
bool HasRenderDevice() { return std::filesystem::exists("/dev/dri"); }

class ProbeKitLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        screen_ = new testbed::VirtualDisplay();
        if (screen_->Ready()) {
            setenv("DISPLAY", screen_->Name().c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);  // never a silent fall-back to a headless driver
        }
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // Mesa's software GL driver is loaded and unloaded with each display; what it keeps
        // would count as leaked once its globals are unmapped. Pinned, it stays reachable.
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        const std::optional<testbed::ProbeKitLibrary> kit = testbed::LoadProbeKit(
            platform::ProgramBeside(reinterpret_cast<const void*>(&Entries), "libProbeKit.so"));
        if (kit) probeKit_ = new testbed::ProbeKitLibrary(*kit);
    }
    static void TearDownTestSuite() {
        delete probeKit_;
        probeKit_ = nullptr;
        delete screen_;
        unsetenv("DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("SDL_AUDIODRIVER");
    }
    void SetUp() override {
        ASSERT_NE(probeKit_, nullptr) << "libProbeKit.so beside the tests, with its nine names";
        SKIP_WITHOUT_DISPLAY(screen_->Ready());
    }

    // The benchmark on the build's clip, from the working folder as the front end runs it.
    static Benchmark RunBenchmark(int useDxva2) {
        const fs::path previous = fs::current_path();
        fs::current_path(
            fs::path(platform::ProgramBeside(reinterpret_cast<const void*>(&Entries), "benchmark.h264"))
                .parent_path());
        Benchmark run;
        run.result =
            probeKit_->testVideoPerformance(&run.worst, &run.frame, &run.decode, &run.show, useDxva2);
        fs::current_path(previous);
        return run;
    }

    static inline testbed::VirtualDisplay* screen_ = nullptr;
    static inline testbed::ProbeKitLibrary* probeKit_ = nullptr;
};

}  // namespace

TEST_F(ProbeKitLibrary, TheEnvironmentChecksTestsPassOnAScreenWithoutGraphicsHardware) {
    const testbed::ProbeKitLibrary& kit = *probeKit_;
    int last = -1;
    EXPECT_EQ(kit.testDirectInput(&last), 0) << std::hex << last;
    EXPECT_EQ(kit.testCoreAudio(&last), 0) << last;
    EXPECT_EQ(kit.testD3D9Video(&last, 0), 0) << last;
    const Benchmark software = RunBenchmark(0);
    EXPECT_EQ(software.result, 0);
    ExpectFiguresOfFrames(software);
}

TEST_F(ProbeKitLibrary, HardwareDecodingWithoutARenderDeviceFailsAtTheDevice) {
    if (HasRenderDevice())
        GTEST_SKIP() << "this machine has a render device: the rows without one are not run";
    int last = 0;
    EXPECT_EQ(probeKit_->testD3D9Video(&last, 1), 0x601F);
    EXPECT_NE(last, 0);
    const Benchmark hardware = RunBenchmark(1);
    EXPECT_EQ(hardware.result, -2);
    EXPECT_EQ(hardware.worst + hardware.frame + hardware.decode + hardware.show, 0);
}

// Whatever the device can do: a passed display test has no error to report, a failed one names
// its step and the platform's error; the benchmark gives figures of its frames, or zeros with
// its failure.
TEST_F(ProbeKitLibrary, HardwareDecodingOnARenderDevicePassesOrNamesTheStepThatFailed) {
    if (!HasRenderDevice()) GTEST_SKIP() << "no render device on this machine: the rows with one are not run";
    int last = -1;
    const int display = probeKit_->testD3D9Video(&last, 1);
    if (display == 0) {
        EXPECT_EQ(last, 0);
    } else {
        EXPECT_TRUE(display == 0x601F || display == 0x6022) << std::hex << display;
        EXPECT_NE(last, 0);
    }
    const Benchmark hardware = RunBenchmark(1);
    if (hardware.result == 0) {
        ExpectFiguresOfFrames(hardware);
    } else {
        EXPECT_EQ(hardware.worst + hardware.frame + hardware.decode + hardware.show, 0) << hardware.result;
    }
}

TEST_F(ProbeKitLibrary, AHundredRunsLeaveNoDescriptorOrThreadBehind) {
    const testbed::ProbeKitLibrary& kit = *probeKit_;
    testbed::PingServer server;
    server.Start();
    // Starting the window system's video again costs up to a second on a busy machine, so the
    // tests that open windows run every tenth round.
    int last = 0, a = 0, b = 0, error = 0, average = 0, worst = 0;
    auto runAll = [&](int round) {
        EXPECT_EQ(kit.testCoreAudio(&last), 0) << round;
        kit.testD3D9Video(&last, 1);
        kit.testIcmpPing(16, 1, 0, 200, "127.0.0.1", 0, &average, &worst, &error);
        if (round % 10 == 0) {
            EXPECT_EQ(kit.testDirectInput(&last), 0) << round;
            EXPECT_EQ(kit.testD3D9Video(&last, 0), 0) << round;
        }
        if (round % 20 == 0) {
            EXPECT_EQ(kit.testUdpPing(2000, "127.0.0.1", server.Port(), &a, &b, &error, 0), 0) << round;
        }
    };
    runAll(0);  // libraries load their own lasting threads and files on first use
    const int descriptors = Entries("/proc/self/fd"), threads = Entries("/proc/self/task");
    for (int round = 1; round <= 100; ++round) runAll(round);
    EXPECT_EQ(Entries("/proc/self/fd"), descriptors);
    EXPECT_EQ(Entries("/proc/self/task"), threads);
}
