// Xlib's macros clash with the test framework's names: it comes first, and no Qt header here.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/PlayerControl.h"
#include "platform/Process.h"
#include "testbed/Desk.h"

namespace {

namespace fs = std::filesystem;

// A window of the player's class on the desk, claiming the given process as its owner.
Window PlayerClassWindow(Display* x, pid_t owner, int left) {
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), left, 40, 200, 100, 0, 0, 0);
    XClassHint hint{const_cast<char*>("StreamPlayer"), const_cast<char*>("STREAMPLAYER")};
    XSetClassHint(x, window, &hint);
    const unsigned long pid = static_cast<unsigned long>(owner);
    XChangeProperty(x, window, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(x, window);
    XSync(x, False);
    return window;
}

// The tray's player: a window of the class whose process is not this user's player is left
// alone; the player's own is found, brought to (0, 0) in front, and closed as its close
// message does, which ends the player.
TEST(PlayerControlTest, OnlyThisUsersPlayerIsFoundBroughtForwardAndClosed) {
    testbed::VirtualDisplay screen(800, 600);
    ASSERT_TRUE(screen.Ready());
    testbed::DisplayVariable display(screen.Name());
    char pattern[] = "/tmp/player_control_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    // A program named as the player is, and another that is not.
    fs::copy_file("/bin/sleep", folder / "StreamPlayer");
    pid_t player = 0, stranger = 0;
    ASSERT_EQ(platform::StartProcess((folder / "StreamPlayer").string(), {"30"}, &player), 0);
    ASSERT_EQ(platform::StartProcess("/bin/sleep", {"30"}, &stranger), 0);
    Display* x = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(x, nullptr);

    PlayerClassWindow(x, stranger, 300);
    EXPECT_FALSE(playerControl().findPlayerWindow()) << "a stranger's window of the player's class";

    const Window own = PlayerClassWindow(x, player, 500);
    const PlayerWindowRef found = playerControl().findPlayerWindow();
    EXPECT_EQ(found.window, own);
    EXPECT_EQ(found.process, player);

    playerControl().bringForward(found);
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, own, &attributes);
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);

    playerControl().close(found);
    int status = 0;
    EXPECT_EQ(platform::WaitProcess(player, &status), 0);
    EXPECT_EQ(status, 128 + SIGTERM) << "the player was asked to close";
    EXPECT_EQ(kill(stranger, 0), 0) << "the stranger runs on";

    kill(stranger, SIGKILL);
    platform::WaitProcess(stranger, &status);
    XCloseDisplay(x);
    fs::remove_all(folder);
}

}  // namespace
