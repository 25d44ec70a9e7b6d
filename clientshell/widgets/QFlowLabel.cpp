#include "widgets/QFlowLabel.h"

#include <QPainter>
#include <QTimer>

namespace {
constexpr int kStepPixels = 5;
constexpr int kStepMs = 200;
}  // namespace

QFlowLabel::QFlowLabel(QWidget* parent)
    : QLabel(parent), timer_(new QTimer(this)), font_(QStringLiteral("Microsoft YaHei"), 17, 75), pen_(QColor(51, 51, 51)) {
    // The scroll's wrap and the drawing measure the same font, so the text never jumps back
    // before its end has passed.
    setFont(font_);
    connect(timer_, &QTimer::timeout, this, &QFlowLabel::slotTiktock);
    timer_->start(kStepMs);
}

int QFlowLabel::textWidth() const { return QFontMetrics(font_).horizontalAdvance(text()); }

void QFlowLabel::slotTiktock() {
    offset_ += kStepPixels;
    update();
    if (offset_ >= textWidth() + gap_) offset_ = 0;
}

void QFlowLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(pen_);
    painter.setFont(font_);
    const int width = textWidth();
    const int baseline = QFontMetrics(font_).height() - 5;
    if (width < this->width()) {
        painter.drawText(0, baseline, text());
        return;
    }
    painter.drawText(-offset_, baseline, text());
    painter.drawText(gap_ + width - offset_, baseline, text());
}
