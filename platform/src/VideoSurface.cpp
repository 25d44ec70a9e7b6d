/*
 * Hands decoded YUV pictures from a decoder thread to the window's thread and shows them with SDL.
 * SubmitPicture keeps or copies the picture into a single pending slot, replacing any older one,
 * and posts one draw wake-up; DrawPendingPicture, on the window's thread, takes it, uploads it to
 * a streaming texture, draws it placed by the display mode and presents. Both sides share the
 * presenter's mutex, and one spare slot is recycled so steady streaming reuses its buffer. The
 * surface flags lost and gone are sticky and turn later submits into errors; a newer surface, a
 * renderer reset or the window's release sets them.
 */
#include "platform/VideoSurface.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "PlayerWindowState.h"

namespace platform {

struct VideoSurface {
    PlayerWindow* window = nullptr;
    std::atomic<int> mode{0};
    std::atomic<bool> lost{false};    // device reset, or replaced by a newer surface: sticky
    std::atomic<bool> gone{false};    // the window was destroyed: sticky
    std::atomic<bool> failed{false};  // a draw failed since the last submit: reported once
    // Guarded by the window's presenter mutex.
    uint64_t presented = 0;
    std::function<void(const PresentedPicture&)> observer;
};

namespace {

constexpr int kLargestSide = 16384;

int ChromaWidth(const Picture& p) {
    // NV12's second plane interleaves U and V, so its row holds the half width twice, rounded up:
    // width 5 gives 6 bytes for NV12 and 3 for I420.
    return p.format == PictureFormat::kNV12 ? (p.width + 1) / 2 * 2 : (p.width + 1) / 2;
}

// Checks only sizes, plane pointers and that each pitch covers a row; a larger pitch, as with
// padded rows, is accepted.
bool Usable(const Picture& p) {
    if (p.width <= 0 || p.height <= 0 || p.width > kLargestSide || p.height > kLargestSide) return false;
    const int planes = p.format == PictureFormat::kNV12 ? 2 : 3;
    for (int i = 0; i < planes; ++i) {
        if (!p.planes[i]) return false;
        if (p.pitches[i] < (i == 0 ? p.width : ChromaWidth(p))) return false;
    }
    return true;
}

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A picture with an owner is kept as it is; any other is packed into one buffer with tight
// pitches, as its planes may be gone once the submitter returns.
void Store(const Picture& from, StoredPicture* to) {
    const int planes = from.format == PictureFormat::kNV12 ? 2 : 3;
    to->format = from.format;
    to->width = from.width;
    to->height = from.height;
    to->tag = from.tag;
    to->owner = from.owner;
    if (to->owner) {
        for (int i = 0; i < 3; ++i) {
            to->planes[i] = i < planes ? from.planes[i] : nullptr;
            to->pitches[i] = i < planes ? from.pitches[i] : 0;
        }
        return;
    }
    // Chroma planes have half the rows, rounded up: height 5 gives 3.
    const int chromaHeight = (from.height + 1) / 2;
    size_t offsets[3] = {0, 0, 0};
    size_t total = 0;
    for (int i = 0; i < planes; ++i) {
        to->pitches[i] = i == 0 ? from.width : ChromaWidth(from);
        offsets[i] = total;
        // For an I420 picture of 5x5 the planes take 25, 9 and 9 bytes, 43 in all, at offsets 0,
        // 25 and 34.
        total += static_cast<size_t>(to->pitches[i]) * (i == 0 ? from.height : chromaHeight);
    }
    to->bytes.resize(total);
    for (int i = 0; i < planes; ++i) {
        uint8_t* plane = to->bytes.data() + offsets[i];
        to->planes[i] = plane;
        const int rows = i == 0 ? from.height : chromaHeight;
        for (int row = 0; row < rows; ++row) {
            std::memcpy(plane + static_cast<size_t>(row) * to->pitches[i],
                        from.planes[i] + static_cast<size_t>(row) * from.pitches[i], to->pitches[i]);
        }
    }
    if (planes == 2) to->planes[2] = nullptr;
}

// Keeps a finished slot for the next copy, without holding on to a decoder's buffer.
void KeepSpare(Presenter& p, std::unique_ptr<StoredPicture> picture) {
    // At most one spare is kept; a second finished slot is freed here.
    if (!picture || p.spare) return;
    picture->owner.reset();
    p.spare = std::move(picture);
}

bool Upload(PlayerWindow* window, const StoredPicture& picture) {
    Presenter& p = window->presenter;
    // A texture is made again only when the format or size changes; otherwise the streaming
    // texture is updated in place.
    if (!p.texture || p.textureFormat != picture.format || p.textureWidth != picture.width ||
        p.textureHeight != picture.height) {
        if (p.texture) SDL_DestroyTexture(p.texture);
        const uint32_t format =
            picture.format == PictureFormat::kNV12 ? SDL_PIXELFORMAT_NV12 : SDL_PIXELFORMAT_IYUV;
        p.texture = SDL_CreateTexture(window->renderer, format, SDL_TEXTUREACCESS_STREAMING, picture.width,
                                      picture.height);
        // A new texture holds nothing shown yet, so redraws and captures wait until a picture has
        // been drawn from it.
        p.hasPicture = false;
        if (!p.texture) return false;
        p.textureFormat = picture.format;
        p.textureWidth = picture.width;
        p.textureHeight = picture.height;
    }
    if (picture.format == PictureFormat::kNV12) {
        return SDL_UpdateNVTexture(p.texture, nullptr, picture.planes[0], picture.pitches[0],
                                   picture.planes[1], picture.pitches[1]) == 0;
    }
    return SDL_UpdateYUVTexture(p.texture, nullptr, picture.planes[0], picture.pitches[0], picture.planes[1],
                                picture.pitches[1], picture.planes[2], picture.pitches[2]) == 0;
}

// Clears the back buffer to black and draws the texture where the display mode puts it.
bool DrawTexture(PlayerWindow* window, int mode) {
    Presenter& p = window->presenter;
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(window->renderer, &width, &height) != 0) return false;
    const PictureRect place = PlacePicture(width, height, p.textureWidth, p.textureHeight, mode);
    const SDL_Rect target{place.x, place.y, place.width, place.height};
    SDL_SetRenderDrawColor(window->renderer, 0, 0, 0, 255);
    // Clearing first blacks out the bars around a picture smaller than the window.
    SDL_RenderClear(window->renderer);
    if (SDL_RenderCopy(window->renderer, p.texture, nullptr, &target) != 0) return false;
    p.lastMode = mode;
    return true;
}

bool ReadBackBuffer(PlayerWindow* window, std::vector<uint8_t>* rgba, int* width, int* height) {
    if (SDL_GetRendererOutputSize(window->renderer, width, height) != 0 || *width <= 0 || *height <= 0)
        return false;
    rgba->resize(static_cast<size_t>(*width) * *height * 4);
    return SDL_RenderReadPixels(window->renderer, nullptr, SDL_PIXELFORMAT_RGBA32, rgba->data(),
                                *width * 4) == 0;
}

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports errors by jumping back here, which skips setting ok; the structures are still
    // destroyed and the file closed below.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int row = 0; row < height; ++row) {
            png_write_row(png, rgba.data() + static_cast<size_t>(row) * width * 4);
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// Window's thread: draws the last picture again and reads the result back.
bool CaptureOnWindowThread(PlayerWindow* window, std::vector<uint8_t>* rgba, int* width, int* height) {
    Presenter& p = window->presenter;
    if (!window->alive || !window->renderer || !p.texture || !p.hasPicture) return false;
    if (!DrawTexture(window, p.lastMode)) return false;
    const bool read = ReadBackBuffer(window, rgba, width, height);
    SDL_RenderPresent(window->renderer);
    return read;
}

void SaveScreenshotOnce(PlayerWindow* window) {
    Presenter& p = window->presenter;
    // Runs once the window has shown kScreenshotAfterPictures pictures; the path is cleared
    // afterwards, success or not, so it runs at most once.
    if (p.screenshotPath.empty() || p.picturesShown < static_cast<uint64_t>(kScreenshotAfterPictures)) return;
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    if (ReadBackBuffer(window, &rgba, &width, &height) && WritePng(p.screenshotPath, rgba, width, height)) {
        std::fprintf(stderr, "screenshot saved to %s\n", p.screenshotPath.c_str());
    } else {
        std::fprintf(stderr, "screenshot to %s failed\n", p.screenshotPath.c_str());
    }
    p.screenshotPath.clear();
}

}  // namespace

