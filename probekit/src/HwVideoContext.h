// The player's hardware video context, as the benchmark uses it: the hardware decoding device
// and the player's output for its pictures (read back and drawn in the window), built from the
// player's own sources.
#pragma once

struct AVCodecContext;
struct AVFrame;
namespace platform {
struct PlayerWindow;
}

namespace probekit {

struct HwVideoContext;

// H.264 pictures of width x height, stretched over the window. 0; -1 no memory; -2 no window
// or no device; -3 the device cannot decode H.264 of that size; -4 its pictures cannot be shown.
int CreateHwVideoContext(platform::PlayerWindow* window, int width, int height, HwVideoContext** out);
// Makes the codec decode on the device: its format callback, the device and, as its opaque
// pointer, the context. 0 or -1.
int AttachHwVideoContext(HwVideoContext* context, AVCodecContext* codec);
// 0; -2 the device was lost; -3 any other failure.
int RenderHwVideoFrame(HwVideoContext* context, const AVFrame* frame);
void ReleaseHwVideoContext(HwVideoContext* context);

}  // namespace probekit
