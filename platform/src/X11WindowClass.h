// Kept apart from the window code: Xlib's header defines macros (None, Bool, Status...) that
// would clash with names there.
#pragma once

#include <SDL2/SDL.h>

#include <string>

namespace platform {

// Gives a window SDL made on an X display the class `className` (both parts of its X class),
// which SDL 2 would take only from an environment variable. Set before the window is mapped,
// as window managers read it then. Nothing on other video drivers or for an empty name.
void SetX11WindowClass(SDL_Window* window, const std::string& className);

}  // namespace platform
