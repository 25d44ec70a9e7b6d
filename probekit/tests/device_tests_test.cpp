// The device and display tests against a fake backend: each step failing in turn gives its code
// and its error, everything opened is given back on every path, and the choices the tests
// make (variant, decoder profile) follow the devices.
#include <gtest/gtest.h>

#include <cerrno>
#include <cwchar>
#include <string>
#include <vector>

#include "FakeBackend.h"
#include "probekit.h"

namespace {

// A step name the fake backend is told to fail at, and the result code the test must give for it.
struct StepCase {
    const char* step;
    int code;
};

// Runs the test once per case with that step failing, then once with nothing failing, which must
// give 0 with last cleared to 0.
void ExpectEachStepFailing(const std::vector<StepCase>& cases, int (*test)(int*)) {
    for (const StepCase& c : cases) {
        fake::Installed installed;
        fake::state.failAt = c.step;
        // A different error per case, -40 minus the code's low four bits (0x1003 gives -43), so
        // last must carry the fake's error and not a fixed value.
        fake::state.error = -40 - c.code % 16;
        // 12345 is never a fake error, so an unwritten last is caught.
        int last = 12345;
        EXPECT_EQ(test(&last), c.code) << c.step;
        EXPECT_EQ(last, fake::state.error) << c.step;
        // live has to be back at 0, whichever step failed.
        EXPECT_EQ(fake::state.live, 0) << c.step << ": everything opened is given back";
    }
    fake::Installed installed;
    int last = 12345;
    EXPECT_EQ(test(&last), 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(fake::state.live, 0);
}

// Wrap TestD3D9Video's two variants in the int(int*) form ExpectEachStepFailing takes.
int DisplayPath(int* last) { return TestD3D9Video(last, 0); }
int HardwarePath(int* last) { return TestD3D9Video(last, 1); }

}  // namespace

TEST(DeviceTests, EachStepOfTheMouseTestHasItsCode) {
    ExpectEachStepFailing({{"input.startVideo", 0x1001},
                           {"input.countPointers", 0x1002},
                           {"input.openWindow", 0x1003},
                           {"input.leavePointer", 0x1004},
                           {"input.openMouse", 0x1005},
                           {"input.openEvent", 0x1006},
                           {"input.acquire", 0x1007}},
                          TestDirectInput);
}

TEST(DeviceTests, ADisplayWithoutAMouseFailsAtTheMouseDevice) {
    fake::Installed installed;
    // A display with no pointer device fails at the step counting them, with an error set.
    fake::state.pointers = 0;
    int last = 0;
    EXPECT_EQ(TestDirectInput(&last), 0x1002);
    EXPECT_NE(last, 0);
    EXPECT_EQ(fake::state.live, 0);
}

TEST(DeviceTests, EachStepOfTheSoundTestHasItsCode) {
    ExpectEachStepFailing(
        {{"audio.start", 0x2001}, {"audio.countOutputs", 0x2002}, {"audio.openOutput", 0x2003}},
        TestCoreAudio);
    fake::Installed installed;
    // No output device fails at the counting step, 0x2002, and leaves nothing open.
    fake::state.outputs = 0;
    int last = 0;
    EXPECT_EQ(TestCoreAudio(&last), 0x2002) << "no output device";
    EXPECT_EQ(fake::state.live, 0);
}

TEST(DisplayTest, WhenBothVariantsFailThePlainVariantsCodeCounts) {
    // The accelerated variant fails at its window; the software one at each step in turn.
    const std::vector<StepCase> cases = {{"findDriver", 0x600C},
                                         {"openWindow", 0x600D},
                                         {"displayMode", 0x600E},
                                         {"openRenderer", 0x600F},
                                         {"openTexture", 0x6010}};
    for (const StepCase& c : cases) {
        fake::Installed installed;
        // The accelerated variant's window always fails with -5; the plain one opens through
        // fake::Open under its step name, so failAt can still stop it.
        installed.backend().render.openWindow = [](const char*, int, int, bool accelerated,
                                                   probekit::Handle* window) {
            if (accelerated) return -5;
            return fake::Open(fake::RenderStep(false, "openWindow").c_str(), window);
        };
        // Only the plain variant's step is failed, so the code seen is that step's.
        fake::state.failAt = fake::RenderStep(false, c.step);
        int last = 0;
        EXPECT_EQ(TestD3D9Video(&last, 0), c.code) << c.step;
        EXPECT_EQ(last, fake::state.error) << c.step;
        EXPECT_EQ(fake::state.live, 0) << c.step;
    }
}

TEST(DisplayTest, EachStepOfTheAcceleratedVariantFallsBackToThePlainOne) {
    for (const char* step : {"findDriver", "openWindow", "displayMode", "openRenderer", "openTexture"}) {
        fake::Installed installed;
        fake::state.failAt = fake::RenderStep(true, step);
        // The failed accelerated attempt must not leave its error in last: the plain variant's
        // success clears it to 0.
        int last = 12345;
        EXPECT_EQ(TestD3D9Video(&last, 0), 0) << step << ": the plain variant works";
        EXPECT_EQ(last, 0) << step;
        EXPECT_EQ(fake::state.live, 0) << step;
    }
    // Both variants start the video subsystem: its failure stops the accelerated one at
    // 0x6001 and the plain one at 0x600B, whose code counts.
    ExpectEachStepFailing({{"render.startVideo", 0x600B}}, DisplayPath);
}

TEST(DisplayTest, EachStepOfTheHardwarePathHasItsCode) {
    // Every step after the device is opened reports 0x6022; only the device itself has its own
    // code.
    ExpectEachStepFailing({{"hw.openDevice", 0x601F},
                           {"hw.profiles", 0x6022},
                           {"hw.allocateSurfaces", 0x6022},
                           {"hw.createDecoder", 0x6022},
                           {"hw.readBack", 0x6022}},
                          HardwarePath);
}

TEST(DisplayTest, TheDecoderProfileIsTheFirstH264OneInTheDriversOrder) {
    using platform::HwProfile;
    struct Case {
        std::vector<HwProfile> offered;
        int code;
        HwProfile chosen;
    };
    // Only HEVC profiles, or none at all, give 0x6022 with no decoder made; otherwise the first
    // H.264 profile in the offered order wins, even when it comes after HEVC or before High.
    const std::vector<Case> cases = {
        {{HwProfile::kHevcMain, HwProfile::kHevcMain10}, 0x6022, HwProfile::kOther},  // only HEVC
        {{}, 0x6022, HwProfile::kOther},
        {{HwProfile::kOther, HwProfile::kH264Main, HwProfile::kH264High}, 0, HwProfile::kH264Main},
        {{HwProfile::kHevcMain, HwProfile::kH264ConstrainedBaseline, HwProfile::kH264High},
         0,
         HwProfile::kH264ConstrainedBaseline},
    };
    for (const Case& c : cases) {
        fake::Installed installed;
        fake::state.profiles = c.offered;
        int last = 0;
        // The message prints how many profiles were offered, so a failing row can be told apart.
        EXPECT_EQ(TestD3D9Video(&last, 1), c.code) << c.offered.size();
        EXPECT_EQ(fake::state.decoderProfile, c.chosen);
        EXPECT_EQ(fake::state.live, 0);
    }
}

TEST(WinErrorMsg, KnownCodesGetTheirTextUnknownOnesTheErrorCodeText) {
    struct Case {
        int code;
        std::wstring text;
        int written;
    };
    const std::vector<Case> cases = {
        {ENOENT, L"No such file or directory", 25},
        {EACCES, L"Permission denied", 17},
        {99999, L"Error code 99999", 0},
        {-1, L"Error code 4294967295", 0},  // the code is shown unsigned, as the system shows it
    };
    for (const Case& c : cases) {
        wchar_t buffer[128];
        EXPECT_EQ(WinErrorMsg(c.code, buffer, 128), c.written) << c.code;
        EXPECT_EQ(std::wstring(buffer), c.text) << c.code;
    }
}

TEST(WinErrorMsg, ASmallBufferStaysTerminatedAndNothingIsWrittenPastIt) {
    struct Case {
        int size;
        std::wstring text;
    };
    // "No such file or directory" needs 26 characters; smaller buffers keep the cut
    // "Error code 2" text.
    for (const Case& c : std::vector<Case>{
             {26, L"No such file or directory"}, {25, L"Error code 2"}, {8, L"Error c"}, {1, L""}}) {
        // Four '#' past the given size must stay untouched.
        std::vector<wchar_t> buffer(static_cast<size_t>(c.size) + 4, L'#');
        const int written = WinErrorMsg(ENOENT, buffer.data(), c.size);
        EXPECT_EQ(written, c.size == 26 ? 25 : 0) << c.size;
        EXPECT_EQ(std::wstring(buffer.data()), c.text) << c.size;
        for (size_t i = static_cast<size_t>(c.size); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], L'#') << c.size << " at " << i;
    }
    // A null buffer or a size of 0 writes nothing and gives 0.
    EXPECT_EQ(WinErrorMsg(ENOENT, nullptr, 10), 0);
    wchar_t untouched = L'#';
    EXPECT_EQ(WinErrorMsg(ENOENT, &untouched, 0), 0);
    EXPECT_EQ(untouched, L'#');
}
