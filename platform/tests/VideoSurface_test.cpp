/*
 * Tests how a decoded picture is placed in the window, and how the surface draws pictures handed
 * over from another thread, as the decode thread does. PlacePicture is checked as pure arithmetic.
 * The fixture opens a window on SDL's offscreen driver and creates a surface on it. Show submits a
 * picture, then pumps the window's messages until the presented count rises. Capture reads back
 * what was drawn, and the Pixels checks test that colour with wide tolerances. Each test creates
 * its surface after Open, and TearDown destroys the surface before it releases the window.
 */
#include "platform/VideoSurface.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlayerWindow.h"

namespace {

using namespace platform;

// Worked case: 1920x1200 in 1920x1080 scales by 1080/1200 = 0.9, giving a width of 1728 and x =
// (1920 - 1728) / 2 = 96. For 1920x1080 in 1280x1024, the scale is 1280/1920, the height 720 and y
// = (1024 - 720) / 2 = 152. For 1366x768 the margins are 86 / 2 = 43 and 48 / 2 = 24.
TEST(PlacePictureTest, DisplayModesPutThePictureWhereExpected) {
    struct Case {
        int clientWidth, clientHeight, pictureWidth, pictureHeight, mode;
        PictureRect expected;
    } const cases[] = {
        {1920, 1080, 1280, 720, 2, {320, 180, 1280, 720}},  // centred at its own size
        {1920, 1080, 1280, 720, 0, {320, 180, 1280, 720}},  // any mode but 1 centres
        {1920, 1080, 1280, 720, 1, {0, 0, 1920, 1080}},     // stretched
        {1920, 1080, 1920, 1080, 2, {0, 0, 1920, 1080}},    // exact fit
        {1366, 768, 1280, 720, 2, {43, 24, 1280, 720}},     // odd margins round down
        {1920, 1080, 2560, 1440, 2, {0, 0, 1920, 1080}},    // larger: scaled down to fit
        {1920, 1080, 1920, 1200, 2, {96, 0, 1728, 1080}},   // taller: fit the height
        {1280, 1024, 1920, 1080, 2, {0, 152, 1280, 720}},   // wider: fit the width
        {0, 0, 1280, 720, 2, {0, 0, 0, 0}},                 // no client area
    };
    for (const Case& c : cases) {
        const PictureRect r =
            PlacePicture(c.clientWidth, c.clientHeight, c.pictureWidth, c.pictureHeight, c.mode);
        SCOPED_TRACE(std::to_string(c.pictureWidth) + "x" + std::to_string(c.pictureHeight) + " in " +
                     std::to_string(c.clientWidth) + "x" + std::to_string(c.clientHeight));
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

// A solid-colour picture in either layout.
struct SolidPicture {
    // The Picture points into this struct's own vectors, so it is usable only while the
    // SolidPicture lives. The luma plane is packed with pitch equal to the width. I420 gets two
    // quarter-size chroma planes with pitch width/2. NV12 gets one plane of interleaved u,v pairs,
    // width/2 pairs per row, so pitch equals the width.
    SolidPicture(PictureFormat format, int width, int height, uint8_t y, uint8_t u, uint8_t v)
        : luma(static_cast<size_t>(width) * height, y) {
        picture.format = format;
        picture.width = width;
        picture.height = height;
        picture.planes[0] = luma.data();
        picture.pitches[0] = width;
        const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
        if (format == PictureFormat::kI420) {
            cb.assign(chroma, u);
            cr.assign(chroma, v);
            picture.planes[1] = cb.data();
            picture.planes[2] = cr.data();
            picture.pitches[1] = picture.pitches[2] = width / 2;
        } else {
            for (size_t i = 0; i < chroma; ++i) {
                cb.push_back(u);
                cb.push_back(v);
            }
            picture.planes[1] = cb.data();
            picture.pitches[1] = width;
        }
    }
    std::vector<uint8_t> luma, cb, cr;
    Picture picture;
};

// Limited-range red and blue.
SolidPicture Red(int w, int h, PictureFormat f = PictureFormat::kI420) {
    return SolidPicture(f, w, h, 81, 90, 240);
}
SolidPicture Blue(int w, int h, PictureFormat f = PictureFormat::kI420) {
    return SolidPicture(f, w, h, 41, 240, 110);
}

// Four bytes per pixel, row-major with no padding. The colour checks only require one channel
// clearly high and the others low, so conversion rounding does not matter.
struct Pixels {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    bool IsRed(int x, int y) const { return At(x, y)[0] > 200 && At(x, y)[1] < 60 && At(x, y)[2] < 60; }
    bool IsBlue(int x, int y) const { return At(x, y)[2] > 200 && At(x, y)[0] < 60 && At(x, y)[1] < 60; }
    bool IsBlack(int x, int y) const { return At(x, y)[0] < 8 && At(x, y)[1] < 8 && At(x, y)[2] < 8; }
};

// Posting quit on destroy is what lets RunMessageLoop return, with the 0 the tests expect, once a
// close message destroys the window. Every message still goes on to the default procedure.
intptr_t QuitOnDestroy(PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam, void*) {
    if (message == kMessageDestroy) PostQuitMessage(window, 0);
    return DefaultWindowProcedure(window, message, wparam, lparam);
}

class VideoSurfaceTest : public ::testing::Test {
  protected:
    // The offscreen video driver lets the window, surface and capture run with no display
    // attached.
    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }

    void Open(int width, int height) {
        PlayerWindowOptions options;
        options.title = "StreamPlayer";
        options.width = width;
        options.height = height;
        options.procedure = QuitOnDestroy;
        window = CreatePlayerWindow(options);
        ASSERT_NE(window, nullptr);
        ShowPlayerWindow(window);
        PumpWindowMessages(window);
    }
    // The surface goes first because it was created on the window.
    void TearDown() override {
        DestroyVideoSurface(surface);
        ReleasePlayerWindow(window);
    }

    // Submits from another thread, as the decode thread does, and lets the window draw it.
    int Show(const Picture& picture) {
        // The count is taken before submitting, so any rise afterwards is this picture being
        // drawn.
        const uint64_t before = PresentedPictureCount(surface);
        int result = 0;
        std::thread decoder([&] { result = SubmitPicture(surface, picture); });
        decoder.join();
        // Waits at most about 500 x 1 ms. It stops at once when the submit did not return
        // kPresentOk, since then nothing will be drawn. It never fails on a timeout itself: the
        // caller's Capture or count checks catch a picture that was not drawn.
        for (int i = 0; i < 500 && PresentedPictureCount(surface) == before && result == kPresentOk; ++i) {
            PumpWindowMessages(window);
            usleep(1000);
        }
        return result;
    }
    Pixels Capture() {
        Pixels p;
        EXPECT_TRUE(CaptureLastPicture(window, &p.rgba, &p.width, &p.height));
        return p;
    }

    PlayerWindow* window = nullptr;
    VideoSurface* surface = nullptr;
};

// Mode 2 centres the 1280x720 picture at (320,180), so its last pixel is (1599,899), with black
// just outside both corners. Mode 1 fills the whole client area. After resizing to 1600x900, the
// NV12 picture is centred at ((1600-1280)/2, (900-720)/2) = (160,90). All three Show calls drew,
// so the count is 3.
TEST_F(VideoSurfaceTest, CentredStretchedAndFollowingAResize) {
    Open(1920, 1080);
    surface = CreateVideoSurface(window, 2);
    ASSERT_NE(surface, nullptr);
    SolidPicture red = Red(1280, 720);
    ASSERT_EQ(Show(red.picture), kPresentOk);
    Pixels p = Capture();
    ASSERT_EQ(p.width, 1920);
    ASSERT_EQ(p.height, 1080);
    EXPECT_TRUE(p.IsBlack(319, 179));
    EXPECT_TRUE(p.IsRed(320, 180));
    EXPECT_TRUE(p.IsRed(960, 540));
    EXPECT_TRUE(p.IsRed(1599, 899));
    EXPECT_TRUE(p.IsBlack(1600, 900));

    SetVideoSurfaceMode(surface, 1);
    ASSERT_EQ(Show(red.picture), kPresentOk);
    p = Capture();
    EXPECT_TRUE(p.IsRed(0, 0));
    EXPECT_TRUE(p.IsRed(1919, 1079));

    SetVideoSurfaceMode(surface, 2);
    SetPlayerWindowClientSize(window, 1600, 900);
    PumpWindowMessages(window);
    int w = 0, h = 0;
    PlayerWindowClientSize(window, &w, &h);
    EXPECT_EQ(w, 1600);
    EXPECT_EQ(h, 900);
    SolidPicture blue = Blue(1280, 720, PictureFormat::kNV12);
    ASSERT_EQ(Show(blue.picture), kPresentOk);
    p = Capture();
    ASSERT_EQ(p.width, 1600);
    EXPECT_TRUE(p.IsBlack(159, 89));
    EXPECT_TRUE(p.IsBlue(160, 90));
    EXPECT_TRUE(p.IsBlue(800, 450));
    EXPECT_EQ(PresentedPictureCount(surface), 3u);
}

// A pitch of 100 is shorter than the 320-pixel row. A missing third plane and a zero width are
// also rejected, and none of these stops a later good picture from being drawn. After an injected
// renderer reset, every submit reports device loss until the surface is replaced. The new surface
// uses mode 1, so blue covers (0,0).
TEST_F(VideoSurfaceTest, UnusablePicturesAreSkippedAndALostDeviceIsReportedUntilReplaced) {
    Open(640, 480);
    surface = CreateVideoSurface(window, 2);
    ASSERT_NE(surface, nullptr);
    SolidPicture red = Red(320, 240);
    Picture bad = red.picture;
    bad.pitches[0] = 100;  // shorter than a row
    EXPECT_EQ(SubmitPicture(surface, bad), kPresentSkipped);
    bad = red.picture;
    bad.planes[2] = nullptr;
    EXPECT_EQ(SubmitPicture(surface, bad), kPresentSkipped);
    bad = red.picture;
    bad.width = 0;
    EXPECT_EQ(SubmitPicture(surface, bad), kPresentSkipped);
    ASSERT_EQ(Show(red.picture), kPresentOk);

    InjectRendererResetForTesting(window);
    PumpWindowMessages(window);
    EXPECT_EQ(SubmitPicture(surface, red.picture), kPresentDeviceLost);
    EXPECT_EQ(SubmitPicture(surface, red.picture), kPresentDeviceLost);

    DestroyVideoSurface(surface);
    surface = CreateVideoSurface(window, 1);
    ASSERT_NE(surface, nullptr);
    SolidPicture blue = Blue(320, 240);
    ASSERT_EQ(Show(blue.picture), kPresentOk);
    EXPECT_TRUE(Capture().IsBlue(0, 0));
}

// Creating a second surface on the same window makes the first one report device loss. Closing the
// window makes RunMessageLoop return 0 through QuitOnDestroy. After that, submits to the remaining
// surface fail, and so does a screenshot.
TEST_F(VideoSurfaceTest, ASecondSurfaceReplacesTheFirstAndAGoneWindowFailsSubmits) {
    Open(640, 480);
    surface = CreateVideoSurface(window, 2);
    VideoSurface* second = CreateVideoSurface(window, 2);
    ASSERT_NE(second, nullptr);
    SolidPicture red = Red(320, 240);
    EXPECT_EQ(SubmitPicture(surface, red.picture), kPresentDeviceLost);
    PostWindowMessage(window, kMessageClose, 0, 0);
    EXPECT_EQ(RunMessageLoop(window), 0);
    EXPECT_EQ(SubmitPicture(second, red.picture), kPresentFailed);
    EXPECT_FALSE(SaveScreenshotPng(window, "/nonexistent/x.png"));
    DestroyVideoSurface(second);
}

// The decode side hands a run of pictures over faster than the window draws them (frames held
// behind a repaired one): waiting for the slot before each has every one shown, where the slot
// alone would keep only the newest.
TEST_F(VideoSurfaceTest, WaitingForTheSlotShowsEveryPictureOfARun) {
    // A zero timeout returns right away, and gives false because the submitted picture has not
    // been drawn yet.
    Open(320, 240);
    surface = CreateVideoSurface(window, 2);
    ASSERT_NE(surface, nullptr);
    SolidPicture red = Red(320, 240);
    bool slotFree = true;
    std::thread([&] {
        EXPECT_EQ(SubmitPicture(surface, red.picture), kPresentOk);
        slotFree = WaitForPictureSlot(surface, 0);  // the window has not drawn it yet
    }).join();
    EXPECT_FALSE(slotFree);

    constexpr uint64_t kRun = 5;
    std::thread decoder([&] {
        for (uint64_t i = 0; i < kRun; ++i) {
            EXPECT_TRUE(WaitForPictureSlot(surface, 60000));
            EXPECT_EQ(SubmitPicture(surface, red.picture), kPresentOk);
        }
    });
    // Pumps for up to about 30 s until all six pictures are counted: the first one plus the run of
    // five.
    for (int i = 0; i < 30000 && PresentedPictureCount(surface) < 1 + kRun; ++i) {
        PumpWindowMessages(window);
        usleep(1000);
    }
    decoder.join();
    EXPECT_EQ(PresentedPictureCount(surface), 1 + kRun);

    // A surface that takes no more pictures never holds the decode side up.
    InjectRendererResetForTesting(window);
    PumpWindowMessages(window);
    std::thread([&] {
        EXPECT_EQ(SubmitPicture(surface, red.picture), kPresentDeviceLost);
        EXPECT_TRUE(WaitForPictureSlot(surface, 60000));
    }).join();
}

// Reads a PNG's size from its header.
bool PngSize(const std::string& path, int* width, int* height) {
    // Needs all 24 bytes: the 8-byte PNG signature, the IHDR chunk's length and type, then width
    // and height as big-endian 32-bit values.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t head[24] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n != sizeof head || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0) return false;
    *width = head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19];
    *height = head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23];
    return true;
}