PictureRect PlacePicture(int clientWidth, int clientHeight, int pictureWidth, int pictureHeight,
                         int displayMode) {
    // Any non-positive size gives an empty rectangle.
    if (clientWidth <= 0 || clientHeight <= 0 || pictureWidth <= 0 || pictureHeight <= 0)
        return PictureRect{};
    // Mode 1 stretches the picture over the whole client area; any other mode keeps the picture's
    // size, shrinks it only when it does not fit, and centres it.
    if (displayMode == 1) return PictureRect{0, 0, clientWidth, clientHeight};
    // Products below are taken in 64 bits so two int sizes multiplied cannot overflow.
    int64_t width = pictureWidth, height = pictureHeight;
    if (width > clientWidth || height > clientHeight) {
        // Fit the side that overflows most; the other follows the aspect ratio.
        if (width * clientHeight >= height * clientWidth) {
            height = std::max<int64_t>(1, height * clientWidth / width);
            width = clientWidth;
        } else {
            width = std::max<int64_t>(1, width * clientHeight / height);
            height = clientHeight;
        }
    }
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    return PictureRect{(clientWidth - w) / 2, (clientHeight - h) / 2, w, h};
}

void InitPresenter(PlayerWindow* window) {
    const char* path = std::getenv("OV_PLAYER_SCREENSHOT");
    if (path && *path) window->presenter.screenshotPath = path;
}

