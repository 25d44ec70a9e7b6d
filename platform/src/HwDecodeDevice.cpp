#include "platform/HwDecodeDevice.h"

#include <new>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
#include <libavutil/pixfmt.h>
}

namespace platform {

struct HwDecodeDevice {
    AVBufferRef* context = nullptr;
};

namespace {

bool HasDecodeEntrypoint(VADisplay display, VAProfile profile) {
    std::vector<VAEntrypoint> entrypoints(static_cast<size_t>(vaMaxNumEntrypoints(display)));
    int count = 0;
    if (entrypoints.empty() ||
        vaQueryConfigEntrypoints(display, profile, entrypoints.data(), &count) != VA_STATUS_SUCCESS) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (entrypoints[i] == VAEntrypointVLD) return true;
    }
    return false;
}

// The decoder profiles that would do for the codec, as the Windows set-up wants a VLD profile.
bool HasDecoderProfile(AVBufferRef* context, HwCodec codec) {
    auto* device = reinterpret_cast<AVHWDeviceContext*>(context->data);
    VADisplay display = static_cast<AVVAAPIDeviceContext*>(device->hwctx)->display;
    std::vector<VAProfile> profiles(static_cast<size_t>(vaMaxNumProfiles(display)));
    int count = 0;
    if (profiles.empty() || vaQueryConfigProfiles(display, profiles.data(), &count) != VA_STATUS_SUCCESS)
        return false;
    const std::vector<VAProfile> wanted =
        codec == HwCodec::kHevc
            ? std::vector<VAProfile>{VAProfileHEVCMain, VAProfileHEVCMain10}
            : std::vector<VAProfile>{VAProfileH264High, VAProfileH264Main, VAProfileH264ConstrainedBaseline};
    for (int i = 0; i < count; ++i) {
        for (VAProfile w : wanted) {
            if (profiles[i] == w && HasDecodeEntrypoint(display, w)) return true;
        }
    }
    return false;
}

// Decoded surfaces are drawn by reading them back as NV12; the device must offer that, at
// the picture's size.
int CheckPresentation(AVBufferRef* context, int width, int height) {
    AVHWFramesConstraints* constraints = av_hwdevice_get_hwframe_constraints(context, nullptr);
    if (!constraints) return kHwDeviceNoPresentation;
    int result = kHwDeviceNoPresentation;
    if (constraints->valid_sw_formats) {
        for (const AVPixelFormat* f = constraints->valid_sw_formats; *f != AV_PIX_FMT_NONE; ++f) {
            if (*f == AV_PIX_FMT_NV12) result = kHwDeviceOk;
        }
    }
    if (result == kHwDeviceOk && ((constraints->max_width > 0 && width > constraints->max_width) ||
                                  (constraints->max_height > 0 && height > constraints->max_height))) {
        result = kHwDeviceNoProfile;
    }
    av_hwframe_constraints_free(&constraints);
    return result;
}

}  // namespace

int CreateHwDecodeDevice(HwCodec codec, int width, int height, const char* device, HwDecodeDevice** out) {
    *out = nullptr;
    AVBufferRef* context = nullptr;
    if (av_hwdevice_ctx_create(&context, AV_HWDEVICE_TYPE_VAAPI, device, nullptr, 0) < 0)
        return kHwDeviceMissing;
    int result =
        HasDecoderProfile(context, codec) ? CheckPresentation(context, width, height) : kHwDeviceNoProfile;
    if (result == kHwDeviceOk) {
        auto* made = new (std::nothrow) HwDecodeDevice();
        if (made) {
            made->context = context;
            *out = made;
            return kHwDeviceOk;
        }
        result = kHwDeviceNoMemory;
    }
    av_buffer_unref(&context);
    return result;
}

void DestroyHwDecodeDevice(HwDecodeDevice* device) {
    if (!device) return;
    av_buffer_unref(&device->context);
    delete device;
}

AVBufferRef* HwDecodeDeviceContext(HwDecodeDevice* device) { return device ? device->context : nullptr; }

int HwDecodeSurfaceFormat() { return AV_PIX_FMT_VAAPI; }

}  // namespace platform
