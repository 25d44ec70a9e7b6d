// The global hot key: its key table, which raw key events are presses of it, and the real hot
// key on a private X display with a user typing through the test extension and other X
// programs holding keys and the keyboard. The registration rules run against the fake too, so
// the fake other components' tests use behaves as the real one.
#include "platform/GlobalHotkey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "FakeGlobalHotkey.h"
#include "HotkeyPresses.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/Eventually.h"

// Last: Xlib's macros (None, Bool...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using platform::GlobalHotkey;
using platform::HotkeyHandler;
using platform::kHotkeyAlt;
using platform::kHotkeyControl;
using platform::kHotkeyShift;
using testbed::Eventually;

// Control with Shift, the combination used for refusals and replacements below.
constexpr int kCtrlShift = kHotkeyControl | kHotkeyShift;
// Letters use their uppercase character code, which the table below maps to XK_d.
constexpr int kKeyD = 'D';
// F5 and the grave key as the table below maps them.
constexpr int kKeyF5 = 0x74;
constexpr int kKeyGrave = 192;

TEST(HotkeyKeysTest, WindowsCodesAndModifierBitsAsXNamesThem) {
    const std::pair<int, unsigned long> keys[] = {
        {'A', XK_a},
        {'D', XK_d},
        {'Z', XK_z},
        {'0', XK_0},
        {'9', XK_9},
        {0x60, XK_KP_0},
        {0x69, XK_KP_9},
        {0x70, XK_F1},
        {0x74, XK_F5},
        {0x7B, XK_F12},
        {192, XK_grave},
        {189, XK_minus},
        {187, XK_equal},
        {219, XK_bracketleft},
        {221, XK_bracketright},
        {220, XK_backslash},
        {186, XK_semicolon},
        {222, XK_apostrophe},
        {188, XK_comma},
        {190, XK_period},
        {191, XK_slash},
        // Not hot keys: space, Delete, F13, the Windows key, the keypad's operators, Shift.
        {0x20, 0},
        {0x2E, 0},
        {0x7C, 0},
        {0x5B, 0},
        {0x6A, 0},
        {0x10, 0},
        {0x2A, 0},
        {0, 0},
        {-1, 0},
        {0x1C0, 0},
    };
    // Counting across every code from -1 through 0x1FF fixes the size of the whole table, so a key
    // added or lost anywhere fails here, not only the sampled ones.
    int hotKeys = 0;
    for (int code = -1; code < 0x200; ++code) hotKeys += platform::HotkeyKeysym(code) != 0;
    EXPECT_EQ(hotKeys, 69);
    for (const auto& [code, keysym] : keys) EXPECT_EQ(platform::HotkeyKeysym(code), keysym) << code;

    // The hot-key bits map to X masks by OR, and 7 is all three together. Any other bit, such as
    // 8, or a negative value, makes the whole mask 0 instead of being dropped.
    const std::pair<int, unsigned> modifiers[] = {
        {kHotkeyAlt, Mod1Mask},
        {kHotkeyControl, ControlMask},
        {kHotkeyShift, ShiftMask},
        {kCtrlShift, ControlMask | ShiftMask},
        {7, Mod1Mask | ControlMask | ShiftMask},
        {0, 0},
        {8, 0},  // the Windows key's bit is no hot-key modifier here
        {kHotkeyControl | 8, 0},
        {-2, 0},
    };
    for (const auto& [bits, mask] : modifiers) EXPECT_EQ(platform::HotkeyModifierMask(bits), mask) << bits;
}

