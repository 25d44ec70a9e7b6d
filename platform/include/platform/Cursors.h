// The pointer's shape in the player's window: the stand-in for Windows cursors made from a
// colour bitmap or from AND/XOR planes, and for the show/hide display counter. Implemented with
// SDL2 cursors.
//
// Cursors are created, made current, shown, hidden and freed on the window's thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct Cursor;

// A colour cursor from straight RGBA pixels (4 bytes a pixel, rows without padding). Null when
// the video driver has no cursors or the picture is unusable.
Cursor* CreateColorCursor(const uint8_t* rgba, int width, int height, int hotX, int hotY);

// A monochrome cursor from Windows AND and XOR planes: one bit a pixel, most significant bit
// first, rows padded to 16 bits. AND 1 / XOR 0 leaves the screen, AND 0 draws XOR as black or
// white, AND 1 / XOR 1 inverts (shown black where the driver cannot invert). Null on failure.
Cursor* CreateMonochromeCursor(const uint8_t* andPlane, const uint8_t* xorPlane, int width, int height,
                               int hotX, int hotY);

// Bytes in one plane of a monochrome cursor of that size.
int MonochromePlaneSize(int width, int height);

// SDL's monochrome layout of the same planes: rows padded to 8 bits, data 1 / mask 1 black,
// data 0 / mask 1 white, mask 0 transparent (data 1 inverts).
struct MonochromeMasks {
    int width = 0;  // rounded up to a multiple of 8
    std::vector<uint8_t> data;
    std::vector<uint8_t> mask;
};
MonochromeMasks ConvertMonochromePlanes(const uint8_t* andPlane, const uint8_t* xorPlane, int width,
                                        int height);

// Makes the cursor the window's pointer shape (null: the system's arrow).
void SetCurrentCursor(Cursor* cursor);
// Whether `cursor` is the pointer shape now.
bool IsCurrentCursor(const Cursor* cursor);
// Frees a cursor; when it was current, the system's arrow takes its place. Null is ignored.
void FreeCursor(Cursor* cursor);

// The display counter of Windows: show adds one, hide takes one away, and the pointer is
// visible while the counter is at least 0. Each returns the new counter.
int ShowPointer();
int HidePointer();
int PointerDisplayCounter();

// The last reason a cursor could not be made (for the log).
const char* CursorError();

}  // namespace platform