VideoSurface* CreateVideoSurface(PlayerWindow* window, int displayMode) {
    if (!window || !window->alive || !window->renderer) return nullptr;
    auto* surface = new VideoSurface();
    surface->window = window;
    surface->mode = displayMode;
    Presenter& p = window->presenter;
    std::lock_guard<std::mutex> lock(p.mutex);
    // Only one surface is attached at a time; the previous one is marked lost so its submitter
    // gets kPresentDeviceLost.
    if (p.attached) p.attached->lost = true;
    p.attached = surface;
    // A picture queued for the previous surface is dropped, and waiters are woken to see the
    // change.
    p.pending.reset();
    p.taken.notify_all();
    return surface;
}

void DestroyVideoSurface(VideoSurface* surface) {
    if (!surface) return;
    Presenter& p = surface->window->presenter;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        // Only a surface that still owns the presenter clears it; one already replaced leaves the
        // newer surface and its pending picture alone.
        if (p.attached == surface) {
            p.attached = nullptr;
            p.pending.reset();
        }
    }
    p.taken.notify_all();
    // The presenter no longer points at the surface, so the window's thread cannot reach it
    // through the presenter.
    delete surface;
}

void SetVideoSurfaceMode(VideoSurface* surface, int displayMode) {
    if (surface) surface->mode = displayMode;
}

