// The requests of the desktop conventions (EWMH) that a window manager takes on the root.
#pragma once

#include <X11/Xlib.h>

namespace platform {

// Sends the client message `type` about `window`, with its first three data items, to the
// window manager listening on the root.
void SendToWindowManager(Display* display, Window window, const char* type, long a, long b, long c);

}  // namespace platform
