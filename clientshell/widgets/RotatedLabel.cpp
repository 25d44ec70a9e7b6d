/*
 * Each rotate call moves the angle on by 60 degrees and repaints at once. Only that paint draws
 * the turned picture; any other paint draws the plain label.
 */
#include "widgets/RotatedLabel.h"

#include <QPainter>

RotatedLabel::RotatedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void RotatedLabel::setPicture(const QString& path) {
    picture_ = std::make_unique<QPixmap>(path);
    radius_ = picture_->width() / 2;
}

void RotatedLabel::rotate() {
    rotating_ = true;
    angle_ = (angle_ + 60) % 360;
    repaint();
}

void RotatedLabel::paintEvent(QPaintEvent* event) {
    if (!rotating_ || !picture_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(radius_, radius_);
    // Turns by 360 minus the angle: at angle 60 that is 300 degrees clockwise, which is the same
    // as 60 degrees counter-clockwise.
    painter.rotate(360 - angle_);
    painter.translate(-radius_, -radius_);
    painter.drawPixmap(0, 0, 2 * radius_, 2 * radius_, *picture_);
    rotating_ = false;
}
