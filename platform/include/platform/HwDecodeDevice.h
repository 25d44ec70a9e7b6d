// The hardware video decoding device: the stand-in for a Direct3D 9Ex device with the DXVA2
// decoder service and video processor behind it. On Linux it is FFmpeg's VAAPI device.
//
// Creation keeps the failure codes of the Windows set-up, so the decoder falls back to
// software exactly where it would there: no device, no decoder profile for the codec, or no
// way to present the decoded surfaces (they are read back as NV12 and drawn in the window).
#pragma once

#include <vector>

struct AVBufferRef;

namespace platform {

struct HwDecodeDevice;

enum : int {
    kHwDeviceOk = 0,
    kHwDeviceNoMemory = -1,
    kHwDeviceMissing = -2,        // no device could be opened
    kHwDeviceNoProfile = -3,      // the device cannot decode this codec (or this size)
    kHwDeviceNoPresentation = -4  // decoded surfaces cannot be read back as NV12
};

enum class HwCodec { kH264, kHevc };

// Opens the device for pictures of width x height. `device` names a DRM render node (for
// example /dev/dri/renderD128); null takes the system's default. One of the codes above.
int CreateHwDecodeDevice(HwCodec codec, int width, int height, const char* device, HwDecodeDevice** out);
void DestroyHwDecodeDevice(HwDecodeDevice* device);

// FFmpeg's device context (AVHWDeviceContext); the caller takes a new reference with
// av_buffer_ref when it hands it to a codec context.
AVBufferRef* HwDecodeDeviceContext(HwDecodeDevice* device);
// The pixel format of the decoded surfaces (an AVPixelFormat value).
int HwDecodeSurfaceFormat();

// ---- The same set-up step by step, to tell which step a device fails (the display test) ----

// Decoder profiles as the Windows decoder GUIDs name them: the three H.264 ones are the
// variable-length-decoding modes, one per H.264 profile family.
enum class HwProfile { kOther, kH264ConstrainedBaseline, kH264Main, kH264High, kHevcMain, kHevcMain10 };

// Opens the device and checks nothing else: kHwDeviceOk, kHwDeviceMissing or kHwDeviceNoMemory.
int OpenHwDecodeDevice(const char* device, HwDecodeDevice** out);
// The profiles the device can decode (a decoding entry point), in the driver's order.
// kHwDeviceOk or kHwDeviceNoProfile when the driver does not answer.
int ListHwDecoderProfiles(HwDecodeDevice* device, std::vector<HwProfile>* profiles);

// Decoder surfaces (NV12, the decoder's render targets) and, once created, a decoder over them.
struct HwDecoderSurfaces;
// kHwDeviceOk, or kHwDeviceNoMemory when the device cannot make `count` surfaces of that size.
int AllocateHwDecoderSurfaces(HwDecodeDevice* device, int width, int height, int count,
                              HwDecoderSurfaces** out);
// Creates a decoder of `profile` whose render targets are the surfaces (progressive pictures).
// kHwDeviceOk, or kHwDeviceNoProfile when the driver refuses the profile, its 4:2:0 pictures
// or the surfaces.
int CreateHwDecoder(HwDecoderSurfaces* surfaces, HwProfile profile);
// Reads one surface back as NV12, the way decoded pictures reach the window: kHwDeviceOk or
// kHwDeviceNoPresentation.
int ReadBackHwSurface(HwDecoderSurfaces* surfaces);
// Frees the decoder and the surfaces; null is ignored.
void ReleaseHwDecoderSurfaces(HwDecoderSurfaces* surfaces);

}  // namespace platform
