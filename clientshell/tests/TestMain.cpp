// The widget tests' entry point: one QApplication for the whole program, offscreen
// unless the caller chose a platform (the X11 tests run under their own display).
#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <unistd.h>

#include "widgets/Fonts.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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
