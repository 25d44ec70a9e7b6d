// Xlib's macros (None, Bool...) clash with the test framework's names: it comes first.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"

namespace {

constexpr unsigned long kRed = 0xff0000;

// A window of this process as a program makes one: red, titled, not mapped yet.
Window ProgramWindow(Display* program, int x, int y, const std::string& title) {
    const Window window = XCreateSimpleWindow(program, DefaultRootWindow(program), x, y, 100, 50, 0, 0, kRed);
    const long pid = getpid();
    XChangeProperty(program, window, XInternAtom(program, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XChangeProperty(program, window, XInternAtom(program, "_NET_WM_NAME", False),
                    XInternAtom(program, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSync(program, False);
    return window;
}

// What the run reads of the desk: whose windows are up, by title, and the screen as a PNG.
TEST(DeskShotTest, WindowsOfAProcessByTitleAndTheScreenAsAPicture) {
    testbed::VirtualDisplay screen(320, 240);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    Display* program = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(program, nullptr);
    const std::string title = "文件错误";
    const Window window = ProgramWindow(program, 10, 20, title);
    EXPECT_TRUE(testbed::VisibleWindowTitlesOf(screen.Name(), getpid()).empty()) << "not mapped yet";
    XMapWindow(program, window);
    XClearWindow(program, window);
    XSync(program, False);
    EXPECT_EQ(testbed::VisibleWindowTitlesOf(screen.Name(), getpid()), std::vector<std::string>{title});
    EXPECT_TRUE(testbed::VisibleWindowTitlesOf(screen.Name(), getpid() + 1).empty());

    std::string path = (std::filesystem::temp_directory_path() / "desk_shot_XXXXXX.png").string();
    const int file = mkstemps(path.data(), 4);
    ASSERT_GE(file, 0);
    close(file);
    ASSERT_TRUE(testbed::SaveScreenshot(screen.Name(), path));
    png_image picture{};
    picture.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&picture, path.c_str()), 0);
    picture.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(picture));
    ASSERT_NE(png_image_finish_read(&picture, nullptr, pixels.data(), 0, nullptr), 0);
    std::remove(path.c_str());
    EXPECT_EQ(picture.width, 320u);
    EXPECT_EQ(picture.height, 240u);
    auto at = [&](unsigned x, unsigned y) {
        const size_t i = (static_cast<size_t>(y) * picture.width + x) * 3;
        return std::vector<int>{pixels[i], pixels[i + 1], pixels[i + 2]};
    };
    EXPECT_EQ(at(50, 40), (std::vector<int>{255, 0, 0})) << "inside the window";
    EXPECT_EQ(at(200, 200), (std::vector<int>{0, 0, 0})) << "the bare screen";
    XCloseDisplay(program);
}

// A shot is timed by the windows' own pixels: none until every window named shows something
// painted, then the same while nothing draws, and different once something does; a window
// partly off the screen is read where it is on it.
TEST(DeskShotTest, TheWindowsOwnPixelsTellWhetherTheyHavePaintedAndSettled) {
    testbed::VirtualDisplay screen(320, 240);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    Display* program = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(program, nullptr);
    const Window box = ProgramWindow(program, -40, 20, "box");
    const Window toast = ProgramWindow(program, 150, 150, "toast");
    const std::string name = screen.Name();
    const pid_t self = getpid();
    XMapWindow(program, box);
    XClearWindow(program, box);
    XSync(program, False);
    EXPECT_FALSE(testbed::WindowPixelsOf(name, self, {"box"})) << "all red: not painted yet";

    GC pen = XCreateGC(program, box, 0, nullptr);
    XSetForeground(program, pen, 0xffffff);
    XFillRectangle(program, box, pen, 50, 10, 20, 20);
    XSync(program, False);
    const auto painted = testbed::WindowPixelsOf(name, self, {"box"});
    ASSERT_TRUE(painted);
    ASSERT_EQ(painted->size(), 1u);
    EXPECT_EQ(painted->front().size(), 60u * 50 * 4) << "the 60 columns on the screen, 32 bits each";
    EXPECT_EQ(testbed::WindowPixelsOf(name, self, {"box"}), painted) << "nothing drew meanwhile";
    EXPECT_FALSE(testbed::WindowPixelsOf(name, self, {"box", "toast"})) << "the toast is not mapped";
    EXPECT_FALSE(testbed::WindowPixelsOf(name, self + 1, {"box"})) << "another process's";

    XFillRectangle(program, box, pen, 80, 10, 10, 10);
    XMapWindow(program, toast);
    XFillRectangle(program, toast, pen, 0, 0, 10, 10);
    XSync(program, False);
    const auto both = testbed::WindowPixelsOf(name, self, {"box", "toast"});
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_NE(both->front(), painted->front()) << "the box drew again";
    XFreeGC(program, pen);
    XCloseDisplay(program);
}

}  // namespace
