/*
 * A slider drawn as a button with a centred label. A press while idle emits SigOnClicked, which
 * starts the timer; each tick adds the step size, and at the maximum SigOnMaxValue stops the
 * timer. setStatus swaps the label's text, font and colours and the status property the style
 * sheet reads.
 */
#include "widgets/SliderButton.h"

#include <QMouseEvent>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>

#include "widgets/Fonts.h"

SliderButton::SliderButton(QWidget* parent)
    : QSlider(Qt::Horizontal, parent),
      idleText_(QStringLiteral("开始测速")),
      busyText_(QStringLiteral("测速中...")),
      label_(new QLabel(this)) {
    setProperty("class", "SliderButton");
    connect(&timer_, &QTimer::timeout, this, &SliderButton::step);
    connect(this, &SliderButton::SigOnClicked, this, &SliderButton::start);
    connect(this, &SliderButton::SigOnMaxValue, this, &SliderButton::stop);
    label_->setContentsMargins(0, 0, 0, 0);
    label_->setAutoFillBackground(true);
    label_->setAlignment(Qt::AlignCenter);
    // The label lies over the groove; presses belong to the control.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Sets the status property, so status() reads 0 from the start.
    setStatus(0);
}

void SliderButton::setStatus(int status) {
    // Any status other than 0 gets the busy look.
    if (status == 0) {
        label_->setText(idleText_);
        label_->setFont(namedFont("t26_bold"));
        label_->setStyleSheet(QStringLiteral("background-color:rgba(0, 0, 0, 0);color: #6e0f57;"));
    } else {
        label_->setText(busyText_);
        label_->setFont(namedFont("t22"));
        label_->setStyleSheet(QStringLiteral("background-color:rgba(0, 0, 0, 0); color: rgb(255, 255, 255);"));
    }
    setProperty("status", status);
    // Property selectors are only read when the style sheet is applied again.
    setStyleSheet(styleSheet());
    style()->unpolish(this);
    style()->polish(this);
}

void SliderButton::start() {
    setStatus(1);
    timer_.start(stepInterval_);
}

void SliderButton::stop() { timer_.stop(); }

void SliderButton::reset() {
    timer_.stop();
    // Back at the minimum and idle, so the next press starts a new run.
    setValue(minimum());
    setStatus(0);
}

void SliderButton::step() {
    // The end is signalled on the tick after the value reaches it. Example with QSlider's default
    // range of 0 to 99, step 5 and 500 ms: twenty ticks reach 99, with 95 plus 5 clamped to 99.
    // The twenty-first tick stops the timer, after 10.5 seconds.
    if (value() >= maximum()) {
        emit SigOnMaxValue();
        return;
    }
    setValue(std::min(value() + stepSize_, maximum()));
}

void SliderButton::mousePressEvent(QMouseEvent* event) {
    // The handle is never dragged: a press only starts an idle control.
    if (event->button() == Qt::LeftButton && status() == 0) emit SigOnClicked();
    event->accept();
}

void SliderButton::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void SliderButton::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void SliderButton::wheelEvent(QWheelEvent* event) { event->accept(); }

void SliderButton::resizeEvent(QResizeEvent* event) {
    QSlider::resizeEvent(event);
    label_->setGeometry(rect());
}