TEST(HotkeyPressesTest, APressCountsWithExactlyItsModifiersHeldOnTheSameKeyboard) {
    // Key codes of a US keyboard on the X server.
    enum : int {
        kCtrl = 37,
        kCtrlRight = 105,
        kShift = 50,
        kAlt = 64,
        kCaps = 66,
        kNumLock = 77,
        kD = 40,
        kF = 41
    };
    // A raw event of a keyboard, or one of the hot key's own grab (keyboard 0).
    struct Key {
        int code;
        bool down;
        // One device id by default; 0 (kGrab) sends the event to GrabbedKey instead.
        int keyboard = 3;
    };
    constexpr int kGrab = 0;
    struct Case {
        const char* what;
        std::vector<Key> keys;
        int presses;
    };
    // Each case counts the Press calls that return true. A held D that repeats without a release
    // counts once, a release followed by a new press counts again, held lock keys do not spoil the
    // exact-modifiers rule, and a modifier on one keyboard does not combine with a key on another.
    const Case cases[] = {
        {"Ctrl+D", {{kCtrl, true}, {kD, true}, {kD, false}, {kCtrl, false}}, 1},
        {"right Ctrl+D", {{kCtrlRight, true}, {kD, true}}, 1},
        {"D alone", {{kD, true}, {kD, false}}, 0},
        {"Ctrl+Shift+D", {{kCtrl, true}, {kShift, true}, {kD, true}}, 0},
        {"Alt+D", {{kAlt, true}, {kD, true}}, 0},
        {"Ctrl let go before D", {{kCtrl, true}, {kCtrl, false}, {kD, true}}, 0},
        {"Ctrl+F", {{kCtrl, true}, {kF, true}}, 0},
        {"D held down repeats", {{kCtrl, true}, {kD, true}, {kD, true}, {kD, true}}, 1},
        {"D pressed twice", {{kCtrl, true}, {kD, true}, {kD, false}, {kD, true}}, 2},
        {"lock keys held", {{kCaps, true}, {kNumLock, true}, {kCtrl, true}, {kD, true}}, 1},
        {"Ctrl on another keyboard", {{kCtrl, true, 3}, {kD, true, 4}}, 0},
        {"out of range", {{kCtrl, true}, {-1, true}, {256, true}}, 0},
        {"twice through the grab",
         {{kCtrl, true}, {kD, true}, {kD, true, kGrab}, {kD, false, kGrab}, {kD, true}, {kD, true, kGrab}},
         2},
        {"Ctrl let go inside the grab",
         {{kCtrl, true},
          {kD, true},
          {kD, true, kGrab},
          {kCtrl, false, kGrab},
          {kD, false, kGrab},
          {kD, true}},
         1},
        {"Shift pressed inside the grab",
         {{kCtrl, true}, {kD, true}, {kShift, true, kGrab}, {kD, false, kGrab}, {kD, true}},
         1},
    };
    // One X modifier mask per keycode, indexed by keycode; only the keys used here are set.
    std::array<unsigned, platform::HotkeyPresses::kKeyCodes> map{};
    map[kCtrl] = map[kCtrlRight] = ControlMask;
    map[kShift] = ShiftMask;
    map[kAlt] = Mod1Mask;
    map[kCaps] = LockMask;
    map[kNumLock] = Mod2Mask;
    for (const Case& c : cases) {
        platform::HotkeyPresses presses;
        // LockMask|Mod2Mask are passed as the masks to disregard, which is why the "lock keys
        // held" case still counts.
        presses.SetModifierMap(map, LockMask | Mod2Mask);
        // Keycode 40 with ControlMask: Ctrl+D in X terms.
        presses.SetCombination(kD, ControlMask);
        int counted = 0;
        for (const Key& key : c.keys) {
            // Grabbed events only change the held state and are never counted. In "twice through
            // the grab" both presses come from raw D-downs, while "Ctrl let go inside the grab"
            // shows a grabbed release still clears Ctrl.
            if (key.keyboard == kGrab) {
                presses.GrabbedKey(key.code, key.down);
            } else if (key.down) {
                counted += presses.Press(key.keyboard, key.code);
            } else {
                presses.Release(key.keyboard, key.code);
            }
        }
        EXPECT_EQ(counted, c.presses) << c.what;
    }

    // Combination (0, 0) means none is set: no keycode counts, 0 included.
    platform::HotkeyPresses none;
    none.SetModifierMap(map, LockMask | Mod2Mask);
    none.SetCombination(0, 0);
    EXPECT_FALSE(none.Press(3, 0));
    EXPECT_FALSE(none.Press(3, kD));
}

