/*
 * Opens a VAAPI device through libavutil and probes what it can decode. CreateHwDecodeDevice keeps
 * the device only if the codec has a decode profile and NV12 read-back fits the picture size;
 * OpenHwDecodeDevice keeps it with no checks. From a device, AllocateHwDecoderSurfaces builds a
 * fixed NV12 surface pool, CreateHwDecoder binds a VA decode config and context to those surfaces,
 * and ReadBackHwSurface tries one transfer to NV12. ReleaseHwDecoderSurfaces and
 * DestroyHwDecodeDevice undo the two allocations.
 */
#include "platform/HwDecodeDevice.h"

#include <new>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
#include <libavutil/pixfmt.h>
}

namespace platform {

// Owns one reference to the device context, which DestroyHwDecodeDevice drops.
struct HwDecodeDevice {
    AVBufferRef* context = nullptr;
};

namespace {

bool HasDecodeEntrypoint(VADisplay display, VAProfile profile) {
    // The buffer is sized by the driver's maximum. A maximum of zero, or a failed query, counts as
    // no decode entrypoint.
    std::vector<VAEntrypoint> entrypoints(static_cast<size_t>(vaMaxNumEntrypoints(display)));
    int count = 0;
    if (entrypoints.empty() ||
        vaQueryConfigEntrypoints(display, profile, entrypoints.data(), &count) != VA_STATUS_SUCCESS) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // VLD is the entrypoint for full bitstream decoding, the only kind accepted here.
        if (entrypoints[i] == VAEntrypointVLD) return true;
    }
    return false;
}

// The decoder profiles that would do for the codec, as the Windows set-up wants a VLD profile.
bool HasDecoderProfile(AVBufferRef* context, HwCodec codec) {
    // The VA display is reached through the generic device context's hwctx, in the same way as
    // DisplayOf below.
    auto* device = reinterpret_cast<AVHWDeviceContext*>(context->data);
    VADisplay display = static_cast<AVVAAPIDeviceContext*>(device->hwctx)->display;
    std::vector<VAProfile> profiles(static_cast<size_t>(vaMaxNumProfiles(display)));
    int count = 0;
    if (profiles.empty() || vaQueryConfigProfiles(display, profiles.data(), &count) != VA_STATUS_SUCCESS)
        return false;
    // HEVC accepts Main or Main10. Any other codec value gets the H.264 list.
    const std::vector<VAProfile> wanted =
        codec == HwCodec::kHevc
            ? std::vector<VAProfile>{VAProfileHEVCMain, VAProfileHEVCMain10}
            : std::vector<VAProfile>{VAProfileH264High, VAProfileH264Main, VAProfileH264ConstrainedBaseline};
    for (int i = 0; i < count; ++i) {
        for (VAProfile w : wanted) {
            // A profile the driver lists counts only if it also has a VLD entrypoint.
            if (profiles[i] == w && HasDecodeEntrypoint(display, w)) return true;
        }
    }
    return false;
}

// Decoded surfaces are drawn by reading them back as NV12; the device must offer that, at
// the picture's size.
int CheckPresentation(AVBufferRef* context, int width, int height) {
    // With no hardware config given, these are the device's overall limits for frame pools.
    AVHWFramesConstraints* constraints = av_hwdevice_get_hwframe_constraints(context, nullptr);
    if (!constraints) return kHwDeviceNoPresentation;
    int result = kHwDeviceNoPresentation;
    if (constraints->valid_sw_formats) {
        for (const AVPixelFormat* f = constraints->valid_sw_formats; *f != AV_PIX_FMT_NONE; ++f) {
            if (*f == AV_PIX_FMT_NV12) result = kHwDeviceOk;
        }
    }
    // A zero maximum means no limit is reported. For example, a max_width of 4096 and a width of
    // 7680 give kHwDeviceNoProfile even when NV12 is offered.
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
    // Presentation is checked only once a decoder profile exists; either failure falls through to
    // the unref below.
    int result =
        HasDecoderProfile(context, codec) ? CheckPresentation(context, width, height) : kHwDeviceNoProfile;
    if (result == kHwDeviceOk) {
        // With nothrow, a failed allocation yields kHwDeviceNoMemory instead of an exception.
        auto* made = new (std::nothrow) HwDecodeDevice();
        if (made) {
            made->context = context;
            *out = made;
            return kHwDeviceOk;
        }
        result = kHwDeviceNoMemory;
    }
    // Reached on every path except success, so the context is released exactly once.
    av_buffer_unref(&context);
    return result;
}

void DestroyHwDecodeDevice(HwDecodeDevice* device) {
    if (!device) return;
    av_buffer_unref(&device->context);
    delete device;
}

// The returned reference stays owned by the device; a null device gives null.
AVBufferRef* HwDecodeDeviceContext(HwDecodeDevice* device) { return device ? device->context : nullptr; }

// The pixel format that decoded frames carry while they are still on the device.
int HwDecodeSurfaceFormat() { return AV_PIX_FMT_VAAPI; }

}  // namespace platform

