// One QApplication for the whole program, offscreen: the plug-in's window needs one.
#include <gtest/gtest.h>

#include <QApplication>

#include "testbed/OffscreenScreens.h"

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    testbed::LeaveOffscreenScreensOutOfLeakReports();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
