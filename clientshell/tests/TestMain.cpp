// The widget tests' entry point: one QApplication for the whole program, offscreen
// unless the caller chose a platform (the X11 tests run under their own display), and the
// run's temporary files in one folder removed at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <optional>

#include "testbed/OffscreenScreens.h"
#include "testbed/RunFolder.h"
#include "widgets/Fonts.h"

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) makes nothing.
    std::optional<testbed::RunFolder> folder;
    if (!::testing::GTEST_FLAG(list_tests)) folder.emplace();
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
    return RUN_ALL_TESTS();
}
