/*
 * Wraps a surface renderer so that hardware-decoded frames can be drawn. Any frame that carries a
 * hardware frames context is first copied into one read-back frame owned by the output, and that
 * copy goes to the renderer. The renderer's result codes are folded into 0, -2 and -3. The unnamed
 * functions adapt these typed calls to the void*-based driver table kHwSurfaceOutput.
 */
#include "video/HwVideoOutput.h"

#include <new>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "video/SurfaceRenderer.h"

struct HwVideoOutput {
    SurfaceRenderer* renderer = nullptr;
    AVFrame* readBack = nullptr;
};

namespace {

// NV12 where the device offers it, else its own first format (10-bit surfaces, say). The
// buffers are new each time: the window's thread may still hold the last ones.
bool ReadBack(AVFrame* to, const AVFrame* from) {
    av_frame_unref(to);
    to->format = AV_PIX_FMT_NV12;
    if (av_hwframe_transfer_data(to, from, 0) < 0) {
        // Unreferencing drops the NV12 request, so the second transfer lets libavutil pick the
        // format.
        av_frame_unref(to);
        if (av_hwframe_transfer_data(to, from, 0) < 0) return false;
    }
    to->pts = from->pts;
    return true;
}

int CreateOutput(void** output, platform::PlayerWindow* window, int width, int height, int mode) {
    HwVideoOutput* out = nullptr;
    const int result = CreateHwVideoOutput(&out, window, width, height, mode);
    *output = out;
    return result;
}

int DrawOutput(void* output, const AVFrame* frame, bool paced) {
    return PresentHwFrame(static_cast<HwVideoOutput*>(output), frame, paced);
}

void SetOutputMode(void* output, int mode) {
    if (output) SetSurfaceRendererMode(static_cast<HwVideoOutput*>(output)->renderer, mode);
}

void ObserveOutput(void* output, std::function<void(const platform::PresentedPicture&)> observer) {
    if (output)
        SetSurfaceRendererObserver(static_cast<HwVideoOutput*>(output)->renderer, std::move(observer));
}

void DestroyOutput(void* output) { DestroyHwVideoOutput(static_cast<HwVideoOutput*>(output)); }

}  // namespace

const VideoOutputDriver kHwSurfaceOutput = {"hwsurface",   CreateOutput,  DrawOutput,
                                            SetOutputMode, ObserveOutput, DestroyOutput};

int CreateHwVideoOutput(HwVideoOutput** output, platform::PlayerWindow* window, int width, int height,
                        int mode) {
    *output = nullptr;
    auto* out = new (std::nothrow) HwVideoOutput();
    if (!out) return -1;
    out->readBack = av_frame_alloc();
    // The renderer is made only when the frame allocated; on failure the renderer's own code is
    // returned.
    const int result =
        out->readBack ? CreateSurfaceRenderer(&out->renderer, window, width, height, mode) : -1;
    if (result != 0) {
        av_frame_free(&out->readBack);
        delete out;
        return result;
    }
    *output = out;
    return 0;
}

int PresentHwFrame(HwVideoOutput* output, const AVFrame* frame, bool paced) {
    if (!output || !frame) return -3;
    const AVFrame* picture = frame;
    if (frame->hw_frames_ctx) {
        if (!ReadBack(output->readBack, frame)) return -3;
        picture = output->readBack;
    }
    // Renderer codes 0 and 1 both count as drawn; -2 is passed on so the caller can rebuild the
    // device.
    switch (RenderDecodedFrame(output->renderer, picture, paced)) {
        case 0:
        case 1:
            return 0;
        case -2:
            return -2;
        default:
            return -3;
    }
}

void DestroyHwVideoOutput(HwVideoOutput* output) {
    // A null output is ignored, so a failed create can be destroyed safely.
    if (!output) return;
    DestroySurfaceRenderer(output->renderer);
    av_frame_free(&output->readBack);
    delete output;
}
