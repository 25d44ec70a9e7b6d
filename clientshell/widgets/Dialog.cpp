/*
 * Builds a frameless sub-window dialog whose zero-margin vertical layout begins with the title
 * bar; content added later through mainLayout goes below it.
 */
#include "widgets/Dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "widgets/Fonts.h"
#include "widgets/TitleBar.h"

Dialog::Dialog(QWidget* parent)
    : QDialog(parent), titleBar_(new TitleBar(this)), titleLabel_(new QLabel), mainLayout_(new QVBoxLayout(this)) {
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    mainLayout_->setSpacing(0);
    mainLayout_->setContentsMargins(0, 0, 0, 0);
    mainLayout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    titleBar_->setAutoFillBackground(true);
    titleBar_->addCloseButton();
    titleLabel_->setAutoFillBackground(true);
    titleLabel_->setFont(namedFont("t18"));
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The label was made without a parent and joins the title bar here, at index 0, ahead of the
    // close button.
    titleBar_->mainLayout()->insertWidget(0, titleLabel_);
    mainLayout_->addWidget(titleBar_);
}
