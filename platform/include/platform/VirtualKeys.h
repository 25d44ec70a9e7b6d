// The one table between the keys the system reports (SDL scancodes, which are USB HID usage
// ids and so name a key's position, not its label) and what a Windows program puts on the
// wire for a key: its virtual-key code and its set-1 scan code with the extended-key flag.
// Positions follow the US layout, as the remote machine's keyboard does.
#pragma once

#include <cstdint>

namespace platform {

struct VirtualKey {
    uint8_t code = 0;       // Windows virtual-key code; 0 when the key has none
    uint8_t scanCode = 0;   // set-1 make code without the E0 prefix
    bool extended = false;  // the E0 prefix (right-hand modifiers, arrows, keypad Enter ...)
};

// The key for an SDL scancode. Modifiers keep their side (left and right Shift, Ctrl, Alt and
// Windows keys differ), as a low-level keyboard hook reports them.
VirtualKey VirtualKeyFromScancode(int scancode);

// The side-less code a window message carries for a modifier (Shift, Control, Alt); every
// other code is returned as it is.
int SidelessVirtualKey(int code);

// Every scancode whose key gives `code` (for a side-less modifier both sides; Enter and the
// keypad's Enter). Returns how many were written, at most `capacity`.
int ScancodesFromVirtualKey(int code, int* scancodes, int capacity);

}  // namespace platform
