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

// What the run reads of the desk: whose windows are up, by title, and the screen as a PNG.
TEST(DeskShotTest, WindowsOfAProcessByTitleAndTheScreenAsAPicture) {
    testbed::VirtualDisplay screen(320, 240);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    Display* program = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(program, nullptr);
    const unsigned long red = 0xff0000;
    const Window window = XCreateSimpleWindow(program, DefaultRootWindow(program), 10, 20, 100, 50, 0, 0, red);
    const long pid = getpid();
    XChangeProperty(program, window, XInternAtom(program, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const std::string title = "文件错误";
    XChangeProperty(program, window, XInternAtom(program, "_NET_WM_NAME", False),
                    XInternAtom(program, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSync(program, False);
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

}  // namespace
