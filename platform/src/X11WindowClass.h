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

// Asks the window manager to bring the shown window to the front with the focus, as for the
// person's own request: the window comes of their click (a game started or gone back to), and
// a manager that keeps new windows from taking the focus would otherwise leave it under the
// window they clicked in. Nothing on other video drivers.
void ActivateX11Window(SDL_Window* window);

}  // namespace platform
