/*
 * Wraps SDL cursors in an owned Cursor handle, builds them from RGBA pictures or from
 * Windows-style AND/XOR planes, and keeps a show/hide counter for the pointer. Monochrome planes
 * go through ConvertMonochromePlanes into SDL's data and mask bits before SDL_CreateCursor. Every
 * Cursor returned must be released with FreeCursor, which frees the SDL cursor too.
 */
#include "platform/Cursors.h"

#include <SDL.h>

namespace platform {

struct Cursor {
    SDL_Cursor* sdl = nullptr;
};

namespace {

// Window's thread only, like the Windows counter of a thread.
int displayCounter = 0;

bool Bit(const uint8_t* plane, int rowBytes, int x, int y) {
    return (plane[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
}

Cursor* Wrap(SDL_Cursor* sdl) {
    if (sdl == nullptr) return nullptr;
    return new Cursor{sdl};
}

}  // namespace

// Input rows are padded to whole 16-bit words: a width of 20 takes 4 bytes a row, so 20 by 32
// takes 128 bytes.
int MonochromePlaneSize(int width, int height) { return (width + 15) / 16 * 2 * height; }

MonochromeMasks ConvertMonochromePlanes(const uint8_t* andPlane, const uint8_t* xorPlane, int width,
                                        int height) {
    MonochromeMasks masks;
    masks.width = (width + 7) / 8 * 8;
    const int outRow = masks.width / 8;
    // With width 20 this is 4 input bytes a row, against 3 output bytes for the 24-bit output
    // width.
    const int inRow = (width + 15) / 16 * 2;
    masks.data.assign(static_cast<size_t>(outRow) * height, 0);
    masks.mask.assign(masks.data.size(), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool a = Bit(andPlane, inRow, x, y);
            const bool b = Bit(xorPlane, inRow, x, y);
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
            // AND 0 XOR 0 is black (data 1, mask 1), 0 1 is white (0, 1), 1 0 is transparent (0,
            // 0), and 1 1 inverts (1, 0).
            if (a == b) masks.data[y * outRow + x / 8] |= bit;  // black, or inverted
            if (!a) masks.mask[y * outRow + x / 8] |= bit;
        }
    }
    return masks;
}

Cursor* CreateColorCursor(const uint8_t* rgba, int width, int height, int hotX, int hotY) {
    if (rgba == nullptr || width <= 0 || height <= 0) {
        SDL_SetError("empty cursor picture");
        return nullptr;
    }
    // The surface only points at the caller's pixels, with a pitch of four bytes a pixel.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return nullptr;
    // A null SDL cursor gives null, and CursorError then reports SDL's error.
    Cursor* cursor = Wrap(SDL_CreateColorCursor(surface, hotX, hotY));
    SDL_FreeSurface(surface);
    return cursor;
}

Cursor* CreateMonochromeCursor(const uint8_t* andPlane, const uint8_t* xorPlane, int width, int height,
                               int hotX, int hotY) {
    if (andPlane == nullptr || xorPlane == nullptr || width <= 0 || height <= 0) {
        SDL_SetError("empty cursor planes");
        return nullptr;
    }
    const MonochromeMasks masks = ConvertMonochromePlanes(andPlane, xorPlane, width, height);
    return Wrap(SDL_CreateCursor(masks.data.data(), masks.mask.data(), masks.width, height, hotX, hotY));
}

void SetCurrentCursor(Cursor* cursor) {
    // A null cursor brings back SDL's default cursor.
    SDL_SetCursor(cursor != nullptr ? cursor->sdl : SDL_GetDefaultCursor());
}

bool IsCurrentCursor(const Cursor* cursor) { return cursor != nullptr && SDL_GetCursor() == cursor->sdl; }

void FreeCursor(Cursor* cursor) {
    if (cursor == nullptr) return;
    SDL_FreeCursor(cursor->sdl);
    delete cursor;
}

int ShowPointer() {
    if (++displayCounter == 0) SDL_ShowCursor(SDL_ENABLE);
    return displayCounter;
}

int HidePointer() {
    if (--displayCounter == -1) SDL_ShowCursor(SDL_DISABLE);
    return displayCounter;
}

int PointerDisplayCounter() { return displayCounter; }

const char* CursorError() { return SDL_GetError(); }

}  // namespace platform
