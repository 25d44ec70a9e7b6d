#include "video/SurfaceRenderer.h"

#include <atomic>
#include <memory>
#include <new>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "base/PlayerLog.h"
#include "platform/VideoSurface.h"

struct SurfaceRenderer {
    int width = 0, height = 0;  // the stream's size from the handshake
    platform::VideoSurface* surface = nullptr;
    // For layouts the surface does not take.
    SwsContext* converter = nullptr;
    AVFrame* converted = nullptr;
    int reportedWidth = 0, reportedHeight = 0;  // the last odd size logged
    bool windowKeepsUp = true;                  // it took the last picture within a frame's time
    bool catchingUp = false;                    // in a run; the window was not idle since it began
};

namespace {

constexpr int kPictureSlotWaitMs = 17;  // a frame's time at 60 fps
std::atomic<int> pictureSlotWaitMs{kPictureSlotWaitMs};

int FromPresent(int result) {
    switch (result) {
        case platform::kPresentOk:
            return 0;
        case platform::kPresentSkipped:
            return 1;
        case platform::kPresentDeviceLost:
            return -2;
        default:
            return -3;
    }
}

// A stream that changes its size without a new handshake still shows, by the picture's own
// size; say so once per size.
void NoteSize(SurfaceRenderer* r, int width, int height) {
    if ((width == r->width && height == r->height) ||
        (width == r->reportedWidth && height == r->reportedHeight)) {
        return;
    }
    r->reportedWidth = width;
    r->reportedHeight = height;
    PLOG_WARN("video picture %dx%d differs from the stream size %dx%d. ", width, height, r->width, r->height);
}

int Submit(SurfaceRenderer* r, const platform::Picture& picture, bool paced) {
    NoteSize(r, picture.width, picture.height);
    // Frames decoded in a run (those held behind a repaired one) are each shown, at the pace the
    // window draws, and so are the frames that queued up behind the run meanwhile: the run goes
    // on until a picture finds the window idle. A frame that arrived on its own never waits: a
    // window slower than the stream under load would otherwise hold the decoding back until a
    // queue of late frames built up. A window that does not take a picture within a frame's
    // time has it replaced by the next, and no picture waits for it again until it takes one:
    // decoding never slows down to a window that is not drawing.
    bool slotFree = platform::WaitForPictureSlot(r->surface, 0);
    if (slotFree) r->catchingUp = paced;
    const bool wait = !slotFree && (paced || r->catchingUp) && r->windowKeepsUp;
    if (wait) {
        r->catchingUp = true;
        slotFree = platform::WaitForPictureSlot(r->surface, pictureSlotWaitMs.load());
    }
    if (wait || slotFree) r->windowKeepsUp = slotFree;
    return FromPresent(platform::SubmitPicture(r->surface, picture));
}

// Converts an unusual layout (4:4:4, 10-bit, ...) to planar 4:2:0 of the same size.
const AVFrame* Convert(SurfaceRenderer* r, const AVFrame* frame) {
    AVFrame* out = r->converted;
    if (out->width != frame->width || out->height != frame->height) {
        av_frame_unref(out);
        out->format = AV_PIX_FMT_YUV420P;
        out->width = frame->width;
        out->height = frame->height;
        if (av_frame_get_buffer(out, 0) < 0) {
            av_frame_unref(out);
            return nullptr;
        }
    }
    r->converter = sws_getCachedContext(r->converter, frame->width, frame->height,
                                        static_cast<AVPixelFormat>(frame->format), out->width, out->height,
                                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!r->converter) return nullptr;
    sws_scale(r->converter, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
    out->pts = frame->pts;
    return out;
}

// A reference of the picture's own, so its buffers outlive the decoder's next picture until the
// window's thread has uploaded them; none when memory ran out (the picture is copied then).
std::shared_ptr<const void> Reference(const AVFrame* frame) {
    AVFrame* reference = av_frame_clone(frame);
    if (!reference) return nullptr;
    return std::shared_ptr<const void>(reference, [](AVFrame* f) { av_frame_free(&f); });
}

int CreateOutput(void** output, platform::PlayerWindow* window, int width, int height, int mode) {
    SurfaceRenderer* renderer = nullptr;
    const int result = CreateSurfaceRenderer(&renderer, window, width, height, mode);
    *output = renderer;
    return result;
}

int DrawOutput(void* output, const AVFrame* frame, bool paced) {
    return RenderDecodedFrame(static_cast<SurfaceRenderer*>(output), frame, paced);
}

void SetOutputMode(void* output, int mode) {
    SetSurfaceRendererMode(static_cast<SurfaceRenderer*>(output), mode);
}

void ObserveOutput(void* output, std::function<void(const platform::PresentedPicture&)> observer) {
    SetSurfaceRendererObserver(static_cast<SurfaceRenderer*>(output), std::move(observer));
}

void DestroyOutput(void* output) { DestroySurfaceRenderer(static_cast<SurfaceRenderer*>(output)); }

}  // namespace

void SetPictureSlotWaitForTesting(int ms) { pictureSlotWaitMs = ms > 0 ? ms : kPictureSlotWaitMs; }

const VideoOutputDriver kSurfaceOutput = {"surface",     CreateOutput,  DrawOutput,
                                          SetOutputMode, ObserveOutput, DestroyOutput};

int CreateSurfaceRenderer(SurfaceRenderer** renderer, platform::PlayerWindow* window, int width, int height,
                          int mode) {
    *renderer = nullptr;
    if (!window) return -2;
    auto* r = new (std::nothrow) SurfaceRenderer();
    if (!r) return -1;
    r->converted = av_frame_alloc();
    if (!r->converted) {
        delete r;
        return -1;
    }
    r->surface = platform::CreateVideoSurface(window, mode);
    if (!r->surface) {
        av_frame_free(&r->converted);
        delete r;
        return -3;
    }
    r->width = width;
    r->height = height;
    *renderer = r;
    return 0;
}

int RenderSurfaceFrame(SurfaceRenderer* renderer, uint8_t* const frame[3], const int lineSizes[3], int width,
                       int height, int64_t pts, bool paced) {
    if (!renderer) return -1;
    platform::Picture picture;
    picture.format = platform::PictureFormat::kI420;
    picture.width = width;
    picture.height = height;
    picture.tag = pts;
    for (int i = 0; i < 3; ++i) {
        picture.planes[i] = frame[i];
        picture.pitches[i] = lineSizes[i];
    }
    return Submit(renderer, picture, paced);
}

int RenderDecodedFrame(SurfaceRenderer* renderer, const AVFrame* frame, bool paced) {
    if (!renderer) return -1;
    if (!frame) return 1;
    switch (frame->format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_NV12: {
            const bool nv12 = frame->format == AV_PIX_FMT_NV12;
            platform::Picture picture;
            picture.format = nv12 ? platform::PictureFormat::kNV12 : platform::PictureFormat::kI420;
            picture.width = frame->width;
            picture.height = frame->height;
            picture.tag = frame->pts;
            for (int i = 0; i < (nv12 ? 2 : 3); ++i) {
                picture.planes[i] = frame->data[i];
                picture.pitches[i] = frame->linesize[i];
            }
            picture.owner = Reference(frame);
            return Submit(renderer, picture, paced);
        }
        default: {
            const AVFrame* converted = Convert(renderer, frame);
            if (!converted) return 1;
            return RenderSurfaceFrame(renderer, converted->data, converted->linesize, converted->width,
                                      converted->height, converted->pts, paced);
        }
    }
}

void SetSurfaceRendererMode(SurfaceRenderer* renderer, int mode) {
    if (renderer) platform::SetVideoSurfaceMode(renderer->surface, mode);
}

void SetSurfaceRendererObserver(SurfaceRenderer* renderer,
                                std::function<void(const platform::PresentedPicture&)> observer) {
    if (renderer) platform::SetPresentObserver(renderer->surface, std::move(observer));
}

void DestroySurfaceRenderer(SurfaceRenderer* renderer) {
    if (!renderer) return;
    platform::DestroyVideoSurface(renderer->surface);
    sws_freeContext(renderer->converter);
    av_frame_free(&renderer->converted);
    delete renderer;
}
