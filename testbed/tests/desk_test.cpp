// Xlib's macros (None, Bool...) clash with the test framework's names: it comes first.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Process.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/Eventually.h"
#include "testbed/WaitStretch.h"

namespace {

using namespace std::chrono_literals;

// What a program's window on the virtual display receives from the user's hands.
TEST(DeskTest, TheUsersKeysAndMouseReachTheFocusedWindow) {
    testbed::VirtualDisplay screen(800, 600);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    Display* program = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(program, nullptr);
    const Window window = XCreateSimpleWindow(program, DefaultRootWindow(program), 0, 0, 400, 300, 0, 0, 0);
    XStoreName(program, window, "Probe window");
    char name[] = "probe", windowClass[] = "PROBE";
    XClassHint hint{name, windowClass};
    XSetClassHint(program, window, &hint);
    XSelectInput(program, window, KeyPressMask | KeyReleaseMask | PointerMotionMask | ButtonPressMask);
    XMapWindow(program, window);
    XSync(program, False);

    testbed::DesktopUser user(screen.Name());
    ASSERT_TRUE(user.Connected());
    const std::vector<testbed::DeskWindow> windows = user.Windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, "Probe window");
    EXPECT_EQ(windows[0].className, "PROBE");
    EXPECT_FALSE(user.FocusWindowTitled("Nothing like it", 100ms));
    ASSERT_TRUE(user.FocusWindowTitled("Probe", testbed::kMomentWait));
    user.PressKey(XK_a);
    user.ReleaseKey(XK_a);
    user.MoveBy(5, 3);
    user.Button(1, true);
    user.Button(1, false);

    bool pressed = false, released = false, moved = false, clicked = false;
    const auto end = std::chrono::steady_clock::now() + testbed::kMomentWait;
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

    // A hand already over the window stays where the user left it: from the middle, 5 right and 3 down.
    ASSERT_TRUE(user.FocusWindowTitled("Probe", testbed::kMomentWait));
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned buttons = 0;
    ASSERT_TRUE(XQueryPointer(program, window, &root, &child, &rootX, &rootY, &x, &y, &buttons));
    EXPECT_EQ(x, 205);
    EXPECT_EQ(y, 153);
    XCloseDisplay(program);
}

// The run finds a button by its colour and a dialog by its title, clicks a point of it and
// types text with capitals and punctuation, as a person would.
TEST(DeskTest, AWindowIsFoundByTitleAndColourClickedAndTypedInto) {
    testbed::VirtualDisplay screen(400, 300);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    Display* program = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(program, nullptr);
    const Window window = XCreateSimpleWindow(program, DefaultRootWindow(program), 30, 40, 200, 100, 0, 0, 0xF76874);
    XStoreName(program, window, "Pink dialog");
    XSelectInput(program, window, KeyPressMask | ButtonPressMask);
    XMapWindow(program, window);
    XSync(program, False);

    testbed::DesktopUser user(screen.Name());
    ASSERT_TRUE(user.Connected());
    EXPECT_FALSE(user.WindowTitled("Nothing like it", 100ms));
    const std::optional<testbed::DeskRect> place = user.WindowTitled("Pink", testbed::kMomentWait);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->x, 30);
    EXPECT_EQ(place->y, 40);
    EXPECT_EQ(place->width, 200);
    EXPECT_EQ(place->height, 100);
    EXPECT_FALSE(testbed::FindColour(screen.Name(), 0x10, 0x20, 0x30));
    const std::optional<std::pair<int, int>> pink = testbed::FindColour(screen.Name(), 0xF7, 0x68, 0x74);
    ASSERT_TRUE(pink);
    EXPECT_EQ(*pink, std::make_pair(129, 89));

    ASSERT_TRUE(user.FocusWindowTitled("Pink", testbed::kMomentWait));
    user.ClickAt(place->x + 20, place->y + 10);
    user.Type("Ab_1.");
    std::optional<std::pair<int, int>> clickedAt;
    std::string typed;
    const auto end = std::chrono::steady_clock::now() + testbed::kMomentWait;
    while (typed.size() < 5 && std::chrono::steady_clock::now() < end) {
        while (XPending(program)) {
            XEvent event;
            XNextEvent(program, &event);
            if (event.type == ButtonPress) clickedAt = std::make_pair(event.xbutton.x, event.xbutton.y);
            if (event.type != KeyPress) continue;
            char text[8] = {};
            KeySym keysym = 0;
            if (XLookupString(&event.xkey, text, sizeof text - 1, &keysym, nullptr) == 1) typed += text[0];
        }
    }
    EXPECT_EQ(clickedAt, std::make_pair(20, 10));
    EXPECT_EQ(typed, "Ab_1.");
    XCloseDisplay(program);
}

