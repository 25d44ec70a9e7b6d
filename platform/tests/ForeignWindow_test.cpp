// Xlib's macros clash with the test framework's names: it comes first.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/ForeignWindow.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/Eventually.h"

namespace {

Window Make(Display* x, Window parent, const char* className) {
    const Window window = XCreateSimpleWindow(x, parent, 10, 10, 100, 80, 0, 0, 0);
    if (className) {
        XClassHint hint{const_cast<char*>("player"), const_cast<char*>(className)};
        XSetClassHint(x, window, &hint);
    }
    XMapWindow(x, window);
    XSync(x, False);
    return window;
}

// One of our windows that stays on top, shown: the toolkit asks the window manager for the
// layer above the normal windows as it maps it.
Window MakeStayingOnTop(Display* x) {
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 10, 10, 100, 80, 0, 0, 0);
    Atom above = XInternAtom(x, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(x, window, XInternAtom(x, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&above), 1);
    XMapWindow(x, window);
    XSync(x, False);
    return window;
}

// A player's window, made and not shown yet: full-screen once it shows.
Window MakeFullScreenOwner(Display* x) {
    const Window owner = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 640, 480, 0, 0, 0);
    XClassHint hint{const_cast<char*>("player"), const_cast<char*>("STREAMPLAYER")};
    XSetClassHint(x, owner, &hint);
    Atom fullScreen = XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(x, owner, XInternAtom(x, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&fullScreen), 1);
    XSync(x, False);
    return owner;
}

// Shows the owner in front with the focus, as the player shows its window; false when it never
// showed.
bool ShowInFront(Display* x, Window owner) {
    XMapWindow(x, owner);
    XSync(x, False);
    const bool shown = testbed::Eventually([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(x, owner, &attributes) && attributes.map_state == IsViewable;
    });
    return shown && platform::BringWindowToFront(owner);
}

// Whether `own` comes over the owner, put there as the watch over the player does while the
// player covers it.
bool KeptOver(Window own, Window owner) {
    return testbed::Eventually([&] {
        platform::KeepAbove(own, owner);
        return !platform::ClassWindowAbove(own, "STREAMPLAYER");
    });
}

// Whether a window of the player's class lies over ours, with and without a window manager's
// frames around either; a window that is gone lies under nothing.
TEST(ForeignWindowTest, AWindowOfAClassAboveOursIsSeenFramedOrNot) {
    testbed::VirtualDisplay screen(640, 480);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    testbed::DisplayVariable display(screen.Name());
    Display* x = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(x, nullptr);
    const Window root = DefaultRootWindow(x);

    const Window own = Make(x, root, nullptr);
    const Window player = Make(x, root, "STREAMPLAYER");
    EXPECT_TRUE(platform::ClassWindowAbove(own, "StreamPlayer")) << "mapped after ours, letter case aside";
    EXPECT_FALSE(platform::ClassWindowAbove(own, "OTHER"));
    XRaiseWindow(x, own);
    XSync(x, False);
    EXPECT_FALSE(platform::ClassWindowAbove(own, "STREAMPLAYER"));

    const Window playerFrame = Make(x, root, nullptr);
    Make(x, playerFrame, "STREAMPLAYER");
    EXPECT_TRUE(platform::ClassWindowAbove(own, "STREAMPLAYER")) << "the player framed";
    const Window ownFrame = Make(x, root, nullptr);
    XReparentWindow(x, own, ownFrame, 0, 0);
    XSync(x, False);
    EXPECT_FALSE(platform::ClassWindowAbove(own, "STREAMPLAYER")) << "ours framed, above the player's frame";

    XDestroyWindow(x, ownFrame);
    XSync(x, False);
    EXPECT_FALSE(platform::ClassWindowAbove(own, "STREAMPLAYER"));
    EXPECT_FALSE(platform::ClassWindowAbove(0, "STREAMPLAYER"));
    XDestroyWindow(x, player);
    XCloseDisplay(x);
}

// A desktop on a display of its own, and a connection to it: a bare screen, or a window manager
// with its task bar.
class KeepingOnTheDesk : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY(screen_.Ready());
        if (const std::optional<testbed::DeskKind> kind = testbed::DeskKindNamed(GetParam())) {
            desktop_ = std::make_unique<testbed::WindowManager>(screen_.Name(), "", *kind);
            ASSERT_TRUE(desktop_->Ready()) << desktop_->Problem();
        }
        display_ = std::make_unique<testbed::DisplayVariable>(screen_.Name());
        x = XOpenDisplay(screen_.Name().c_str());
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override {
        if (x) XCloseDisplay(x);
    }

    // Whether the full-screen owner with the focus covers `own`, once the window manager has
    // done what it was asked before.
    bool Covered(Window own) {
        EXPECT_TRUE(testbed::WindowManagerCaughtUp(screen_.Name(), std::chrono::seconds(5)));
        return platform::ClassWindowAbove(own, "STREAMPLAYER");
    }

    testbed::VirtualDisplay screen_{640, 480};
    std::unique_ptr<testbed::WindowManager> desktop_;
    std::unique_ptr<testbed::DisplayVariable> display_;
    Display* x = nullptr;
};