int SubmitPicture(VideoSurface* surface, const Picture& picture) {
    if (!surface) return kPresentFailed;
    // lost is checked before gone, so a replaced or reset surface reports device loss even after
    // its window is destroyed.
    if (surface->lost) return kPresentDeviceLost;
    if (surface->gone) return kPresentFailed;
    if (!Usable(picture)) return kPresentSkipped;
    PlayerWindow* window = surface->window;
    Presenter& p = window->presenter;
    std::unique_ptr<StoredPicture> stored;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.attached != surface) return kPresentFailed;
        // The spare is taken under the lock, but the copy below runs without it, so a large copy
        // does not hold up the window's thread.
        stored = std::move(p.spare);
    }
    if (!stored) stored = std::make_unique<StoredPicture>();
    Store(picture, stored.get());
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        // The surface may have been replaced during the copy; the copy is then freed with
        // `stored`.
        if (p.attached != surface) return surface->lost ? kPresentDeviceLost : kPresentFailed;
        std::unique_ptr<StoredPicture> replaced = std::move(p.pending);
        p.pending = std::move(stored);
        // The older picture, never drawn, is dropped and its slot becomes the spare, so only the
        // newest submitted picture is drawn.
        KeepSpare(p, std::move(replaced));
        // drawPosted keeps at most one draw request in flight; further submits before it is
        // handled only replace the pending picture.
        wake = !p.drawPosted;
        p.drawPosted = true;
    }
    // If the wake-up cannot be posted, drawPosted is cleared so a later submit posts again; the
    // picture stays pending.
    if (wake && !PostWake(window, kWakeDraw)) {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.drawPosted = false;
        return kPresentFailed;
    }
    return surface->failed.exchange(false) ? kPresentFailed : kPresentOk;
}

bool WaitForPictureSlot(VideoSurface* surface, int timeoutMs) {
    // Returns at once for a dead surface or on the window's thread, where waiting would block the
    // very thread that empties the slot.
    if (!surface || surface->lost || surface->gone || OnWindowThread(surface->window)) return true;
    Presenter& p = surface->window->presenter;
    std::unique_lock<std::mutex> lock(p.mutex);
    // True when the slot emptied or the surface was replaced or lost; false only on timeout.
    return p.taken.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return !p.pending || p.attached != surface || surface->lost; });
}

uint64_t PresentedPictureCount(VideoSurface* surface) {
    if (!surface) return 0;
    std::lock_guard<std::mutex> lock(surface->window->presenter.mutex);
    return surface->presented;
}

void SetPresentObserver(VideoSurface* surface, std::function<void(const PresentedPicture&)> observer) {
    if (!surface) return;
    std::lock_guard<std::mutex> lock(surface->window->presenter.mutex);
    surface->observer = std::move(observer);
}

void DrawPendingPicture(PlayerWindow* window) {
    Presenter& p = window->presenter;
    std::unique_ptr<StoredPicture> picture;
    VideoSurface* surface;
    int mode;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        // drawPosted is cleared before the picture is taken, so a submit arriving after this posts
        // a new request rather than being left undrawn.
        p.drawPosted = false;
        picture = std::move(p.pending);
        surface = p.attached;
        mode = surface ? surface->mode.load() : p.lastMode;
    }
    // Waiters in WaitForPictureSlot can submit again as soon as the slot is empty, before this
    // draw finishes.
    p.taken.notify_all();
    if (!picture || !surface || !window->alive || !window->renderer) return;
    PresentedPicture times;
    times.tag = picture->tag;
    times.takenNs = SteadyNs();
    const bool uploaded = Upload(window, *picture);
    // The texture has its own copy now: the decoder may have its buffer back.
    picture->owner.reset();
    times.uploadedNs = SteadyNs();
    const bool drawn = uploaded && DrawTexture(window, mode);
    if (drawn) {
        p.hasPicture = true;
        ++p.picturesShown;
        SaveScreenshotOnce(window);
    }
    SDL_RenderPresent(window->renderer);
    times.presentedNs = SteadyNs();
    std::function<void(const PresentedPicture&)> observer;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        // Counting, the observer and failure marking apply only while the surface is still
        // attached; a replaced surface is neither credited nor blamed.
        if (p.attached == surface) {
            if (drawn) {
                ++surface->presented;
                observer = surface->observer;
            } else {
                surface->failed = true;
            }
        }
        KeepSpare(p, std::move(picture));
    }
    // The observer is copied under the lock and called outside it, so it can call back into
    // functions that take the presenter's mutex.
    if (observer) observer(times);
}

