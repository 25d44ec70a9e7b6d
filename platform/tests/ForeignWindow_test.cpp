// Xlib's macros clash with the test framework's names: it comes first.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/ForeignWindow.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"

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

}  // namespace
