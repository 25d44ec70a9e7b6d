/*
 * Decides which raw key-down events are presses of the hot key. It keeps the set of held key codes
 * for each keyboard and works out the held modifiers from the modifier map. SetModifierMap and
 * SetCombination must come before matching. Press, Release and GrabbedKey keep the held sets up to
 * date.
 */
#include "HotkeyPresses.h"

namespace platform {

void HotkeyPresses::SetModifierMap(const std::array<unsigned, kKeyCodes>& modifiersOfKey, unsigned lockMask) {
    modifiersOfKey_ = modifiersOfKey;
    lockMask_ = lockMask;
}

void HotkeyPresses::SetCombination(int keyCode, unsigned modifierMask) {
    keyCode_ = keyCode;
    modifierMask_ = modifierMask;
}

bool HotkeyPresses::Press(int keyboard, int keyCode) {
    if (keyCode < 0 || keyCode >= kKeyCodes) return false;
    lastKeyboard_ = keyboard;
    std::bitset<kKeyCodes>& held = held_[keyboard];
    const bool repeat = held.test(keyCode);
    held.set(keyCode);
    // A key already in the set is a repeat. keyCode_ 0 means no hot key, so nothing matches. The
    // modifiers must equal the mask exactly, so extra held modifiers also fail.
    return !repeat && keyCode_ != 0 && keyCode == keyCode_ && HeldModifiers(held) == modifierMask_;
}

void HotkeyPresses::Release(int keyboard, int keyCode) {
    if (keyCode >= 0 && keyCode < kKeyCodes) held_[keyboard].reset(keyCode);
}

void HotkeyPresses::GrabbedKey(int keyCode, bool down) {
    if (keyCode < 0 || keyCode >= kKeyCodes) return;
    // A press inside the grab is never a new press of the hot key: the grab began with it.
    held_[lastKeyboard_].set(keyCode, down);
}

unsigned HotkeyPresses::HeldModifiers(const std::bitset<kKeyCodes>& held) const {
    unsigned modifiers = 0;
    for (int code = 0; code < kKeyCodes; ++code) {
        if (held.test(code)) modifiers |= modifiersOfKey_[code];
    }
    // Lock bits are dropped, so a combination still matches with Caps Lock on.
    return modifiers & ~lockMask_;
}

}  // namespace platform
