// What the tests on a real X display see: the screen as the X server shows it, and whether a
// widget is seen there or something else is drawn over it.
#pragma once

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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

// Counts the mouse releases the application is handed: a test that clicks through the X server
// waits for its click to arrive, which a window manager on the way delays.
class ReleaseWatch : public QObject {
  public:
    ReleaseWatch() { QCoreApplication::instance()->installEventFilter(this); }
    int count() const { return count_; }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) ++count_;
        return false;
    }

  private:
    int count_ = 0;
};

// The back end a desk run asked Qt Quick for ("opengl" or "software").
inline std::string requestedBackEnd() {
    return qEnvironmentVariable("OV_TEST_QUICK_BACKEND", QStringLiteral("software")).toStdString();
}

// The screen at a moment of a desk test, as "<name>-<back end>.png" in OV_WIDGET_SHOTS when set.
inline void shootScreen(const char* name) {
    const QString folder = qEnvironmentVariable("OV_WIDGET_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    const QString file =
        QStringLiteral("%1-%2.png").arg(QString::fromLatin1(name), QString::fromStdString(requestedBackEnd()));
    EXPECT_TRUE(screenNow().save(QDir(folder).filePath(file)));
}

}  // namespace testing_support