void RedrawLastPicture(PlayerWindow* window) {
    Presenter& p = window->presenter;
    int mode;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!p.attached) return;
        mode = p.attached->mode;
    }
    if (!window->alive || !window->renderer || !p.texture || !p.hasPicture) return;
    if (DrawTexture(window, mode)) SDL_RenderPresent(window->renderer);
}

void OnRendererReset(PlayerWindow* window, bool) {
    // Textures do not survive a device reset; a lost render target is reported the same way,
    // so that the decode side builds its renderer again either way.
    Presenter& p = window->presenter;
    if (p.texture) SDL_DestroyTexture(p.texture);
    p.texture = nullptr;
    p.hasPicture = false;
    std::lock_guard<std::mutex> lock(p.mutex);
    // The surface is marked lost rather than detached, so its next submit returns
    // kPresentDeviceLost.
    if (p.attached) p.attached->lost = true;
    p.taken.notify_all();
}

void ReleasePresenter(PlayerWindow* window) {
    Presenter& p = window->presenter;
    if (p.texture) SDL_DestroyTexture(p.texture);
    p.texture = nullptr;
    p.hasPicture = false;
    std::lock_guard<std::mutex> lock(p.mutex);
    // The surface is marked gone and detached, both slots are freed, and any waiter is released.
    if (p.attached) p.attached->gone = true;
    p.attached = nullptr;
    p.pending.reset();
    p.spare.reset();
    p.taken.notify_all();
}

bool CaptureLastPicture(PlayerWindow* window, std::vector<uint8_t>* rgba, int* width, int* height) {
    if (!window || !rgba || !width || !height) return false;
    // On the window's thread the capture runs directly, as posting a task and then waiting would
    // block the thread that must run it.
    if (OnWindowThread(window)) return CaptureOnWindowThread(window, rgba, width, height);
    // The window's thread fills a shared result; a caller that gave up leaves it to be freed
    // by whichever side finishes last.
    struct Result {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false, ok = false;
        std::vector<uint8_t> rgba;
        int width = 0, height = 0;
    };
    auto result = std::make_shared<Result>();
    // The task holds its own reference to the result, so it can still write into it after the
    // caller has timed out and returned.
    const bool posted = RunOnWindowThread(window, [window, result] {
        std::vector<uint8_t> pixels;
        int w = 0, h = 0;
        const bool ok = CaptureOnWindowThread(window, &pixels, &w, &h);
        std::lock_guard<std::mutex> lock(result->mutex);
        result->ok = ok;
        result->rgba = std::move(pixels);
        result->width = w;
        result->height = h;
        result->finished = true;
        result->done.notify_all();
    });
    if (!posted) return false;
    std::unique_lock<std::mutex> lock(result->mutex);
    // Waits at most five seconds; a timeout or failed capture returns false and leaves the outputs
    // as they were.
    if (!result->done.wait_for(lock, std::chrono::seconds(5), [&] { return result->finished; }) ||
        !result->ok) {
        return false;
    }
    *rgba = std::move(result->rgba);
    *width = result->width;
    *height = result->height;
    return true;
}

void InjectRendererResetForTesting(PlayerWindow* window) {
    if (!window) return;
    SDL_Event event{};
    event.type = SDL_RENDER_DEVICE_RESET;
    // The reset goes through the window's loop as an SDL event, the same path one raised by SDL
    // would take.
    PushLoopEvent(window, &event);
}

bool SaveScreenshotPng(PlayerWindow* window, const std::string& path) {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    // Goes through CaptureLastPicture, so it works from any thread and draws the last picture
    // again before reading it.
    return CaptureLastPicture(window, &rgba, &width, &height) && WritePng(path, rgba, width, height);
}

}  // namespace platform
