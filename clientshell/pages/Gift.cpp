/*
 * Builds a checkable tool button with its text under its icon and a green border while checked. A
 * check mark is placed first in its inner layout, at the top right, and is shown exactly while the
 * button is checked.
 */
#include "pages/Gift.h"

#include <QPixmap>
#include <QVariant>
#include <QVBoxLayout>

#include "widgets/Fonts.h"

Gift::Gift(QWidget* parent) : CheckableButton(parent), checkMark_(new QLabel(this)) {
    setCheckable(true);
    setProperty("class", "GiftItem");
    setFont(namedFont("t16"));
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setStyleSheet(QStringLiteral("QToolButton{border-radius: 2px; border: 1px solid  #d0d0d0;"
                                 "                background-color: #fafafa;}"
                                 "                QToolButton:hover{background-color: #fafafa;}"
                                 "                QToolButton:checked{border: 2px solid #00c312;}"));
    const QPixmap mark(QStringLiteral(":/icons/recharge/checked.png"));
    checkMark_->setPixmap(mark);
    checkMark_->setFixedSize(mark.size());
    checkMark_->hide();
    innerLayout()->insertWidget(0, checkMark_, 0, Qt::AlignRight | Qt::AlignTop);
    // The toggled signal carries the checked state, so the mark follows it; it starts hidden
    // because a new button is unchecked.
    connect(this, &QToolButton::toggled, checkMark_, &QLabel::setVisible);
}
