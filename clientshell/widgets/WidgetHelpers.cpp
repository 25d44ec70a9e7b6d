/*
 * Free helpers for Qt widgets: placing a window on its screen or over another window, mapping a
 * DPI setting to a scale, drop shadows and the mask that stands in for them without desktop
 * composition, rounded pixmaps, style sheets from resources and styled backgrounds. The functions
 * share no state, and each one works only on the widgets and pixmaps it is given.
 */
#include "widgets/WidgetHelpers.h"

#include <QAbstractButton>
#include <QBitmap>
#include <QDebug>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleOption>
#include <QWidget>

#include "platform/Composition.h"

void centerOnScreen(QWidget* widget) {
    const QRect screen = widget->screen()->geometry();
    // halfDown keeps the offset right when the widget is wider than the screen: a 2000-pixel
    // widget on a 1920 screen gives -80, so -40; an odd -81 gives -41.
    widget->move(halfDown(screen.width() - widget->width()), halfDown(screen.height() - widget->height()));
}

void centerOnWindow(QWidget* window, const QWidget* other) {
    const QRect over = other->frameGeometry();
    const QRect frame = window->frameGeometry();
    window->move(over.x() + halfDown(over.width() - frame.width()),
                 over.y() + halfDown(over.height() - frame.height()));
}

double dpiScale(int dotsPerInch) {
    switch (dotsPerInch) {
        case 120: return 1.25;
        case 144: return 1.5;
        case 168: return 1.75;
        case 192: return 2.0;
        default: return 1.0;
    }
}

void setDropShadow(QWidget* widget, QObject* effectParent, qreal blurRadius) {
    auto* shadow = new QGraphicsDropShadowEffect(effectParent);
    shadow->setBlurRadius(blurRadius);
    shadow->setColor(QColor(125, 125, 0, 125));
    shadow->setOffset(0, 0);
    widget->setGraphicsEffect(shadow);
}

void fitShadowToDesktop(QWidget* window, const QWidget* body, qreal radius) {
    // With composition on, any mask left from an earlier showing is dropped, so the translucent
    // shadow around the body shows again.
    if (platform::CompositionEnabled()) {
        window->clearMask();
        return;
    }
    QBitmap outline(window->size());
    // Bits left at color0 are cut away by the mask; only the rounded body rectangle, painted with
    // color1, stays visible.
    outline.fill(Qt::color0);
    QPainter painter(&outline);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(body->geometry(), radius, radius);
    // Painting on the bitmap is finished before the bitmap is used as the mask.
    painter.end();
    window->setMask(outline);
}

// Only the size of rect is used, not its position; the picture is stretched to that size, so its
// aspect ratio can change.
QPixmap roundedPixmap(const QPixmap& pixmap, const QRect& rect, qreal radius) {
    if (pixmap.isNull()) return pixmap;
    QPixmap rounded(rect.size());
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(rect.size())), radius, radius);
    painter.setClipPath(clip);
    painter.drawPixmap(0, 0, pixmap.scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return rounded;
}

void loadStyleSheet(QWidget* widget, const QString& name) {
    QFile file(QStringLiteral(":/qss/%1.qss").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Fail to load qss file";
        return;
    }
    // The resource is read whole and decoded as UTF-8.
    widget->setStyleSheet(QString::fromUtf8(file.readAll()));
}

// This opens a QPainter on the widget, so it is meant to be called from that widget's paintEvent.
void drawStyledBackground(QWidget* widget) {
    QStyleOption option;
    option.initFrom(widget);
    QPainter painter(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}

int lineEditToInt(const QLineEdit* edit) { return edit->text().toInt(); }

QString buttonText(const QAbstractButton* button) { return button->text(); }
