// Whether the desktop composes windows: the stand-in for DwmIsCompositionEnabled. Only a
// composing desktop shows what lies below the partly transparent pixels of a window (a drop
// shadow, rounded corners); elsewhere they show black.
#pragma once

namespace platform {

// On X11: whether a compositing manager holds the _NET_WM_CM_S<screen> selection of $DISPLAY's
// default screen, as every compositing manager announces itself. False without a display.
bool CompositionEnabled();

}  // namespace platform