// Grabs a key as another X program does; false when the server refuses it.
bool GrabAsAnotherProgram(Display* display, int keyCode, unsigned mask) {
    // Static because the error handler is a lambda without captures, used as a plain function
    // pointer, and so it can reach only a static.
    static bool refused;
    refused = false;
    // Flushes earlier requests first, so an older error is not taken for a refusal of this grab.
    XSync(display, False);
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
        // BadAccess is X's error for a key and modifiers that another client already grabbed;
        // other errors do not count as a refusal.
        refused = refused || event->error_code == BadAccess;
        return 0;
    });
    XGrabKey(display, keyCode, mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    // Waits for the grab request to be processed, so its error has reached the handler before the
    // handler is removed.
    XSync(display, False);
    // Puts back the handler that was there, since the error handler is shared by the whole
    // process.
    XSetErrorHandler(previous);
    return !refused;
}

// Where the hot key lives: a display with a user at its keyboard and other programs beside.
class HotkeyWorld {
  public:
    // Owned through unique_ptr<HotkeyWorld> in the fixture, so destruction must go through the
    // derived class.
    virtual ~HotkeyWorld() = default;
    virtual std::unique_ptr<GlobalHotkey> Open(HotkeyHandler pressed) = 0;
    // Another program takes the combination; false when someone holds it already.
    virtual bool HoldElsewhere(int modifiers, int virtualKey) = 0;
    // The user presses the combination and lets go.
    virtual void Type(int modifiers, int virtualKey) = 0;
};

// Drives FakeGlobalHotkey directly: holding elsewhere and typing go through the fake's own
// methods, so Open must come before either.
class FakeWorld : public HotkeyWorld {
  public:
    std::unique_ptr<GlobalHotkey> Open(HotkeyHandler pressed) override {
        auto hotkey = std::make_unique<FakeGlobalHotkey>(std::move(pressed));
        // Non-owning: the caller owns the hot key, which must outlive any later HoldElsewhere or
        // Type.
        hotkey_ = hotkey.get();
        return hotkey;
    }
    bool HoldElsewhere(int modifiers, int virtualKey) override {
        return hotkey_->HoldElsewhere(modifiers, virtualKey);
    }
    void Type(int modifiers, int virtualKey) override { hotkey_->Press(modifiers, virtualKey); }

  private:
    FakeGlobalHotkey* hotkey_ = nullptr;
};

// A private X display; the hot key finds it through DISPLAY, as it finds the user's.
class XWorld : public HotkeyWorld {
  public:
    // Connections are made only when the virtual display started; otherwise HasDisplay is false
    // and the fixtures skip.
    XWorld() : screen_(800, 600) {
        if (screen_.Ready()) {
            displayVariable_ = std::make_unique<testbed::DisplayVariable>(screen_.Name());
            user_ = std::make_unique<testbed::DesktopUser>(screen_.Name());
            // A separate client connection plays another X program, whose grabs compete with the
            // hot key's.
            other_ = XOpenDisplay(screen_.Name().c_str());
        }
    }
    ~XWorld() override {
        if (other_) XCloseDisplay(other_);
    }

    bool HasDisplay() const { return screen_.Ready(); }
    // HasDisplay says only that the server runs; Ready also needs both client connections.
    bool Ready() const { return other_ && user_ && user_->Connected(); }
    const std::string& Name() const { return screen_.Name(); }
    testbed::DesktopUser& User() { return *user_; }
    Display* Other() { return other_; }

