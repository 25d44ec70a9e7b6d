#include "platform/GlobalHotkey.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "HotkeyPresses.h"
#include "X11ErrorTrap.h"

namespace platform {

namespace {

struct KeyRange {
    int firstCode;
    int count;
    unsigned long firstKeysym;
};

// Windows virtual-key codes in runs whose key symbols run alongside.
constexpr KeyRange kKeyRanges[] = {
    {'A', 26, XK_a},
    {'0', 10, XK_0},
    {0x60, 10, XK_KP_0},  // VK_NUMPAD0
    {0x70, 12, XK_F1},    // VK_F1
};

// The OEM keys, named by where they sit on a US keyboard.
constexpr std::pair<int, unsigned long> kPunctuation[] = {
    {192, XK_grave},        {189, XK_minus},     {187, XK_equal},     {219, XK_bracketleft},
    {221, XK_bracketright}, {220, XK_backslash}, {186, XK_semicolon}, {222, XK_apostrophe},
    {188, XK_comma},        {190, XK_period},    {191, XK_slash},
};

std::function<std::unique_ptr<GlobalHotkey>(HotkeyHandler)>& OpenerForTesting() {
    static std::function<std::unique_ptr<GlobalHotkey>(HotkeyHandler)> opener;
    return opener;
}

struct Combination {
    int keyCode = 0;  // 0: none
    unsigned mask = 0;
    // Num Lock's modifier bit when the combination was grabbed, so it is given back with the
    // same variants after the modifier map changed.
    unsigned numLock = 0;
    bool operator==(const Combination& other) const { return keyCode == other.keyCode && mask == other.mask; }
};

class X11GlobalHotkey final : public GlobalHotkey {
  public:
    // Takes over the connection and the listener's wake-up counter.
    X11GlobalHotkey(Display* display, int inputOpcode, int wake, HotkeyHandler pressed)
        : display_(display),
          root_(DefaultRootWindow(display)),
          inputOpcode_(inputOpcode),
          wake_(wake),
          pressed_(std::move(pressed)) {
        ReadModifierMap();
        thread_ = std::thread(&X11GlobalHotkey::Listen, this);
    }

    ~X11GlobalHotkey() override {
        stopping_ = true;
        Wake();
        thread_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ErrorTrap trap(display_);
            Ungrab(current_);
            trap.Check(display_);
        }
        XCloseDisplay(display_);
        close(wake_);
    }

    bool Register(int modifiers, int virtualKey) override {
        const unsigned mask = HotkeyModifierMask(modifiers);
        const unsigned long keysym = HotkeyKeysym(virtualKey);
        if (mask == 0 || keysym == 0) return false;
        bool registered = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const Combination wanted{XKeysymToKeycode(display_, keysym), mask, numLockMask_};
            if (wanted.keyCode == 0) return false;  // no such key on this keyboard
            if (wanted == current_) return true;
            ErrorTrap trap(display_);
            Grab(wanted);
            if (trap.Check(display_) != 0) {
                // Another program holds the combination, or one of its lock variants: give back
                // what we got of it and keep the hot key we had.
                Ungrab(wanted);
            } else {
                Ungrab(current_);
                current_ = wanted;
                presses_.SetCombination(current_.keyCode, current_.mask);
                registered = true;
            }
            trap.Check(display_);
        }
        Wake();  // the round trips may have queued events the listener has not seen
        return registered;
    }

