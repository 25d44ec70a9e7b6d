// The hardware video decoding device: the stand-in for a Direct3D 9Ex device with the DXVA2
// decoder service and video processor behind it. On Linux it is FFmpeg's VAAPI device.
//
// Creation keeps the failure codes of the Windows set-up, so the decoder falls back to
// software exactly where it would there: no device, no decoder profile for the codec, or no
// way to present the decoded surfaces (they are read back as NV12 and drawn in the window).
#pragma once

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

}  // namespace platform