    std::unique_ptr<GlobalHotkey> Open(HotkeyHandler pressed) override {
        return platform::OpenGlobalHotkey(std::move(pressed));
    }
    bool HoldElsewhere(int modifiers, int virtualKey) override {
        return GrabAsAnotherProgram(other_, KeyCode(virtualKey), platform::HotkeyModifierMask(modifiers));
    }
    // Presses the modifiers in turn, taps the key, then releases the modifiers, as a person types
    // Ctrl+D.
    void Type(int modifiers, int virtualKey) override {
        const std::pair<int, unsigned long> modifierKeys[] = {
            {kHotkeyControl, XK_Control_L}, {kHotkeyShift, XK_Shift_L}, {kHotkeyAlt, XK_Alt_L}};
        for (const auto& [bit, keysym] : modifierKeys) {
            if (modifiers & bit) user_->PressKey(keysym);
        }
        user_->PressKey(platform::HotkeyKeysym(virtualKey));
        user_->ReleaseKey(platform::HotkeyKeysym(virtualKey));
        for (const auto& [bit, keysym] : modifierKeys) {
            if (modifiers & bit) user_->ReleaseKey(keysym);
        }
    }

    // Goes from the virtual key to a keysym and then to a keycode in the server's current keymap.
    int KeyCode(int virtualKey) { return XKeysymToKeycode(other_, platform::HotkeyKeysym(virtualKey)); }

  private:
    testbed::VirtualDisplay screen_;
    std::unique_ptr<testbed::DisplayVariable> displayVariable_;
    std::unique_ptr<testbed::DesktopUser> user_;
    Display* other_ = nullptr;
};

// Parameter true runs each contract case against the real X hot key and false against the fake, so
// both must behave the same.
class GlobalHotkeyContractTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            auto world = std::make_unique<XWorld>();
            SKIP_WITHOUT_DISPLAY(world->HasDisplay());
            ASSERT_TRUE(world->Ready()) << "the display's connections";
            world_ = std::move(world);
        } else {
            world_ = std::make_unique<FakeWorld>();
        }
    }
    // The hot key goes before its display.
    void TearDown() override {
        hotkey_.reset();
        world_.reset();
    }

    void Open() {
        // The handler only counts, so each case waits for the count to reach the expected number.
        hotkey_ = world_->Open([this] { ++presses_; });
        ASSERT_NE(hotkey_, nullptr);
    }

    std::unique_ptr<HotkeyWorld> world_;
    std::unique_ptr<GlobalHotkey> hotkey_;
    // Read by the Eventually polls; atomic so an increment from the handler is seen whichever
    // thread runs it.
    std::atomic<int> presses_{0};
};

TEST_P(GlobalHotkeyContractTest, ARefusedCombinationKeepsTheHotKeyThatWasThere) {
    Open();
    ASSERT_TRUE(hotkey_->Register(kHotkeyControl, kKeyD));
    world_->Type(kHotkeyControl, kKeyD);
    EXPECT_TRUE(Eventually([this] { return presses_ == 1; }));

    // Refused: no modifier, the Windows-key bit 8, and keys with no hot-key keysym (space, Delete,
    // F13).
    const std::pair<int, int> notHotKeys[] = {
        {0, kKeyD}, {8, kKeyD}, {kHotkeyControl, 0x20}, {kHotkeyControl, 0x2E}, {kHotkeyControl, 0x7C}};
    for (const auto& [modifiers, key] : notHotKeys) EXPECT_FALSE(hotkey_->Register(modifiers, key)) << key;
    // The other program grabs Ctrl+Shift+F5 first, so the refusal below comes from that conflict.
    ASSERT_TRUE(world_->HoldElsewhere(kCtrlShift, kKeyF5));
    EXPECT_FALSE(hotkey_->Register(kCtrlShift, kKeyF5)) << "another program holds it";
    // Registering the current combination again succeeds, and the refusals above left it working,
    // as the next typing shows.
    EXPECT_TRUE(hotkey_->Register(kHotkeyControl, kKeyD)) << "the same combination again";

    world_->Type(kHotkeyControl, kKeyD);
    EXPECT_TRUE(Eventually([this] { return presses_ == 2; }));
    // The other program is refused, which shows the hot key still holds the grab.
    EXPECT_FALSE(world_->HoldElsewhere(kHotkeyControl, kKeyD)) << "still ours";
}

