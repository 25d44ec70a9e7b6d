// The system-wide hot key: the stand-in for a registered Windows hot key. A combination is
// named as Windows names it (hot-key modifier bits and a virtual-key code) and held with an X11
// key grab on a display connection of its own, so no other program gets the keys and no other
// program can hold the same combination.
//
// The hot key also fires while another program has grabbed the whole keyboard, as the
// streaming player does while it has the focus: the press is seen through the X input
// extension's raw key events, which reach every listener whatever the grabs.
#pragma once

#include <functional>
#include <memory>

namespace platform {

// Windows hot-key modifier bits.
enum : int {
    kHotkeyAlt = 1,
    kHotkeyControl = 2,
    kHotkeyShift = 4,
};

class GlobalHotkey {
  public:
    virtual ~GlobalHotkey() = default;
    // Makes (modifiers, virtualKey) the hot key. False, with the previous hot key still
    // registered, when the modifiers are 0 or hold a bit other than the three above, when the
    // key is not one a hot key may use (HotkeyKeysym), or when another program holds the
    // combination. Registering the current combination again succeeds.
    virtual bool Register(int modifiers, int virtualKey) = 0;
    // No hot key from now on.
    virtual void Unregister() = 0;
};

// Runs on the hot key's own thread, once per press of the combination (a held key does not
// repeat it); a handler that touches widgets hands the press to their thread. It may call
// Register and Unregister.
using HotkeyHandler = std::function<void()>;

// The hot key on the display named by DISPLAY. Null when there is none, or when it lacks the
// input extension's raw key events (version 2.1).
std::unique_ptr<GlobalHotkey> OpenGlobalHotkey(HotkeyHandler pressed);

// Makes OpenGlobalHotkey call `opener` instead (a fake hot key for tests); an empty function
// restores the real one.
void SetGlobalHotkeyOpenerForTesting(std::function<std::unique_ptr<GlobalHotkey>(HotkeyHandler)> opener);

// The X key symbol of a hot key's virtual-key code: letters, digits, keypad digits, F1 to F12
// and the eleven punctuation keys of a US keyboard; 0 for any other code.
unsigned long HotkeyKeysym(int virtualKey);
// The X modifier mask of hot-key modifier bits; 0 when they are 0 or hold an unknown bit.
unsigned HotkeyModifierMask(int modifiers);

}  // namespace platform
