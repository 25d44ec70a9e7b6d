/*
 * Builds the hardware video context the benchmark reaches through its backend.
 * CreateHwVideoContext makes an H.264 decoding device of the given size, then an output on the
 * player's window. AttachHwVideoContext hands an FFmpeg codec context a new reference to that
 * device and a callback that picks the device's surface format. Frames go to the output through
 * RenderHwVideoFrame. ReleaseHwVideoContext destroys the output, then the device.
 */
#include "HwVideoContext.h"

#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/HwDecodeDevice.h"
#include "video/HwVideoOutput.h"

namespace probekit {

// Both members stay null until their creation succeeds; a failed output reaches
// ReleaseHwVideoContext with output still null.
struct HwVideoContext {
    platform::HwDecodeDevice* device = nullptr;
    HwVideoOutput* output = nullptr;
};

namespace {

constexpr int kStretched = 1;

// Returning AV_PIX_FMT_NONE when the decoder does not offer the device's format makes FFmpeg's
// format negotiation fail. The codec argument is not used.
AVPixelFormat SurfaceFormat(AVCodecContext*, const AVPixelFormat* offered) {
    const auto wanted = static_cast<AVPixelFormat>(platform::HwDecodeSurfaceFormat());
    for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == wanted) return wanted;
    }
    return AV_PIX_FMT_NONE;
}

}  // namespace

int CreateHwVideoContext(platform::PlayerWindow* window, int width, int height, HwVideoContext** out) {
    *out = nullptr;
    if (!window) return -2;
    auto* context = new (std::nothrow) HwVideoContext();
    if (!context) return -1;
    // No output exists yet, so a failed device only needs the context deleted.
    switch (
        platform::CreateHwDecodeDevice(platform::HwCodec::kH264, width, height, nullptr, &context->device)) {
        case platform::kHwDeviceOk:
            break;
        case platform::kHwDeviceMissing:
            delete context;
            return -2;
        case platform::kHwDeviceNoProfile:
            delete context;
            return -3;
        case platform::kHwDeviceNoPresentation:
            delete context;
            return -4;
        default:
            delete context;
            return -1;
    }
    if (CreateHwVideoOutput(&context->output, window, width, height, kStretched) != 0) {
        ReleaseHwVideoContext(context);
        return -4;
    }
    *out = context;
    return 0;
}

int AttachHwVideoContext(HwVideoContext* context, AVCodecContext* codec) {
    if (!context || !codec) return -1;
    // A new reference that the codec context holds; a failed reference leaves hw_device_ctx null
    // and gives -1.
    codec->hw_device_ctx = av_buffer_ref(platform::HwDecodeDeviceContext(context->device));
    if (!codec->hw_device_ctx) return -1;
    codec->get_format = SurfaceFormat;
    codec->opaque = context;
    return 0;
}

int RenderHwVideoFrame(HwVideoContext* context, const AVFrame* frame) {
    return context ? PresentHwFrame(context->output, frame) : -3;
}

void ReleaseHwVideoContext(HwVideoContext* context) {
    if (!context) return;
    DestroyHwVideoOutput(context->output);
    platform::DestroyHwDecodeDevice(context->device);
    delete context;
}

}  // namespace probekit