// On a person's desktop a window manager puts each window into a frame and a task bar lists
// them: the desk finds a program's windows inside their frames as on a bare screen, tells the
// tasks by the desktop conventions and counts the task bar's buttons as the screen shows them,
// and a close from the desk reaches the program as the task bar's does; on each desktop.
class DeskOfAKind : public ::testing::TestWithParam<testbed::DeskKind> {};

TEST_P(DeskOfAKind, AWindowManagerFramesWindowsAndItsTaskBarListsThem) {
    testbed::VirtualDisplay screen(800, 600);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    testbed::WindowManager desktop(screen.Name(), "", GetParam());
    ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
    EXPECT_TRUE(testbed::WindowManagerRuns(screen.Name()));
    EXPECT_EQ(testbed::TasksShown(screen.Name()), 0);

    Display* program = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(program, nullptr);
    const auto atom = [program](const char* name) { return XInternAtom(program, name, False); };
    const auto open = [&](const char* title, bool task) {
        const Window window = XCreateSimpleWindow(program, DefaultRootWindow(program), 100, 80, 300, 200, 0, 0, 0x336699);
        XChangeProperty(program, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
        const long pid = getpid();
        XChangeProperty(program, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        Atom deleteWindow = atom("WM_DELETE_WINDOW");
        XSetWMProtocols(program, window, &deleteWindow, 1);
        if (!task) {
            const Atom skip = atom("_NET_WM_STATE_SKIP_TASKBAR");
            XChangeProperty(program, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&skip), 1);
        }
        XMapWindow(program, window);
        XSync(program, False);
        return window;
    };
    const Window task = open("A task", true);
    open("No task", false);

    testbed::DesktopUser user(screen.Name());
    ASSERT_TRUE(user.Connected());
    const std::optional<testbed::DeskRect> place = user.WindowTitled("A task", testbed::kMomentWait);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->width, 300);
    EXPECT_EQ(place->height, 200);
    EXPECT_TRUE(testbed::Eventually(
        [&] { return testbed::VisibleWindowTitlesOf(screen.Name(), getpid()).size() == 2; },
        testbed::kMomentWait));
    EXPECT_EQ(testbed::TaskListOf(screen.Name(), getpid()), std::vector<std::string>{"A task"});
    EXPECT_TRUE(testbed::TasksShownOnceCaughtUp(screen.Name(), 1, testbed::kMomentWait))
        << testbed::TasksShown(screen.Name()) << " buttons on the task bar";
    ASSERT_TRUE(user.FocusWindowTitled("A task", testbed::kMomentWait));

    ASSERT_TRUE(user.CloseWindowTitled("A task", testbed::kMomentWait));
    bool asked = false;
    ASSERT_TRUE(testbed::Eventually(
        [&] {
            while (XPending(program)) {
                XEvent event;
                XNextEvent(program, &event);
                asked |= event.type == ClientMessage && event.xclient.window == task &&
                         static_cast<Atom>(event.xclient.data.l[0]) == atom("WM_DELETE_WINDOW");
            }
            return asked;
        },
        testbed::kMomentWait))
        << "the program was not asked to close its window";
    XCloseDisplay(program);
}

