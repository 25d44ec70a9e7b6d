// Free helpers of the widget kit: placing, scaling, shadows, rounded pictures and style
// sheets.
#pragma once

#include <QCoreApplication>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <utility>

class QAbstractButton;
class QLineEdit;
class QObject;
class QWidget;

// Moves the widget to the middle of the screen that holds it, from the desktop's origin.
void centerOnScreen(QWidget* widget);
// Moves the window so that its middle lies on the middle of the other window.
void centerOnWindow(QWidget* window, const QWidget* other);

// The display scale factor of a DPI setting: 120 -> 1.25, 144 -> 1.5, 168 -> 1.75,
// 192 -> 2.0, anything else 1.0.
double dpiScale(int dotsPerInch);

void setDropShadow(QWidget* widget, QObject* effectParent, qreal blurRadius);
// For a translucent window that holds a shadowed body with room for its shadow around it: where
// the desktop composes windows the shadow shows; elsewhere it would be a black frame, so the
// window is cut to the body's outline (corners rounded by `radius`). Run as the window shows: a
// compositing manager may have come or gone since.
void fitShadowToDesktop(QWidget* window, const QWidget* body, qreal radius);

// The pixmap stretched to the rectangle's size and clipped to rounded corners; a null
// pixmap comes back as it is.
QPixmap roundedPixmap(const QPixmap& pixmap, const QRect& rect, qreal radius);

// Sets the resource ":/qss/<name>.qss" as the widget's style sheet; a missing one is only
// logged.
void loadStyleSheet(QWidget* widget, const QString& name);

// What a paintEvent of a plain QWidget subclass does so that its style sheet's background,
// border and radius show.
void drawStyledBackground(QWidget* widget);

// The edit's text as a decimal int, 0 when it is not a number.
int lineEditToInt(const QLineEdit* edit);
QString buttonText(const QAbstractButton* button);

// Half of a distance, rounded down also when it is negative (a widget larger than its
// screen).
inline int halfDown(int distance) { return distance >= 0 ? distance / 2 : -((1 - distance) / 2); }

// Runs `work` with the object on the GUI thread later, unless the object is gone by then.
// Workers hand their results to a screen this way: the pointer is only read on the GUI thread.
template <class Object, class Work>
void onGuiThread(QPointer<Object> object, Work work) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [object, work = std::move(work)] {
            if (object) work(object.data());
        },
        Qt::QueuedConnection);
}
