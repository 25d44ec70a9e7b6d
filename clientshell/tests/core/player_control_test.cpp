// Xlib's macros clash with the test framework's names: it comes first, and no Qt header here.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/PlayerControl.h"
#include "platform/Process.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/Eventually.h"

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
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    testbed::DisplayVariable display(screen.Name());
    std::string pattern = (std::filesystem::temp_directory_path() / "player_control_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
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

// What the client's forced end at the updater's hand-over does before it goes: the player it
// started is asked to close, as its window's close does; another program's player is left alone.
TEST(PlayerControlTest, TheClientClosesThePlayersItStartedAlone) {
    std::string pattern = (std::filesystem::temp_directory_path() / "own_players_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const fs::path program = folder / "StreamPlayer";
    fs::copy_file("/bin/sleep", program);
    pid_t own = 0, other = 0;
    ASSERT_EQ(platform::StartProcess(program.string(), {"30"}, &own), 0);
    // Started by a shell that waits for it, so its parent is not this process.
    ASSERT_EQ(platform::StartProcess("/bin/sh", {"-c", program.string() + " 30; :"}, &other), 0);
    // Only the shell's child stands for the other program's player: a player of anything else
    // running on this machine is not this test's to end.
    std::vector<pid_t> strangers;
    ASSERT_TRUE(testbed::Eventually([&] {
        strangers = platform::FindProcessesByImageName("StreamPlayer");
        strangers.erase(std::remove_if(strangers.begin(), strangers.end(),
                                       [&](pid_t pid) { return platform::ParentProcess(pid) != other; }),
                        strangers.end());
        return !strangers.empty();
    })) << "the other program's player runs";

    closeOwnPlayers();
    int status = 0;
    EXPECT_EQ(platform::WaitProcess(own, &status), 0);
    EXPECT_EQ(status, 128 + SIGTERM) << "the player it started was asked to close";
    // Not merely there: an ended player its shell has not reaped yet would still answer kill(0).
    for (const pid_t stranger : strangers) EXPECT_TRUE(testbed::ProcessRuns(stranger)) << "another's player runs on";

    kill(other, SIGKILL);
    for (const pid_t stranger : strangers) kill(stranger, SIGKILL);
    platform::WaitProcess(other, &status);
    fs::remove_all(folder);
}
