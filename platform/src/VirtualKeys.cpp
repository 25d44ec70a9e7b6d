/*
 * Translates between SDL scancodes and Windows virtual-key codes with their set-1 scan codes and
 * E0 flag, all taken from the one table kRows. The forward direction indexes an array built from
 * kRows on the first call and kept for the life of the process. The reverse direction scans kRows
 * in order on each call, so one code can yield several scancodes. Left and right modifier codes
 * fold into their sideless codes through SidelessVirtualKey, which the reverse lookup also uses,
 * so asking for plain Shift finds both Shift keys.
 */
#include "platform/VirtualKeys.h"

#include <SDL2/SDL_scancode.h>

#include <array>

namespace platform {
namespace {

// One key: the SDL scancode it comes from and what it is reported as. Rows may share a code
// (RETURN and KP_ENTER both give 0x0D) or even a scan code, and then only the extended flag tells
// them apart: RETURN is 0x1C plain, KP_ENTER is 0x1C with E0.
struct KeyRow {
    SDL_Scancode scancode;
    // A Windows virtual-key value, not unique across rows, so a lookup by it can return several
    // keys.
    uint8_t code;
    // The set-1 code without any prefix byte; whether E0 comes first is carried by extended alone.
    uint8_t scanCode;
    bool extended;
};

constexpr bool E = true;  // the key sends the E0 prefix

// The whole standard keyboard (104/105 keys), the Japanese and Korean extra keys and the media
// and browser keys. Codes are the Windows VK_ values; scan codes those of scan-code set 1.
constexpr KeyRow kRows[] = {
    {SDL_SCANCODE_A, 'A', 0x1E, false},
    {SDL_SCANCODE_B, 'B', 0x30, false},
    {SDL_SCANCODE_C, 'C', 0x2E, false},
    {SDL_SCANCODE_D, 'D', 0x20, false},
    {SDL_SCANCODE_E, 'E', 0x12, false},
    {SDL_SCANCODE_F, 'F', 0x21, false},
    {SDL_SCANCODE_G, 'G', 0x22, false},
    {SDL_SCANCODE_H, 'H', 0x23, false},
    {SDL_SCANCODE_I, 'I', 0x17, false},
    {SDL_SCANCODE_J, 'J', 0x24, false},
    {SDL_SCANCODE_K, 'K', 0x25, false},
    {SDL_SCANCODE_L, 'L', 0x26, false},
    {SDL_SCANCODE_M, 'M', 0x32, false},
    {SDL_SCANCODE_N, 'N', 0x31, false},
    {SDL_SCANCODE_O, 'O', 0x18, false},
    {SDL_SCANCODE_P, 'P', 0x19, false},
    {SDL_SCANCODE_Q, 'Q', 0x10, false},
    {SDL_SCANCODE_R, 'R', 0x13, false},
    {SDL_SCANCODE_S, 'S', 0x1F, false},
    {SDL_SCANCODE_T, 'T', 0x14, false},
    {SDL_SCANCODE_U, 'U', 0x16, false},
    {SDL_SCANCODE_V, 'V', 0x2F, false},
    {SDL_SCANCODE_W, 'W', 0x11, false},
    {SDL_SCANCODE_X, 'X', 0x2D, false},
    {SDL_SCANCODE_Y, 'Y', 0x15, false},
    {SDL_SCANCODE_Z, 'Z', 0x2C, false},
    {SDL_SCANCODE_1, '1', 0x02, false},
    {SDL_SCANCODE_2, '2', 0x03, false},
    {SDL_SCANCODE_3, '3', 0x04, false},
    {SDL_SCANCODE_4, '4', 0x05, false},
    {SDL_SCANCODE_5, '5', 0x06, false},
    {SDL_SCANCODE_6, '6', 0x07, false},
    {SDL_SCANCODE_7, '7', 0x08, false},
    {SDL_SCANCODE_8, '8', 0x09, false},
    {SDL_SCANCODE_9, '9', 0x0A, false},
    {SDL_SCANCODE_0, '0', 0x0B, false},
    {SDL_SCANCODE_RETURN, 0x0D, 0x1C, false},
    {SDL_SCANCODE_ESCAPE, 0x1B, 0x01, false},
    {SDL_SCANCODE_BACKSPACE, 0x08, 0x0E, false},
    {SDL_SCANCODE_TAB, 0x09, 0x0F, false},
    {SDL_SCANCODE_SPACE, 0x20, 0x39, false},
    {SDL_SCANCODE_MINUS, 0xBD, 0x0C, false},           // VK_OEM_MINUS
    {SDL_SCANCODE_EQUALS, 0xBB, 0x0D, false},          // VK_OEM_PLUS
    {SDL_SCANCODE_LEFTBRACKET, 0xDB, 0x1A, false},     // VK_OEM_4
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0x1B, false},    // VK_OEM_6
    {SDL_SCANCODE_BACKSLASH, 0xDC, 0x2B, false},       // VK_OEM_5
    {SDL_SCANCODE_NONUSHASH, 0xDC, 0x2B, false},       // same position on ISO boards
    {SDL_SCANCODE_SEMICOLON, 0xBA, 0x27, false},       // VK_OEM_1
    {SDL_SCANCODE_APOSTROPHE, 0xDE, 0x28, false},      // VK_OEM_7
    {SDL_SCANCODE_GRAVE, 0xC0, 0x29, false},           // VK_OEM_3
    {SDL_SCANCODE_COMMA, 0xBC, 0x33, false},           // VK_OEM_COMMA
    {SDL_SCANCODE_PERIOD, 0xBE, 0x34, false},          // VK_OEM_PERIOD
    {SDL_SCANCODE_SLASH, 0xBF, 0x35, false},           // VK_OEM_2
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0x56, false},  // VK_OEM_102
    {SDL_SCANCODE_CAPSLOCK, 0x14, 0x3A, false},
    {SDL_SCANCODE_F1, 0x70, 0x3B, false},
    {SDL_SCANCODE_F2, 0x71, 0x3C, false},
    {SDL_SCANCODE_F3, 0x72, 0x3D, false},
    {SDL_SCANCODE_F4, 0x73, 0x3E, false},
    {SDL_SCANCODE_F5, 0x74, 0x3F, false},
    {SDL_SCANCODE_F6, 0x75, 0x40, false},
    {SDL_SCANCODE_F7, 0x76, 0x41, false},
    {SDL_SCANCODE_F8, 0x77, 0x42, false},
    {SDL_SCANCODE_F9, 0x78, 0x43, false},
    {SDL_SCANCODE_F10, 0x79, 0x44, false},
    {SDL_SCANCODE_F11, 0x7A, 0x57, false},
    {SDL_SCANCODE_F12, 0x7B, 0x58, false},
    {SDL_SCANCODE_F13, 0x7C, 0x64, false},
    {SDL_SCANCODE_F14, 0x7D, 0x65, false},
    {SDL_SCANCODE_F15, 0x7E, 0x66, false},
    {SDL_SCANCODE_F16, 0x7F, 0x67, false},
    {SDL_SCANCODE_F17, 0x80, 0x68, false},
    {SDL_SCANCODE_F18, 0x81, 0x69, false},
    {SDL_SCANCODE_F19, 0x82, 0x6A, false},
    {SDL_SCANCODE_F20, 0x83, 0x6B, false},
    {SDL_SCANCODE_F21, 0x84, 0x6C, false},
    {SDL_SCANCODE_F22, 0x85, 0x6D, false},
    {SDL_SCANCODE_F23, 0x86, 0x6E, false},
    {SDL_SCANCODE_F24, 0x87, 0x76, false},
    {SDL_SCANCODE_PRINTSCREEN, 0x2C, 0x37, E},  // VK_SNAPSHOT
    {SDL_SCANCODE_SCROLLLOCK, 0x91, 0x46, false},
    {SDL_SCANCODE_PAUSE, 0x13, 0x45, false},
    {SDL_SCANCODE_INSERT, 0x2D, 0x52, E},
    {SDL_SCANCODE_HOME, 0x24, 0x47, E},
    {SDL_SCANCODE_PAGEUP, 0x21, 0x49, E},  // VK_PRIOR
    {SDL_SCANCODE_DELETE, 0x2E, 0x53, E},
    {SDL_SCANCODE_END, 0x23, 0x4F, E},
    {SDL_SCANCODE_PAGEDOWN, 0x22, 0x51, E},  // VK_NEXT
    {SDL_SCANCODE_RIGHT, 0x27, 0x4D, E},
    {SDL_SCANCODE_LEFT, 0x25, 0x4B, E},
    {SDL_SCANCODE_DOWN, 0x28, 0x50, E},
    {SDL_SCANCODE_UP, 0x26, 0x48, E},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0x45, E},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0x35, E},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x37, false},
    {SDL_SCANCODE_KP_MINUS, 0x6D, 0x4A, false},
    {SDL_SCANCODE_KP_PLUS, 0x6B, 0x4E, false},
    {SDL_SCANCODE_KP_ENTER, 0x0D, 0x1C, E},
    {SDL_SCANCODE_KP_1, 0x61, 0x4F, false},
    {SDL_SCANCODE_KP_2, 0x62, 0x50, false},
    {SDL_SCANCODE_KP_3, 0x63, 0x51, false},
    {SDL_SCANCODE_KP_4, 0x64, 0x4B, false},
    {SDL_SCANCODE_KP_5, 0x65, 0x4C, false},
    {SDL_SCANCODE_KP_6, 0x66, 0x4D, false},
    {SDL_SCANCODE_KP_7, 0x67, 0x47, false},
    {SDL_SCANCODE_KP_8, 0x68, 0x48, false},
    {SDL_SCANCODE_KP_9, 0x69, 0x49, false},
    {SDL_SCANCODE_KP_0, 0x60, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x53, false},  // VK_DECIMAL
    {SDL_SCANCODE_KP_COMMA, 0x6C, 0x7E, false},   // VK_SEPARATOR
    {SDL_SCANCODE_APPLICATION, 0x5D, 0x5D, E},    // VK_APPS
    {SDL_SCANCODE_LCTRL, 0xA2, 0x1D, false},
    {SDL_SCANCODE_LSHIFT, 0xA0, 0x2A, false},
    {SDL_SCANCODE_LALT, 0xA4, 0x38, false},  // VK_LMENU
    {SDL_SCANCODE_LGUI, 0x5B, 0x5B, E},      // VK_LWIN
    {SDL_SCANCODE_RCTRL, 0xA3, 0x1D, E},
    {SDL_SCANCODE_RSHIFT, 0xA1, 0x36, false},
    {SDL_SCANCODE_RALT, 0xA5, 0x38, E},
    {SDL_SCANCODE_RGUI, 0x5C, 0x5C, E},
    {SDL_SCANCODE_INTERNATIONAL1, 0xC1, 0x73, false},  // ro (VK_ABNT_C1 position)
    {SDL_SCANCODE_INTERNATIONAL2, 0x15, 0x70, false},  // katakana/hiragana (VK_KANA)
    {SDL_SCANCODE_INTERNATIONAL3, 0xDC, 0x7D, false},  // yen
    {SDL_SCANCODE_INTERNATIONAL4, 0x1C, 0x79, false},  // henkan (VK_CONVERT)
    {SDL_SCANCODE_INTERNATIONAL5, 0x1D, 0x7B, false},  // muhenkan (VK_NONCONVERT)
    {SDL_SCANCODE_LANG1, 0x15, 0x72, false},           // hangul
    {SDL_SCANCODE_LANG2, 0x19, 0x71, false},           // hanja
    {SDL_SCANCODE_MUTE, 0xAD, 0x20, E},
    {SDL_SCANCODE_VOLUMEUP, 0xAF, 0x30, E},
    {SDL_SCANCODE_VOLUMEDOWN, 0xAE, 0x2E, E},
    {SDL_SCANCODE_AUDIONEXT, 0xB0, 0x19, E},
    {SDL_SCANCODE_AUDIOPREV, 0xB1, 0x10, E},
    {SDL_SCANCODE_AUDIOSTOP, 0xB2, 0x24, E},
    {SDL_SCANCODE_AUDIOPLAY, 0xB3, 0x22, E},
    {SDL_SCANCODE_AUDIOMUTE, 0xAD, 0x20, E},
    {SDL_SCANCODE_MAIL, 0xB4, 0x6C, E},
    {SDL_SCANCODE_MEDIASELECT, 0xB5, 0x6D, E},
    {SDL_SCANCODE_COMPUTER, 0xB6, 0x6B, E},    // VK_LAUNCH_APP1
    {SDL_SCANCODE_CALCULATOR, 0xB7, 0x21, E},  // VK_LAUNCH_APP2
    {SDL_SCANCODE_AC_BACK, 0xA6, 0x6A, E},
    {SDL_SCANCODE_AC_FORWARD, 0xA7, 0x69, E},
    {SDL_SCANCODE_AC_REFRESH, 0xA8, 0x67, E},
    {SDL_SCANCODE_AC_STOP, 0xA9, 0x68, E},
    {SDL_SCANCODE_AC_SEARCH, 0xAA, 0x65, E},
    {SDL_SCANCODE_AC_BOOKMARKS, 0xAB, 0x66, E},
    {SDL_SCANCODE_AC_HOME, 0xAC, 0x32, E},
    {SDL_SCANCODE_SLEEP, 0x5F, 0x5F, E},
};

