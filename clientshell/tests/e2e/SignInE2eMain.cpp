// The sign-in pages' end-to-end tests run on a virtual X display of their own, as the user's
// screen: the web engine draws there as it does for a user, and the screens can be shot.
#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/LeakCheck.h"
#include "testbed/Desk.h"
#include "widgets/Fonts.h"

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) needs no screen.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    testbed::VirtualDisplay display(1280, 900);
    if (!display.Ready()) {
        std::fprintf(stderr, "no virtual X display (Xvfb) could be started\n");
        return 1;
    }
    testbed::DisplayVariable variable(display.Name());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // As root (these machines) the web engine needs its sandbox off, and the display has no
    // GPU. The program itself never turns either off.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    // Qt Quick draws the web view with OpenGL, as on a PC with a graphics driver (here Mesa's
    // software rasteriser), unless the run asks for Qt's software back end.
    if (qgetenv("OV_TEST_QUICK_BACKEND") == "software") {
        qputenv("QT_QUICK_BACKEND", "software");
    } else {
        qunsetenv("QT_QUICK_BACKEND");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    Q_INIT_RESOURCE(clientshell);
    QApplication application(argc, argv);
    setUpTextAndFonts();
    registerNamedFonts();
    const int result = RUN_ALL_TESTS();
    checkLeaksWhileLoaded();
    return result;
}
