// A picture buffer that the caller fills itself and has stretched over a window: the stand-in
// for a Direct3D offscreen plain surface in YV12 that is locked, written row by row, and
// stretched onto the back buffer. It lives in the window's renderer, as a streaming texture.
//
// Each function does its work on the window's thread; called from another thread it is
// carried there and waited for, so the window's message loop must be running meanwhile. The
// bytes handed out by a lock belong to the caller until the present, on any thread.
#pragma once

#include <cstdint>

namespace platform {

struct PlayerWindow;
struct OffscreenSurface;

// A width x height YV12 surface in the window's renderer: 0; kPresentFailed when the window
// has no renderer or the renderer refuses the surface.
int CreateOffscreenSurface(PlayerWindow* window, int width, int height, OffscreenSurface** out);

// Locks the surface for writing: the luma plane at *pixels, `*pitch` bytes a row, the V plane
// after pitch x height bytes, the U plane after a further pitch x height / 4, chroma rows at
// half the pitch. 0, or kPresentFailed (nothing is locked then).
int LockOffscreenSurface(OffscreenSurface* surface, uint8_t** pixels, int* pitch);

// Unlocks the surface, clears the window to black, stretches the surface's top-left width x
// height rectangle over the whole client area and presents it: kPresentOk, or kPresentFailed
// when the window is gone or the renderer refused to draw.
int PresentOffscreenSurface(OffscreenSurface* surface, int width, int height);

// Unlocks if need be and frees the surface; null is ignored.
void DestroyOffscreenSurface(OffscreenSurface* surface);

}  // namespace platform
