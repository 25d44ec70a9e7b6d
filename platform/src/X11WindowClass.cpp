/*
 * Reaches the X11 window behind an SDL window through SDL_GetWindowWMInfo and acts on it with
 * plain Xlib calls, setting its class hint or asking the window manager to activate it. Both
 * return early unless SDL reports the X11 subsystem.
 */
#include "X11WindowClass.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "X11ManagerRequest.h"

namespace platform {

void SetX11WindowClass(SDL_Window* window, const std::string& className) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (className.empty() || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    std::string name = className;  // Xlib takes the texts as writable
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
    // Xlib buffers requests; XFlush sends them now without waiting for the server to answer.
    XFlush(info.info.x11.display);
}

void ActivateX11Window(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    // Under EWMH the second item is the request's timestamp and the third the requester's active
    // window, here none.
    SendToWindowManager(display, info.info.x11.window, "_NET_ACTIVE_WINDOW", 2 /* on the user's request */, CurrentTime,
                        0);
    XFlush(display);
}

}  // namespace platform
