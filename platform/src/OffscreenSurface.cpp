/*
 * Streams video frames into a YV12 texture of a player window and shows them, doing every SDL call
 * on the window's thread because the renderer belongs to that thread. For each frame a caller
 * locks the surface to get the pixel planes, writes them, and presents, which unlocks the texture,
 * clears to black and stretches the frame over the whole output. Destroying the surface frees the
 * texture. Calls made from other threads post their work, block until it has run, and report
 * failure when the window dies first.
 */
#include "platform/OffscreenSurface.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "PlayerWindowState.h"

namespace platform {

// locked is true from a successful lock until the next present or destroy, both of which unlock
// the texture first; a second lock while it is set fails.
struct OffscreenSurface {
    PlayerWindow* window = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;
    bool locked = false;
};

namespace {

// Runs `work` on the window's thread and waits for it. False when the window went away before
// the work started: a task left in a queue that no loop drains any more is cancelled, so it
// can never run later against the caller's finished frame.
template <typename Work>
bool OnWindowThreadAndWait(PlayerWindow* window, Work& work) {
    if (OnWindowThread(window)) {
        work();
        return true;
    }
    struct Hop {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false, ran = false, cancelled = false;
    };
    // The posted task shares the Hop, so a cancelled task that runs after this function has
    // returned still finds its flags.
    auto hop = std::make_shared<Hop>();
    const bool posted = RunOnWindowThread(window, [hop, &work] {
        {
            std::lock_guard<std::mutex> lock(hop->mutex);
            if (hop->cancelled) return;
            hop->started = true;
        }
        work();
        std::lock_guard<std::mutex> lock(hop->mutex);
        hop->ran = true;
        hop->changed.notify_all();
    });
    if (!posted) return false;
    std::unique_lock<std::mutex> lock(hop->mutex);
    // Waits in 100 ms slices so a dead window is noticed. Once the task has started, this keeps
    // waiting until it finishes, even if the window dies meanwhile.
    while (!hop->changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return hop->ran; })) {
        if (!hop->started && !window->alive) {
            hop->cancelled = true;
            return false;
        }
    }
    return true;
}

}  // namespace

int CreateOffscreenSurface(PlayerWindow* window, int width, int height, OffscreenSurface** out) {
    *out = nullptr;
    if (!window || width <= 0 || height <= 0) return kPresentFailed;
    auto surface = std::make_unique<OffscreenSurface>();
    surface->window = window;
    surface->width = width;
    surface->height = height;
    auto create = [&] {
        if (window->alive && window->renderer) {
            surface->texture = SDL_CreateTexture(window->renderer, SDL_PIXELFORMAT_YV12,
                                                 SDL_TEXTUREACCESS_STREAMING, width, height);
        }
    };
    // Nothing is created when the window has died; the unique_ptr then frees the surface and *out
    // stays null.
    const bool ran = OnWindowThreadAndWait(window, create);
    if (!ran || !surface->texture) return kPresentFailed;
    *out = surface.release();
    return kPresentOk;
}

int LockOffscreenSurface(OffscreenSurface* surface, uint8_t** pixels, int* pitch) {
    *pixels = nullptr;
    *pitch = 0;
    if (!surface || surface->locked) return kPresentFailed;
    int result = kPresentFailed;
    auto lockTexture = [&] {
        void* bytes = nullptr;
        if (surface->window->alive && SDL_LockTexture(surface->texture, nullptr, &bytes, pitch) == 0) {
            *pixels = static_cast<uint8_t*>(bytes);
            surface->locked = true;
            result = kPresentOk;
        }
    };
    // A cancelled hop leaves result failed, *pixels null and *pitch zero.
    OnWindowThreadAndWait(surface->window, lockTexture);
    return result;
}

int PresentOffscreenSurface(OffscreenSurface* surface, int width, int height) {
    if (!surface) return kPresentFailed;
    int result = kPresentFailed;
    auto present = [&] {
        PlayerWindow* window = surface->window;
        // The texture is unlocked even when the window is gone, so locked is cleared and the next
        // frame can lock again.
        if (surface->locked) SDL_UnlockTexture(surface->texture);
        surface->locked = false;
        if (!window->alive || !window->renderer) return;
        SDL_Renderer* renderer = window->renderer;
        // width and height pick the top-left part of the texture to show, for example 640x360 of a
        // larger allocation. The null target stretches that part over the whole renderer output.
        const SDL_Rect source{0, 0, width, height};
        if (SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255) != 0 || SDL_RenderClear(renderer) != 0 ||
            SDL_RenderCopy(renderer, surface->texture, &source, nullptr) != 0) {
            return;
        }
        SDL_RenderPresent(renderer);
        result = kPresentOk;
    };
    OnWindowThreadAndWait(surface->window, present);
    return result;
}

void DestroyOffscreenSurface(OffscreenSurface* surface) {
    if (!surface) return;
    auto destroy = [surface] {
        // The renderer frees its textures with itself; one whose window is gone is gone too.
        if (!surface->window->alive) return;
        if (surface->locked) SDL_UnlockTexture(surface->texture);
        SDL_DestroyTexture(surface->texture);
    };
    OnWindowThreadAndWait(surface->window, destroy);
    delete surface;
}

}  // namespace platform