// The screenshot variable is set only around Open, so the window must pick it up when it is
// created. The automatic file appears on exactly the kScreenshotAfterPictures-th picture and has
// the window's 640x480 size, not the picture's 320x240. Removing it and showing one more picture
// shows it is written once only. The requested save runs on another thread while this thread runs
// the message loop, and that thread closes the window afterwards so the loop returns.
TEST_F(VideoSurfaceTest, ScreenshotsOnRequestAndOnceAfterTheThirtiethPicture) {
    const std::string automatic = testing::TempDir() + "auto_screenshot.png";
    const std::string asked = testing::TempDir() + "asked_screenshot.png";
    std::remove(automatic.c_str());
    setenv("OV_PLAYER_SCREENSHOT", automatic.c_str(), 1);
    Open(640, 480);
    unsetenv("OV_PLAYER_SCREENSHOT");
    surface = CreateVideoSurface(window, 2);
    ASSERT_NE(surface, nullptr);
    EXPECT_FALSE(SaveScreenshotPng(window, asked));  // nothing shown yet

    SolidPicture red = Red(320, 240);
    for (int i = 1; i < kScreenshotAfterPictures; ++i) ASSERT_EQ(Show(red.picture), kPresentOk);
    int w = 0, h = 0;
    EXPECT_FALSE(PngSize(automatic, &w, &h));
    ASSERT_EQ(Show(red.picture), kPresentOk);
    ASSERT_TRUE(PngSize(automatic, &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    std::remove(automatic.c_str());
    ASSERT_EQ(Show(red.picture), kPresentOk);
    EXPECT_FALSE(PngSize(automatic, &w, &h));  // once only

    // Asked from another thread while the window's thread runs its loop.
    bool saved = false;
    std::thread other([&] {
        saved = SaveScreenshotPng(window, asked);
        PostWindowMessage(window, kMessageClose, 0, 0);
    });
    RunMessageLoop(window);
    other.join();
    EXPECT_TRUE(saved);
    ASSERT_TRUE(PngSize(asked, &w, &h));
    EXPECT_EQ(w, 640);
    std::remove(asked.c_str());
}

}  // namespace
