// The output of hardware decoding: each decoded surface is read back as NV12 and drawn by a
// surface renderer, with the same display modes.
#pragma once

#include <cstdint>
#include <functional>

#include "video/VideoOutput.h"

struct HwVideoOutput;

// The codes of CreateSurfaceRenderer.
int CreateHwVideoOutput(HwVideoOutput** output, platform::PlayerWindow* window, int width, int height,
                        int mode);
// 0; -2 the device must be rebuilt (lost); -3 any other failure (read-back or drawing).
// Frames already in system memory are drawn as they are.
int PresentHwFrame(HwVideoOutput* output, const AVFrame* frame, bool paced = false);
void DestroyHwVideoOutput(HwVideoOutput* output);

extern const VideoOutputDriver kHwSurfaceOutput;
