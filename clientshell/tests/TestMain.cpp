// The widget tests' entry point: one QApplication for the whole program, offscreen
// unless the caller chose a platform (the X11 tests run under their own display).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>

#include "testbed/OffscreenScreens.h"
#include "widgets/Fonts.h"

int main(int argc, char* argv[]) {
    Q_INIT_RESOURCE(clientshell);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The home page's web engine: no sandbox for root (these machines), no GPU on a screen
    // without one. The program itself never turns either off.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    // The offscreen platform has no GL: the web view composes in software.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    testbed::LeaveOffscreenScreensOutOfLeakReports();
    setUpTextAndFonts();
    registerNamedFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