namespace platform {

namespace {

// Driver profiles outside these five become kOther. VaProfileOf refuses kOther, so such profiles
// can be listed but not used to create a decoder.
HwProfile ProfileOf(VAProfile profile) {
    switch (profile) {
        case VAProfileH264ConstrainedBaseline:
            return HwProfile::kH264ConstrainedBaseline;
        case VAProfileH264Main:
            return HwProfile::kH264Main;
        case VAProfileH264High:
            return HwProfile::kH264High;
        case VAProfileHEVCMain:
            return HwProfile::kHevcMain;
        case VAProfileHEVCMain10:
            return HwProfile::kHevcMain10;
        default:
            return HwProfile::kOther;
    }
}

bool VaProfileOf(HwProfile profile, VAProfile* out) {
    switch (profile) {
        case HwProfile::kH264ConstrainedBaseline:
            *out = VAProfileH264ConstrainedBaseline;
            return true;
        case HwProfile::kH264Main:
            *out = VAProfileH264Main;
            return true;
        case HwProfile::kH264High:
            *out = VAProfileH264High;
            return true;
        case HwProfile::kHevcMain:
            *out = VAProfileHEVCMain;
            return true;
        case HwProfile::kHevcMain10:
            *out = VAProfileHEVCMain10;
            return true;
        default:
            return false;
    }
}

VADisplay DisplayOf(AVBufferRef* context) {
    auto* device = reinterpret_cast<AVHWDeviceContext*>(context->data);
    return static_cast<AVVAAPIDeviceContext*>(device->hwctx)->display;
}

}  // namespace

// config and decoder stay VA_INVALID_ID until CreateHwDecoder makes them, which tells
// ReleaseHwDecoderSurfaces what to destroy.
struct HwDecoderSurfaces {
    AVBufferRef* frames = nullptr;  // the pool that holds the surfaces
    VADisplay display = nullptr;
    VAConfigID config = VA_INVALID_ID;
    VAContextID decoder = VA_INVALID_ID;
};

// Unlike CreateHwDecodeDevice, this neither checks profiles nor checks the size.
int OpenHwDecodeDevice(const char* device, HwDecodeDevice** out) {
    *out = nullptr;
    AVBufferRef* context = nullptr;
    if (av_hwdevice_ctx_create(&context, AV_HWDEVICE_TYPE_VAAPI, device, nullptr, 0) < 0)
        return kHwDeviceMissing;
    auto* made = new (std::nothrow) HwDecodeDevice();
    if (!made) {
        av_buffer_unref(&context);
        return kHwDeviceNoMemory;
    }
    made->context = context;
    *out = made;
    return kHwDeviceOk;
}

// Lists every driver profile that has a VLD entrypoint. Several unknown profiles each add their
// own kOther entry.
int ListHwDecoderProfiles(HwDecodeDevice* device, std::vector<HwProfile>* profiles) {
    profiles->clear();
    if (!device) return kHwDeviceNoProfile;
    VADisplay display = DisplayOf(device->context);
    std::vector<VAProfile> listed(static_cast<size_t>(vaMaxNumProfiles(display)));
    int count = 0;
    if (listed.empty() || vaQueryConfigProfiles(display, listed.data(), &count) != VA_STATUS_SUCCESS)
        return kHwDeviceNoProfile;
    for (int i = 0; i < count; ++i) {
        if (HasDecodeEntrypoint(display, listed[i])) profiles->push_back(ProfileOf(listed[i]));
    }
    return kHwDeviceOk;
}

int AllocateHwDecoderSurfaces(HwDecodeDevice* device, int width, int height, int count,
                              HwDecoderSurfaces** out) {
    *out = nullptr;
    // Non-positive sizes or counts are reported as kHwDeviceNoMemory, the same code as a failed
    // allocation.
    if (!device || width <= 0 || height <= 0 || count <= 0) return kHwDeviceNoMemory;
    auto* made = new (std::nothrow) HwDecoderSurfaces();
    if (!made) return kHwDeviceNoMemory;
    made->display = DisplayOf(device->context);
    made->frames = av_hwframe_ctx_alloc(device->context);
    if (made->frames) {
        auto* frames = reinterpret_cast<AVHWFramesContext*>(made->frames->data);
        frames->format = AV_PIX_FMT_VAAPI;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = width;
        frames->height = height;
        // A fixed initial pool means the surfaces exist after init, so CreateHwDecoder can hand
        // their IDs to the decode context.
        frames->initial_pool_size = count;
        if (av_hwframe_ctx_init(made->frames) == 0) {
            *out = made;
            return kHwDeviceOk;
        }
    }
    // Also handles a partly built object: frames may be null, and config and decoder are still
    // invalid, so only what exists is freed.
    ReleaseHwDecoderSurfaces(made);
    return kHwDeviceNoMemory;
}

int CreateHwDecoder(HwDecoderSurfaces* surfaces, HwProfile profile) {
    VAProfile vaProfile{};
    // A second call after success is refused, because the decoder is already set.
    if (!surfaces || surfaces->decoder != VA_INVALID_ID || !VaProfileOf(profile, &vaProfile))
        return kHwDeviceNoProfile;
    VAConfigAttrib format{};
    format.type = VAConfigAttribRTFormat;
    if (vaGetConfigAttributes(surfaces->display, vaProfile, VAEntrypointVLD, &format, 1) != VA_STATUS_SUCCESS ||
        format.value == VA_ATTRIB_NOT_SUPPORTED || !(format.value & VA_RT_FORMAT_YUV420)) {
        return kHwDeviceNoProfile;
    }
    // Only the YUV420 bit is requested, even if the driver reported more formats.
    format.value = VA_RT_FORMAT_YUV420;
    if (vaCreateConfig(surfaces->display, vaProfile, VAEntrypointVLD, &format, 1, &surfaces->config) !=
        VA_STATUS_SUCCESS) {
        // Reset so that ReleaseHwDecoderSurfaces does not destroy an ID that was never created.
        surfaces->config = VA_INVALID_ID;
        return kHwDeviceNoProfile;
    }
    auto* frames = reinterpret_cast<AVHWFramesContext*>(surfaces->frames->data);
    auto* vaFrames = static_cast<AVVAAPIFramesContext*>(frames->hwctx);
    // The decode context is tied to every surface of the pool, at the pool's width and height.
    if (vaCreateContext(surfaces->display, surfaces->config, frames->width, frames->height, VA_PROGRESSIVE,
                        vaFrames->surface_ids, vaFrames->nb_surfaces, &surfaces->decoder) != VA_STATUS_SUCCESS) {
        // The config created above stays set; ReleaseHwDecoderSurfaces destroys it.
        surfaces->decoder = VA_INVALID_ID;
        return kHwDeviceNoProfile;
    }
    return kHwDeviceOk;
}

// A trial read-back: it takes one pool surface, transfers it to an NV12 frame and discards the
// picture. Only the success of the transfer is reported.
int ReadBackHwSurface(HwDecoderSurfaces* surfaces) {
    if (!surfaces) return kHwDeviceNoPresentation;
    AVFrame* surface = av_frame_alloc();
    AVFrame* picture = av_frame_alloc();
    int result = kHwDeviceNoPresentation;
    if (surface && picture && av_hwframe_get_buffer(surfaces->frames, surface, 0) == 0) {
        picture->format = AV_PIX_FMT_NV12;
        if (av_hwframe_transfer_data(picture, surface, 0) == 0) result = kHwDeviceOk;
    }
    av_frame_free(&picture);
    av_frame_free(&surface);
    return result;
}

void ReleaseHwDecoderSurfaces(HwDecoderSurfaces* surfaces) {
    if (!surfaces) return;
    // The decode context is destroyed before the config it was made from, and the surface pool is
    // freed last.
    if (surfaces->decoder != VA_INVALID_ID) vaDestroyContext(surfaces->display, surfaces->decoder);
    if (surfaces->config != VA_INVALID_ID) vaDestroyConfig(surfaces->display, surfaces->config);
    av_buffer_unref(&surfaces->frames);
    delete surfaces;
}

}  // namespace platform
