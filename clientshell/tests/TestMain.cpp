// The widget tests' entry point: one QApplication for the whole program, offscreen
// unless the caller chose a platform (the X11 tests run under their own display).
#include <gtest/gtest.h>

#include <QApplication>

#include "testbed/OffscreenScreens.h"
#include "widgets/Fonts.h"

int main(int argc, char* argv[]) {
    Q_INIT_RESOURCE(clientshell);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    testbed::LeaveOffscreenScreensOutOfLeakReports();
    setUpTextAndFonts();
    registerNamedFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
