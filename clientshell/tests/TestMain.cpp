// The widget tests' entry point: one QApplication for the whole program, offscreen
// unless the caller chose a platform (the X11 tests run under their own display).
#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include "widgets/Fonts.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char* argv[]) {
    Q_INIT_RESOURCE(clientshell);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    // Qt 5.15's offscreen platform never frees its screens: not a leak of ours.
    for (QScreen* screen : QGuiApplication::screens()) {
        __lsan_ignore_object(screen);
        __lsan_ignore_object(static_cast<const void*>(screen->handle()));
    }
#endif
    setUpTextAndFonts();
    registerNamedFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