INSTANTIATE_TEST_SUITE_P(OnEachDesk, DeskOfAKind, ::testing::ValuesIn(testbed::kDeskKinds),
                         [](const ::testing::TestParamInfo<testbed::DeskKind>& desk) {
                             return std::string(testbed::NameOf(desk.param));
                         });

// A program that closes its only connection and opens another at once (the player does: once
// for the screen size, once for its window) must find the screen as it left it, not a server
// in the middle of a reset that drops the new connection.
TEST(DeskTest, TheScreenOutlivesItsLastClient) {
    testbed::VirtualDisplay screen(800, 600);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    Display* first = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(first, nullptr);
    const Atom mark = XInternAtom(first, "OV_DESK_MARK", False);
    const unsigned char kept[] = "kept";
    XChangeProperty(first, DefaultRootWindow(first), mark, XA_STRING, 8, PropModeReplace, kept, 4);
    XCloseDisplay(first);

    Display* again = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(again, nullptr) << "the reconnection was dropped";
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* value = nullptr;
    ASSERT_EQ(XGetWindowProperty(again, DefaultRootWindow(again), XInternAtom(again, "OV_DESK_MARK", False), 0, 16,
                                 False, XA_STRING, &type, &format, &count, &left, &value),
              Success);
    EXPECT_EQ(value ? std::string(reinterpret_cast<char*>(value), count) : std::string(), "kept");
    if (value) XFree(value);
    XCloseDisplay(again);
}

// Programs under test close windows while the desk lists and shoots them; Xlib's default
// error handler would end the test's whole process on the first one that vanished midway.
TEST(DeskTest, WindowsThatVanishWhileTheDeskLooksAreSkipped) {
    testbed::VirtualDisplay screen(320, 240);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    std::atomic<bool> stop{false};
    // Opened before the desk's own: a first opening racing the desk's could reset its handler.
    Display* x = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(x, nullptr);
    std::thread program([&] {
        while (!stop) {
            const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 100, 100, 0, 0, 0);
            XStoreName(x, window, "Flicker");
            XMapWindow(x, window);
            XFlush(x);
            XDestroyWindow(x, window);
            XFlush(x);
        }
        XCloseDisplay(x);
    });
    testbed::DesktopUser user(screen.Name());
    ASSERT_TRUE(user.Connected());
    const std::string shot = ::testing::TempDir() + "desk-flicker.png";
    for (int round = 0; round < 300; ++round) {
        user.Windows();
        testbed::VisibleWindowTitlesOf(screen.Name(), getpid());
        if (round % 50 == 0) testbed::SaveScreenshot(screen.Name(), shot);
    }
    stop = true;
    program.join();
    SUCCEED() << "the desk outlived every vanished window";
}

// The programs a client started are told from those of anyone else on the computer: the
// children of the given process, never its grandchildren nor another's.
TEST(DeskTest, RunningChildrenAreThoseOfTheGivenProcessOnly) {
    std::string pattern = (std::filesystem::temp_directory_path() / "children_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path program = std::filesystem::path(pattern) / "ovkid";
    std::filesystem::copy_file("/bin/sleep", program);
    pid_t shell = 0;  // the program runs as the shell's child, our grandchild
    ASSERT_EQ(platform::StartProcess("/bin/sh", {"-c", program.string() + " 30; true"}, &shell), 0);
    std::vector<pid_t> grandchildren;
    ASSERT_TRUE(testbed::Eventually([&] {
        grandchildren = testbed::RunningChildren("ovkid", shell);
        return grandchildren.size() == 1;
    }));
    EXPECT_TRUE(testbed::RunningChildren("ovkid").empty()) << "not a child of this process";
    EXPECT_TRUE(testbed::RunningChildren("ovkid", getppid()).empty());
    kill(grandchildren[0], SIGKILL);
    platform::WaitProcess(shell, nullptr);
    EXPECT_TRUE(testbed::RunningChildren("ovkid", shell).empty());
    std::filesystem::remove_all(pattern);
}

}  // namespace
