/*
 * Shows the icon through a flat, transparent image button, cut to the circle inscribed in a square
 * as wide as the widget.
 */
#include "pages/Avatar.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

Avatar::Avatar(QWidget* parent) : ImgWrapper<QHBoxLayout>(parent, true) {
    imageButton()->setFlat(true);
    imageButton()->setStyleSheet(QStringLiteral("background-color:rgba(0, 0, 0, 0);"));
}

void Avatar::setImageIcon(const QIcon& icon) {
    const int side = width();
    const QPixmap picture = icon.pixmap(size());
    QPixmap round(side, side);
    round.fill(Qt::transparent);
    // With no picture or a zero width, the transparent square is still set, so the button shows
    // nothing rather than its previous icon.
    if (!picture.isNull() && side > 0) {
        QPainter painter(&round);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, side, side));
        painter.setClipPath(circle);
        painter.drawPixmap(QRect(0, 0, side, side), picture);
    }
    imageButton()->setFixedSize(side, side);
    imageButton()->setIconSize(QSize(side, side));
    imageButton()->setIcon(QIcon(round));
}