using Table = std::array<VirtualKey, SDL_NUM_SCANCODES>;

// Returns the table indexed by scancode, built from kRows once; C++ runs a function-local static's
// initializer only once, even when first calls race. Scancodes with no row keep the
// value-initialized VirtualKey, and if a scancode had two rows the later one would win.
const Table& ByScancode() {
    static const Table table = [] {
        Table t{};
        // Indexing by row.scancode needs every scancode in kRows to be below SDL_NUM_SCANCODES,
        // the size of the array.
        for (const KeyRow& row : kRows) t[row.scancode] = VirtualKey{row.code, row.scanCode, row.extended};
        return t;
    }();
    return table;
}

}  // namespace

// A negative value or one at or past SDL_NUM_SCANCODES gets the default VirtualKey instead of a
// read outside the array; an in-range scancode with no row gets the same default from the table.
VirtualKey VirtualKeyFromScancode(int scancode) {
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return VirtualKey{};
    return ByScancode()[scancode];
}

// Maps side-specific modifier codes to the code for either side, for example 0xA3 (RCTRL in kRows)
// to 0x11. Every other code, the generic ones included, comes back unchanged.
int SidelessVirtualKey(int code) {
    switch (code) {
        case 0xA0:
        case 0xA1:
            return 0x10;  // VK_SHIFT
        case 0xA2:
        case 0xA3:
            return 0x11;  // VK_CONTROL
        case 0xA4:
        case 0xA5:
            return 0x12;  // VK_MENU
        default:
            return code;
    }
}

// Writes into scancodes, in kRows order, each SDL scancode whose row code equals code or folds to
// it, and returns how many it wrote. For example, 0x11 gives LCTRL then RCTRL, 0xA2 gives only
// LCTRL, and 0xDC gives BACKSLASH, NONUSHASH and INTERNATIONAL3. A capacity of zero or less writes
// nothing and returns 0.
int ScancodesFromVirtualKey(int code, int* scancodes, int capacity) {
    int count = 0;
    for (const KeyRow& row : kRows) {
        // Stops once the buffer is full, so the result counts keys written, which can be fewer
        // than all the matches.
        if (count >= capacity) break;
        // The second test lets a generic modifier code match rows stored with side-specific codes;
        // for any other row it repeats the first test.
        if (row.code == code || SidelessVirtualKey(row.code) == code) scancodes[count++] = row.scancode;
    }
    return count;
}

}  // namespace platform
