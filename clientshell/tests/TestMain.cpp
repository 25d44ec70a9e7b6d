// The widget tests' entry point: one QApplication for the whole program, offscreen
// unless the caller chose a platform (the X11 tests run under their own display).
#include <QApplication>
#include <gtest/gtest.h>

// Qt's offscreen platform keeps its screen until the process ends, and Qt is built
// without frame pointers, so the leak checker needs the slow unwinder to see whose
// allocation that is (scripts/lsan.supp names it). Only this program pays for it.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
