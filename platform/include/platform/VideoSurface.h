// Picture presentation in the player's window: the stand-in for the video surface a Direct3D
// device stretches onto its back buffer.
//
// The decode thread hands over each picture into the newest-picture slot (an older picture
// not drawn yet is replaced, so a slow screen drops pictures instead of queueing them) and the
// window's thread uploads it into a streaming texture of the window's renderer. A picture
// that comes with its owner is uploaded straight from the decoder's buffer; one without is
// copied first. One surface is attached to a window at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct PlayerWindow;
struct VideoSurface;

enum class PictureFormat {
    kI420,  // planar Y, U, V; chroma at half width and height
    kNV12,  // Y plane, then one plane of interleaved U/V at half height
};

struct Picture {
    PictureFormat format = PictureFormat::kI420;
    int width = 0, height = 0;  // even sizes; odd ones lose their last row or column
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int pitches[3] = {0, 0, 0};  // bytes from one row to the next, at least the row's width
    int64_t tag = 0;             // handed to the present observer when the picture is shown
    // Keeps the planes alive. When set, the window's thread uploads from the planes themselves
    // and lets go of the owner right after; the submitter must not write to them meanwhile.
    std::shared_ptr<const void> owner;
};

// Results of SubmitPicture.
enum : int {
    kPresentOk = 0,
    kPresentSkipped = 1,      // the picture was unusable (bad size or planes); nothing changed
    kPresentDeviceLost = -2,  // the renderer lost its device: destroy the surface, create a new one
    kPresentFailed = -3,      // the window is gone or drawing failed
};

// Where a picture goes in the client area.
struct PictureRect {
    int x = 0, y = 0, width = 0, height = 0;
};
// Display mode 1 stretches the picture over the whole client area. Any other mode shows it at
// its own size, centred on black; a picture larger than the client area in either direction
// is scaled down to fit, keeping its aspect ratio, rather than being cut or refused.
PictureRect PlacePicture(int clientWidth, int clientHeight, int pictureWidth, int pictureHeight,
                         int displayMode);

// Attaches a new surface to the window, replacing one still attached (which then reports
// kPresentDeviceLost). Null when the window has no renderer. Any thread.
VideoSurface* CreateVideoSurface(PlayerWindow* window, int displayMode);
// Detaches and frees the surface; the window keeps its last picture on screen. Any thread.
void DestroyVideoSurface(VideoSurface* surface);

// Any thread; the next picture drawn uses it.
void SetVideoSurfaceMode(VideoSurface* surface, int displayMode);

// Hands the picture over (copying it unless it has an owner) and has the window's thread draw
// it. The result also reports what happened since the last call: a lost device or a failed
// draw is returned once.
int SubmitPicture(VideoSurface* surface, const Picture& picture);
// Waits up to `timeoutMs` for the window's thread to take the picture handed over last, so that
// pictures handed over faster than the window draws them (a run of frames held back by a
// repair) are each shown rather than only the newest. True when the slot is free, or the
// surface takes no more pictures; false when the time ran out. Returns at once on the
// window's own thread.
bool WaitForPictureSlot(VideoSurface* surface, int timeoutMs);

// When a picture went through the window's thread, on the steady clock (nanoseconds since its
// epoch, as std::chrono::steady_clock counts them).
struct PresentedPicture {
    int64_t tag = 0;
    int64_t takenNs = 0;      // the window's thread took it from the slot
    int64_t uploadedNs = 0;   // its texture holds it
    int64_t presentedNs = 0;  // the frame with it was presented
};

// Pictures drawn so far on this surface, and a function called on the window's thread after
// each is on screen. For measurements and tests.
uint64_t PresentedPictureCount(VideoSurface* surface);
void SetPresentObserver(VideoSurface* surface, std::function<void(const PresentedPicture&)> observer);

// The window's pixels as last drawn with a video picture (RGBA, rows top to bottom), read
// back from the renderer on the window's thread; any thread may ask (waits up to 5 s for the
// window's thread). False when no picture was shown yet or the window is gone.
bool CaptureLastPicture(PlayerWindow* window, std::vector<uint8_t>* rgba, int* width, int* height);
// The same, written as a PNG file.
bool SaveScreenshotPng(PlayerWindow* window, const std::string& path);

// Puts a renderer device reset into the window's event queue, as a driver reset would.
void InjectRendererResetForTesting(PlayerWindow* window);

// With OV_PLAYER_SCREENSHOT=<path> in the environment, the window saves one screenshot there
// after the 30th picture it shows (runs and end-to-end tests without a screen use it).
constexpr int kScreenshotAfterPictures = 30;

}  // namespace platform
