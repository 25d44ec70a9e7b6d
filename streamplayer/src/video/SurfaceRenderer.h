// The surface renderer: draws software-decoded pictures into the player's window through the
// window layer's video surface, honouring the display mode (1 stretched over the window, any
// other value centred at the picture's own size on black).
#pragma once

#include <cstdint>
#include <functional>

#include "video/VideoOutput.h"

struct SurfaceRenderer;

// 0, -1 no memory, -2 no window to draw in, -3 the window has no device to draw with.
int CreateSurfaceRenderer(SurfaceRenderer** renderer, platform::PlayerWindow* window, int width, int height,
                          int mode);

// Draws one planar YUV 4:2:0 picture (planes Y, U, V with their line sizes), copied first.
// 0; 1 the picture was unusable and skipped; -2 the device was lost (recreate the renderer);
// -3 presenting failed otherwise; -1 no renderer. A picture whose size differs from the
// stream's is shown by its own size (no plane is read beyond its line size and height).
// `paced` as VideoOutputDriver's draw.
int RenderSurfaceFrame(SurfaceRenderer* renderer, uint8_t* const frame[3], const int lineSizes[3], int width,
                       int height, int64_t pts = 0, bool paced = false);

// Any decoded picture in system memory: planar 4:2:0 and NV12 are drawn from the frame's own
// buffers (it keeps a reference until they are uploaded), other layouts are converted to
// planar 4:2:0 first. The codes of RenderSurfaceFrame; `paced` as VideoOutputDriver's draw.
int RenderDecodedFrame(SurfaceRenderer* renderer, const AVFrame* frame, bool paced = false);

// How long a picture in a run waits for the window to take the one before it: a frame's time
// (17 ms), or `ms` for a test whose window must never fall behind; 0 restores the frame's time.
void SetPictureSlotWaitForTesting(int ms);

void SetSurfaceRendererMode(SurfaceRenderer* renderer, int mode);
void SetSurfaceRendererObserver(SurfaceRenderer* renderer,
                                std::function<void(const platform::PresentedPicture&)> observer);
void DestroySurfaceRenderer(SurfaceRenderer* renderer);

extern const VideoOutputDriver kSurfaceOutput;
