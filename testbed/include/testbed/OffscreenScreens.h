// For the test programs of Qt widgets: Qt 5.15's offscreen platform never frees its screens,
// which the leak checker of sanitizer runs would blame on the tests. Header-only; the test bed
// itself does not use Qt.
#pragma once

#include <QGuiApplication>
#include <QScreen>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace testbed {

// Call once the application object exists.
inline void LeaveOffscreenScreensOutOfLeakReports() {
#if defined(__SANITIZE_ADDRESS__)
    for (QScreen* screen : QGuiApplication::screens()) {
        __lsan_ignore_object(screen);
        __lsan_ignore_object(static_cast<const void*>(screen->handle()));
    }
#endif
}

}  // namespace testbed