    void Unregister() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ErrorTrap trap(display_);
            Ungrab(current_);
            trap.Check(display_);
            current_ = Combination{};
            presses_.SetCombination(0, 0);
        }
        Wake();
    }

  private:
    // The combination is grabbed with Caps Lock and Num Lock on and off, as the server matches
    // modifiers exactly.
    template <typename Request>
    void ForEachLockVariant(const Combination& combination, Request request) {
        if (combination.keyCode == 0) return;
        const unsigned numLock = combination.numLock;
        for (const unsigned locks : {0u, unsigned{LockMask}, numLock, LockMask | numLock}) {
            request(combination.mask | locks);
        }
    }
    void Grab(const Combination& combination) {
        ForEachLockVariant(combination, [&](unsigned mask) {
            XGrabKey(display_, combination.keyCode, mask, root_, False, GrabModeAsync, GrabModeAsync);
        });
    }
    void Ungrab(const Combination& combination) {
        ForEachLockVariant(combination,
                           [&](unsigned mask) { XUngrabKey(display_, combination.keyCode, mask, root_); });
    }

    void ReadModifierMap() {
        std::array<unsigned, HotkeyPresses::kKeyCodes> modifiersOfKey{};
        numLockMask_ = 0;
        const KeyCode numLock = XKeysymToKeycode(display_, XK_Num_Lock);
        if (XModifierKeymap* map = XGetModifierMapping(display_)) {
            for (int modifier = 0; modifier < 8; ++modifier) {
                for (int i = 0; i < map->max_keypermod; ++i) {
                    const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
                    if (code == 0) continue;
                    modifiersOfKey[code] |= 1u << modifier;
                    if (code == numLock) numLockMask_ = 1u << modifier;
                }
            }
            XFreeModifiermap(map);
        }
        presses_.SetModifierMap(modifiersOfKey, LockMask | numLockMask_);
    }

    void Wake() {
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);  // a full counter wakes the listener all the same
    }

    void Listen() {
        while (!stopping_) {
            int presses = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                while (XPending(display_) > 0) presses += Handle();
            }
            for (; presses > 0 && pressed_; --presses) pressed_();
            pollfd ready[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
            if (poll(ready, 2, -1) < 0 && errno != EINTR) return;
            uint64_t count = 0;
            if (ready[1].revents & POLLIN) (void)!read(wake_, &count, sizeof count);
        }
    }

    // One event off the queue: 1 when it was a press of the hot key.
    int Handle() {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingModifier) ReadModifierMap();
            return 0;
        }
        // Presses are counted from the raw events, which also arrive while another program
        // holds the keyboard; the grab's own key events only say what is held while it lasts.
        if (event.type == KeyPress || event.type == KeyRelease) {
            presses_.GrabbedKey(static_cast<int>(event.xkey.keycode), event.type == KeyPress);
            return 0;
        }
        if (event.type != GenericEvent || event.xcookie.extension != inputOpcode_) return 0;
        if (!XGetEventData(display_, &event.xcookie)) return 0;
        int pressed = 0;
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        if (event.xcookie.evtype == XI_RawKeyPress) {
            pressed = presses_.Press(raw->deviceid, raw->detail) ? 1 : 0;
        } else if (event.xcookie.evtype == XI_RawKeyRelease) {
            presses_.Release(raw->deviceid, raw->detail);
        }
        XFreeEventData(display_, &event.xcookie);
        return pressed;
    }

    Display* const display_;
    const Window root_;
    const int inputOpcode_;
    const int wake_;
    const HotkeyHandler pressed_;
    std::atomic<bool> stopping_{false};
    // Xlib's connection is used by one thread at a time: the listener or a caller registering.
    std::mutex mutex_;
    Combination current_;
    unsigned numLockMask_ = 0;
    HotkeyPresses presses_;
    std::thread thread_;
};

// Raw key events of every keyboard, whatever window has the focus and whoever grabbed it: the
// server sends them to all listeners since version 2.1 of the input extension.
bool ListenToRawKeys(Display* display, int* inputOpcode) {
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", inputOpcode, &event, &error)) return false;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
        return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    ErrorTrap trap(display);
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    return trap.Check(display) == 0;
}

}  // namespace

unsigned long HotkeyKeysym(int virtualKey) {
    for (const KeyRange& range : kKeyRanges) {
        if (virtualKey >= range.firstCode && virtualKey < range.firstCode + range.count) {
            return range.firstKeysym + static_cast<unsigned long>(virtualKey - range.firstCode);
        }
    }
    for (const auto& [code, keysym] : kPunctuation) {
        if (code == virtualKey) return keysym;
    }
    return 0;
}

unsigned HotkeyModifierMask(int modifiers) {
    if (modifiers <= 0 || (modifiers & ~(kHotkeyAlt | kHotkeyControl | kHotkeyShift)) != 0) return 0;
    unsigned mask = 0;
    if (modifiers & kHotkeyAlt) mask |= Mod1Mask;
    if (modifiers & kHotkeyControl) mask |= ControlMask;
    if (modifiers & kHotkeyShift) mask |= ShiftMask;
    return mask;
}

std::unique_ptr<GlobalHotkey> OpenGlobalHotkey(HotkeyHandler pressed) {
    if (const auto& opener = OpenerForTesting()) return opener(std::move(pressed));
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int inputOpcode = 0;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0 || !ListenToRawKeys(display, &inputOpcode)) {
        if (wake >= 0) close(wake);
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<X11GlobalHotkey>(display, inputOpcode, wake, std::move(pressed));
}

void SetGlobalHotkeyOpenerForTesting(std::function<std::unique_ptr<GlobalHotkey>(HotkeyHandler)> opener) {
    OpenerForTesting() = std::move(opener);
}

}  // namespace platform