// An owner that has not shown yet, as the player's window is between its making and its
// showing: the window manager knows no such owner, so the window is kept over it only once it
// shows, and then stays over it also when the owner is full-screen with the focus.
TEST_P(KeepingOnTheDesk, AWindowIsKeptOverAnOwnerOnlyOnceTheOwnerShows) {
    const Window own = MakeStayingOnTop(x);
    const Window owner = MakeFullScreenOwner(x);
    EXPECT_FALSE(platform::KeepAbove(own, owner)) << "an owner not shown yet";
    Window said = 0;
    EXPECT_FALSE(XGetTransientForHint(x, own, &said) && said == owner);

    ASSERT_TRUE(ShowInFront(x, owner));
    ASSERT_TRUE(KeptOver(own, owner));
    // Still so once a window manager has settled the owner's focus and layer; on a bare screen
    // the owner raised comes over it, until it is kept over the owner again.
    platform::BringWindowToFront(owner);
    if (desktop_) {
        EXPECT_FALSE(Covered(own)) << "the full-screen owner with the focus covers the window";
    } else {
        EXPECT_TRUE(KeptOver(own, owner));
    }
}

// A new owner that the X server gave the number of a gone one, as it does when a player ends
// and the next one starts: the window is kept over the new owner, full-screen with the focus,
// although its hint already names that number.
TEST_P(KeepingOnTheDesk, AWindowIsKeptOverANewOwnerThatHasTheNumberOfAGoneOne) {
    const Window own = MakeStayingOnTop(x);

    // Each owner is the first window of a program of its own, shown full-screen in front.
    Display* first = XOpenDisplay(screen_.Name().c_str());
    ASSERT_NE(first, nullptr);
    const Window gone = MakeFullScreenOwner(first);
    ASSERT_TRUE(ShowInFront(first, gone));
    ASSERT_TRUE(KeptOver(own, gone));
    XCloseDisplay(first);
    ASSERT_TRUE(testbed::Eventually([] { return platform::FindWindowByClass("STREAMPLAYER") == 0; }));

    Display* next = XOpenDisplay(screen_.Name().c_str());
    ASSERT_NE(next, nullptr);
    const Window owner = MakeFullScreenOwner(next);
    if (owner != gone) GTEST_SKIP() << "the X server gave the new owner a number of its own";
    ASSERT_TRUE(ShowInFront(next, owner));
    EXPECT_TRUE(KeptOver(own, owner)) << "the new owner covers the window";
    XCloseDisplay(next);
}

// Whether `window` hears where it lies on the screen (a ConfigureNotify in the root's
// coordinates), as a program learns it; false when it did not within the time.
bool HearsItsPlace(Display* x, Window window) {
    return testbed::Eventually([&] {
        int left = 0, top = 0;
        Window child = 0;
        XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child);
        XEvent event{};
        bool heard = false;
        while (XCheckTypedWindowEvent(x, window, ConfigureNotify, &event)) {
            heard |= event.xconfigure.x == left && event.xconfigure.y == top;
        }
        return heard;
    });
}

// A program may read a wrong place for a window it showed (where a window manager had its frame
// at first, before it moved it where the window asked to be), and then judges and places by it:
// each keeping over the owner has the window hear where it lies, also when it lies over the
// owner already.
TEST_P(KeepingOnTheDesk, AWindowKeptOverItsOwnerHearsWhereItLies) {
    if (!desktop_) GTEST_SKIP() << "a window lies where it asked to be where no window manager runs";
    const Window own = MakeStayingOnTop(x);
    XSelectInput(x, own, StructureNotifyMask);
    const Window owner = MakeFullScreenOwner(x);
    ASSERT_TRUE(ShowInFront(x, owner));
    ASSERT_TRUE(KeptOver(own, owner));
    ASSERT_TRUE(testbed::WindowManagerCaughtUp(screen_.Name(), std::chrono::seconds(5)));
    XSync(x, False);
    XEvent event{};
    while (XCheckTypedWindowEvent(x, own, ConfigureNotify, &event)) {
    }

    ASSERT_TRUE(platform::KeepAbove(own, owner));
    EXPECT_TRUE(HearsItsPlace(x, own));
}

// On a bare screen and on each desktop, whose managers read the desktop conventions each its own
// way.
INSTANTIATE_TEST_SUITE_P(OnEachDesk, KeepingOnTheDesk,
                         ::testing::Values("bare", testbed::NameOf(testbed::DeskKind::Openbox),
                                           testbed::NameOf(testbed::DeskKind::Jwm)),
                         [](const ::testing::TestParamInfo<const char*>& desk) { return std::string(desk.param); });

}  // namespace