TEST_P(GlobalHotkeyContractTest, ANewCombinationReplacesTheOldAndUnregisterFreesIt) {
    Open();
    ASSERT_TRUE(hotkey_->Register(kHotkeyControl, kKeyD));
    ASSERT_TRUE(hotkey_->Register(kCtrlShift, kKeyGrave));
    // Succeeds only because registering the new combination released the old grab.
    EXPECT_TRUE(world_->HoldElsewhere(kHotkeyControl, kKeyD)) << "the old one was given back";
    world_->Type(kCtrlShift, kKeyGrave);
    EXPECT_TRUE(Eventually([this] { return presses_ == 1; }));

    hotkey_->Unregister();
    EXPECT_TRUE(world_->HoldElsewhere(kCtrlShift, kKeyGrave));
    // The other program now holds it, so the hot key is refused.
    EXPECT_FALSE(hotkey_->Register(kCtrlShift, kKeyGrave));
}

INSTANTIATE_TEST_SUITE_P(RealAndFake, GlobalHotkeyContractTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& world) {
                             // Names the instances X11 and Fake in the test output.
                             return world.param ? "X11" : "Fake";
                         });

// The real hot key only: what the X server does with grabs.
class X11GlobalHotkeyTest : public ::testing::Test {
  protected:
    // Every case starts with Ctrl+D registered on the real display, or is skipped when there is no
    // display.
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY(world_.HasDisplay());
        ASSERT_TRUE(world_.Ready()) << "the display's connections";
        hotkey_ = platform::OpenGlobalHotkey([this] { ++presses_; });
        ASSERT_NE(hotkey_, nullptr);
        ASSERT_TRUE(hotkey_->Register(kHotkeyControl, kKeyD));
    }
    void TearDown() override { hotkey_.reset(); }

    // A window of another program that has the keyboard focus; its connection is returned.
    Display* FocusedWindow() {
        // A new connection that the caller owns and must close.
        Display* program = XOpenDisplay(world_.Name().c_str());
        const Window window =
            XCreateSimpleWindow(program, DefaultRootWindow(program), 0, 0, 300, 200, 0, 0, 0);
        XStoreName(program, window, "Focused program");
        XSelectInput(program, window, KeyPressMask);
        XMapWindow(program, window);
        XSync(program, False);
        // The test user moves focus to the window by its title; the expectation fails after 2 s.
        EXPECT_TRUE(world_.User().FocusWindowTitled("Focused program", 2s));
        return program;
    }

    // The key presses of `key` the program has received by now: the user's key events were
    // handled by the server before the typing returned, so one round trip brings them all in.
    static int PressesReceived(Display* program, unsigned long keysym) {
        // The round trip brings in every event already sent. XPending then counts only queued
        // events, so the loop never blocks.
        XSync(program, False);
        int received = 0;
        while (XPending(program)) {
            XEvent event;
            XNextEvent(program, &event);
            // Index 0 gives the unshifted keysym, so D is matched whatever the Caps Lock state.
            received += event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == keysym;
        }
        return received;
    }

    XWorld world_;
    std::unique_ptr<GlobalHotkey> hotkey_;
    std::atomic<int> presses_{0};
};

TEST_F(X11GlobalHotkeyTest, FiresWithTheLockKeysOnAndKeepsTheKeyFromTheFocusedProgram) {
    Display* program = FocusedWindow();
    int expected = 0;
    // Caps Lock on, then Num Lock too, then Caps Lock off again: every lock variant once.
    const unsigned long locks[] = {0, XK_Caps_Lock, XK_Num_Lock, XK_Caps_Lock};
    for (const unsigned long lock : locks) {
        if (lock) {
            world_.User().PressKey(lock);
            world_.User().ReleaseKey(lock);
        }
        // X matches the lock bits of a grab exactly, so firing in every lock state needs every
        // variant covered.
        world_.Type(kHotkeyControl, kKeyD);
        ++expected;
        EXPECT_TRUE(Eventually([&] { return presses_ == expected; })) << "lock " << lock;
        // Zero, because the hot key's grab keeps the D press from the focused window.
        EXPECT_EQ(PressesReceived(program, XK_d), 0) << "lock " << lock;
    }
    // Without Ctrl no grab matches, so D reaches the focused program.
    world_.Type(0, kKeyD);
    EXPECT_EQ(PressesReceived(program, XK_d), 1) << "a D alone is the program's";
    XCloseDisplay(program);
}

