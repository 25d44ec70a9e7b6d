/*
 * A slider check that passes only when a mouse drag is released at the maximum; it shows a hint
 * that clears on any movement and a success text once passed.
 */
#include "signin/Slider.h"

#include <QHBoxLayout>
#include <QLabel>

#include "widgets/Fonts.h"

Slider::Slider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent),
      hintText_(QStringLiteral("拖动滑块验证")),
      hintStyle_(QStringLiteral("color:rgb(120, 120, 120);")),
      successText_(QStringLiteral("验证成功")),
      successStyle_(QStringLiteral("color:rgb(255, 255, 255);")) {
    initUi();
    // Any movement clears the hint, so the text never sits over a handle being dragged.
    connect(this, &QSlider::valueChanged, this, &Slider::onValueChanged);
}

void Slider::initUi() {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    hintLabel_ = new QLabel(hintText_, this);
    hintLabel_->setFont(namedFont("t13"));
    hintLabel_->setStyleSheet(hintStyle_);
    hintLabel_->setAlignment(Qt::AlignCenter);
    // The drag goes to the handle under the label.
    hintLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout_->addWidget(hintLabel_);
    // Only a drag passes the check: the arrow keys must not walk the handle to the end.
    setSingleStep(0);
    setPageStep(0);
}

void Slider::onValueChanged(int) { hintLabel_->clear(); }

void Slider::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    if (value() == maximum()) {
        hintLabel_->setText(successText_);
        hintLabel_->setStyleSheet(successStyle_);
        emit SigPassCheck();
        return;
    }
    // A release short of the end snaps the handle back to 0 and restores the hint, so each try
    // starts over.
    setValue(0);
    hintLabel_->setText(hintText_);
    hintLabel_->setStyleSheet(hintStyle_);
}
