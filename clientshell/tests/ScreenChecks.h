// What the tests on a real X display see: the screen as the X server shows it, and whether a
// widget is seen there or something else is drawn over it.
#pragma once

#include <QAbstractAnimation>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

#include "EventLoop.h"

namespace testing_support {

// What the X server shows now.
inline QImage screenNow() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// The share of the widget's own pixels that the screen shows where the widget lies: 1 when it
// is seen whole, near 0 when something else is drawn over it. A partly transparent pixel shows
// over black, as on a screen without compositing; the faint ones (a shadow) are left out.
inline double shownShare(QWidget* widget) {
    const QImage own = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage screen = screenNow();
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    int counted = 0, same = 0;
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            const QRgb mine = own.pixel(x, y);
            if (qAlpha(mine) < 128) continue;
            ++counted;
            const QPoint at = origin + QPoint(x, y);
            if (!screen.rect().contains(at)) continue;
            const QRgb shown = screen.pixel(at);
            const int difference = std::abs(qRed(mine) - qRed(shown)) +
                                   std::abs(qGreen(mine) - qGreen(shown)) +
                                   std::abs(qBlue(mine) - qBlue(shown));
            if (difference <= 24) ++same;
        }
    }
    return counted == 0 ? 0 : static_cast<double>(same) / counted;
}

// Whether the widget's own slides and fades are over.
inline bool settled(QWidget* widget) {
    for (const QAbstractAnimation* animation : widget->findChildren<QAbstractAnimation*>()) {
        if (animation->state() == QAbstractAnimation::Running) return false;
    }
    return true;
}

// Serves the GUI thread's events until the widget has settled and the screen shows it whole
// (more than nine in ten of its pixels): false when that never comes.
inline bool shownWhole(QWidget* widget) {
    return serveEventsUntil([widget] { return settled(widget) && shownShare(widget) > 0.9; });
}

}  // namespace testing_support
