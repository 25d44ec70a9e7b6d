// Kept apart from the window code: Xlib's header defines macros (None, Bool, Status...) that
// would clash with names there.
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include "PlayerWindowState.h"

namespace platform {

bool X11DirectRendering(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return true;
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(info.info.x11.display, "DRI3", &opcode, &event, &error) ||
           XQueryExtension(info.info.x11.display, "DRI2", &opcode, &event, &error);
}

}  // namespace platform