TEST_F(X11GlobalHotkeyTest, FiresWhileAnotherProgramHoldsTheWholeKeyboard) {
    Display* program = FocusedWindow();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(program, &focus, &revert);
    // An active grab of the whole keyboard takes keys ahead of passive key grabs, yet the hot key
    // must still count the press.
    ASSERT_EQ(XGrabKeyboard(program, focus, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);

    world_.Type(kHotkeyControl, kKeyD);
    EXPECT_TRUE(Eventually([this] { return presses_ == 1; }));
    EXPECT_EQ(PressesReceived(program, XK_d), 1) << "the grab took the key from the hot key's own grab";
    XCloseDisplay(program);
}

TEST_F(X11GlobalHotkeyTest, ACombinationRefusedForOneLockVariantIsNotKeptHalfGrabbed) {
    const int f5 = world_.KeyCode(kKeyF5);
    Display* rival = XOpenDisplay(world_.Name().c_str());
    // Held only for Ctrl+Shift+F5 with Num Lock (Mod2) on, so just one lock variant conflicts.
    ASSERT_TRUE(GrabAsAnotherProgram(rival, f5, ControlMask | ShiftMask | Mod2Mask))
        << "with Num Lock on only";
    EXPECT_FALSE(hotkey_->Register(kCtrlShift, kKeyF5));
    // Each of the other variants is free, which shows the refused registration let go of whatever
    // it had grabbed.
    for (const unsigned locks : {0u, unsigned{LockMask}, unsigned{LockMask | Mod2Mask}}) {
        EXPECT_TRUE(GrabAsAnotherProgram(world_.Other(), f5, ControlMask | ShiftMask | locks)) << locks;
    }
    // Ctrl+D, registered in SetUp, still works after the refusal.
    world_.Type(kHotkeyControl, kKeyD);
    EXPECT_TRUE(Eventually([this] { return presses_ == 1; }));
    XCloseDisplay(rival);
}

TEST(GlobalHotkeyOpenTest, NoHotKeyWithoutADisplay) {
    // A display name with no server, so opening fails and returns null.
    const testbed::DisplayVariable nowhere(":9999");
    EXPECT_EQ(platform::OpenGlobalHotkey([] {}), nullptr);
}

TEST(GlobalHotkeyOpenTest, AFakeStandsInWhenInstalled) {
    FakeGlobalHotkey* fake = nullptr;
    platform::SetGlobalHotkeyOpenerForTesting([&fake](HotkeyHandler pressed) {
        auto made = std::make_unique<FakeGlobalHotkey>(std::move(pressed));
        fake = made.get();
        return made;
    });
    int presses = 0;
    std::unique_ptr<GlobalHotkey> hotkey = platform::OpenGlobalHotkey([&presses] { ++presses; });
    // Cleared right after opening so later tests get the real opener; the hot key already made
    // keeps working.
    platform::SetGlobalHotkeyOpenerForTesting({});
    // The opener's result is what OpenGlobalHotkey returns.
    ASSERT_EQ(hotkey.get(), fake);
    ASSERT_TRUE(hotkey->Register(kHotkeyControl, kKeyD));
    // The count is checked at once, with no waiting, so the fake's Press runs the handler before
    // it returns.
    fake->Press(kHotkeyControl, kKeyD);
    EXPECT_EQ(presses, 1);
}

}  // namespace
