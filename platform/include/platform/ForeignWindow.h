// Top-level windows of other programs on the user's screen: the stand-in for FindWindow by
// class name, SetWindowLong with the extended style, SetWindowPos and SetForegroundWindow,
// which the front end uses on the player's window. Implemented with Xlib on $DISPLAY; the
// window class is the class part of the X11 WM_CLASS property.
#pragma once

#include <string_view>
#include <vector>

namespace platform {

// An X11 window id; 0 is no window.
using ForeignWindow = unsigned long;

// The first top-level window whose WM_CLASS class is `className`, compared without regard to
// letter case as Windows compares class names; 0 when there is none or no display.
ForeignWindow FindWindowByClass(std::string_view className);
// Every such window, in stacking order from the bottom.
std::vector<ForeignWindow> FindWindowsByClass(std::string_view className);

// The process that says it owns the window (its _NET_WM_PID); 0 when the window says nothing
// or is gone. A window's own word: callers that act on it check the process is one of theirs.
long WindowProcessId(ForeignWindow window);

// The extended style the front end switches between: a normal window, or a tool window that
// the task bar does not list (_NET_WM_STATE_SKIP_TASKBAR).
bool SetToolWindowStyle(ForeignWindow window, bool toolWindow);
// Whether the window has the tool-window style; false when it is gone or there is no display.
bool HasToolWindowStyle(ForeignWindow window);

// Moves the window's top-left corner to (x, y) on the screen; x may lie off the screen. Under a
// window manager, which keeps part of every window on the screen, a place wholly off it
// iconifies the window, and a place on it shows the window again.
bool MoveWindowTo(ForeignWindow window, int x, int y);

// Whether a top-level window of class `className` lies above `window` in the stacking order
// (windows a manager framed are compared by their frames); false when either is missing or
// there is no display. A top-most window of ours stays over the player's with it: no window
// manager need be there to keep it on top.
bool ClassWindowAbove(ForeignWindow window, std::string_view className);

// Raises the window, asks the window manager to activate it and gives it the keyboard focus.
bool BringWindowToFront(ForeignWindow window);

// Keeps `window`, a top-level window of this program, above `owner`, another program's, as a
// top-most window stays above a full-screen one: the window manager is told that `owner` owns
// it (WM_TRANSIENT_FOR, written anew each time), and the desktop conventions keep an owned
// window above its owner; it asks for no layer of its own meanwhile (_NET_WM_STATE_ABOVE taken
// away, which the toolkit asks for again when it shows next), as a focused full-screen window
// lies above the windows that only ask to stay on top, and a manager may keep an owned window
// over its owner only within the owner's layer. It is raised each time, which keeps it there
// where no manager runs, and has a manager tell the window where it lies (ICCCM's synthetic
// ConfigureNotify). False, with nothing changed, when either window is gone, `owner` is not
// shown (yet) or there is no display.
bool KeepAbove(ForeignWindow window, ForeignWindow owner);

}  // namespace platform
