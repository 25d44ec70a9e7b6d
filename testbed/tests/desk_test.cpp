// Xlib's macros (None, Bool...) clash with the test framework's names: it comes first.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>

#include "testbed/Desk.h"

namespace {

using namespace std::chrono_literals;

// What a program's window on the virtual display receives from the user's hands.
TEST(DeskTest, TheUsersKeysAndMouseReachTheFocusedWindow) {
    testbed::VirtualDisplay screen(800, 600);
    ASSERT_TRUE(screen.Ready());
    Display* program = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(program, nullptr);
    const Window window = XCreateSimpleWindow(program, DefaultRootWindow(program), 0, 0, 400, 300, 0, 0, 0);
    XStoreName(program, window, "Probe window");
    XSelectInput(program, window, KeyPressMask | KeyReleaseMask | PointerMotionMask | ButtonPressMask);
    XMapWindow(program, window);
    XSync(program, False);

    testbed::DesktopUser user(screen.Name());
    ASSERT_TRUE(user.Connected());
    EXPECT_FALSE(user.FocusWindowTitled("Nothing like it", 100ms));
    ASSERT_TRUE(user.FocusWindowTitled("Probe", 2s));
    user.PressKey(XK_a);
    user.ReleaseKey(XK_a);
    user.MoveBy(5, 3);
    user.Button(1, true);
    user.Button(1, false);

    bool pressed = false, released = false, moved = false, clicked = false;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (!(pressed && released && moved && clicked) && std::chrono::steady_clock::now() < end) {
        while (XPending(program)) {
            XEvent event;
            XNextEvent(program, &event);
            if (event.type == KeyPress) pressed = XLookupKeysym(&event.xkey, 0) == XK_a;
            if (event.type == KeyRelease) released = true;
            if (event.type == MotionNotify) moved = true;
            if (event.type == ButtonPress) clicked = event.xbutton.button == 1;
        }
    }
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(released);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(clicked);
    XCloseDisplay(program);
}

}  // namespace
