// What the window layer and the picture presentation share inside platform/: the window
// record and the presenter that draws the newest picture on the window's thread.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlayerWindow.h"
#include "platform/VideoSurface.h"

namespace platform {

// One picture waiting for the window's thread: either the decoder's own planes, kept alive by
// their owner, or a copy with the planes packed one after the other in `bytes`.
struct StoredPicture {
    PictureFormat format = PictureFormat::kI420;
    int width = 0, height = 0;
    int64_t tag = 0;
    std::shared_ptr<const void> owner;
    std::vector<uint8_t> bytes;
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int pitches[3] = {0, 0, 0};
};

struct Presenter {
    std::mutex mutex;  // guards the fields up to `drawPosted`
    VideoSurface* attached = nullptr;
    std::unique_ptr<StoredPicture> pending;  // newest picture, not drawn yet
    std::unique_ptr<StoredPicture> spare;    // a buffer to fill next
    bool drawPosted = false;                 // a draw request is on its way to the window's thread
    std::condition_variable taken;           // the pending picture was taken or dropped

    // Window's thread only.
    SDL_Texture* texture = nullptr;
    PictureFormat textureFormat = PictureFormat::kI420;
    int textureWidth = 0, textureHeight = 0;
    bool hasPicture = false;  // the texture holds a picture that was shown
    int lastMode = 0;
    uint64_t picturesShown = 0;  // by this window, for the screenshot after the 30th
    std::string screenshotPath;  // from OV_PLAYER_SCREENSHOT; emptied once written
};

struct PlayerWindow {
    PlayerWindowOptions options;
    SDL_Window* sdl = nullptr;
    SDL_Renderer* renderer = nullptr;
    uint32_t id = 0;  // SDL's window id, carried by every event for this window
    std::thread::id thread;
    std::atomic<bool> alive{false};  // created and not yet destroyed
    bool quit = false;               // window's thread
    int exitValue = 0;
    std::atomic<int> clientWidth{0}, clientHeight{0};

    std::mutex mutex;  // guards title and tasks
    std::string title;
    std::deque<std::function<void()>> tasks;

    // Where SDL's own wait would poll (the headless drivers have no way to block on their
    // queue), the loop blocks here instead; every event we push from another thread counts.
    bool ownWait = false;
    std::mutex loopMutex;
    std::condition_variable loopWake;
    uint64_t eventsPushed = 0;
    std::atomic<uint64_t> loopWakeups{0};

    Presenter presenter;
};

// The kinds of wake-up events the window's thread receives besides posted messages.
enum WakeKind : int32_t { kWakeTasks = 1, kWakeDraw = 2, kWakeQuit = 3 };
bool PostWake(PlayerWindow* window, WakeKind kind);
// Puts the event into SDL's queue and wakes the window's loop for it. False when the queue
// refused it.
bool PushLoopEvent(PlayerWindow* window, SDL_Event* event);

// Window's thread: draws the pending picture, if any.
void DrawPendingPicture(PlayerWindow* window);
// Window's thread: draws the last picture again while a surface is attached (after the
// window was exposed or resized), so the stream stays on screen rather than the splash.
void RedrawLastPicture(PlayerWindow* window);
// Window's thread: the renderer lost its device or its targets.
void OnRendererReset(PlayerWindow* window, bool deviceReset);
// Window's thread, before the renderer goes: frees the texture and detaches the surface.
void ReleasePresenter(PlayerWindow* window);
// Sets up the presenter when the window is created (reads OV_PLAYER_SCREENSHOT).
void InitPresenter(PlayerWindow* window);

bool OnWindowThread(const PlayerWindow* window);

// Whether the X server lets GL draw on a graphics card (true on any other video driver).
// Without direct rendering (a virtual frame buffer, say) GL is emulated on the processor:
// slower at YUV than SDL's own renderer, and the emulator alone holds more memory than the
// rest of the player.
bool X11DirectRendering(SDL_Window* window);

}  // namespace platform
