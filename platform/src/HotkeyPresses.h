// Which raw key events are presses of the hot key. Raw events carry a key but not the
// modifiers held with it, so the keys each keyboard holds are followed here and the modifiers
// of a press worked out from the server's modifier map.
//
// While the hot key's own grab is active (from its key's press to its release) the server
// sends the grabbing program the grab's key events instead of raw ones; they are followed too.
#pragma once

#include <array>
#include <bitset>
#include <map>

namespace platform {

class HotkeyPresses {
  public:
    static constexpr int kKeyCodes = 256;

    // The modifier bits each key code sets, and the bits of lock keys (Caps Lock, Num Lock),
    // which do not change a combination.
    void SetModifierMap(const std::array<unsigned, kKeyCodes>& modifiersOfKey, unsigned lockMask);
    // The combination that is the hot key; key code 0 for none.
    void SetCombination(int keyCode, unsigned modifierMask);

    // A key of `keyboard` (a master device) went down: true when that is a press of the hot
    // key. A key that is already down repeats and never counts.
    bool Press(int keyboard, int keyCode);
    void Release(int keyboard, int keyCode);
    // A key event of the hot key's own grab. It belongs to the keyboard whose press began the
    // grab: the last one that pressed a key.
    void GrabbedKey(int keyCode, bool down);

  private:
    unsigned HeldModifiers(const std::bitset<kKeyCodes>& held) const;

    std::array<unsigned, kKeyCodes> modifiersOfKey_{};
    unsigned lockMask_ = 0;
    int keyCode_ = 0;
    unsigned modifierMask_ = 0;
    std::map<int, std::bitset<kKeyCodes>> held_;
    int lastKeyboard_ = 0;
};

}  // namespace platform
