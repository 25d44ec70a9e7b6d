/*
 * A dark QLineEdit with a flat 24-pixel button on its right end, placed by an inner layout with a
 * stretch and a 20-pixel right margin. The button's clicks are passed on as buttonClicked. The
 * edit's style sheet also paints the button, which it matches by the object name edit.
 */
#include "widgets/ButtonEdit.h"

#include <QHBoxLayout>
#include <QPushButton>

ButtonEdit::ButtonEdit(const QString& icon, QWidget* parent) : QLineEdit(parent) {
    Q_UNUSED(icon);
    setStyleSheet(QStringLiteral(
        "QLineEdit{min-width:264px;max-width:264px;min-height:40px;max-height:40px;background:#1E1E20;"
        "border:none;border-radius:4px;color:#FFFFFF;font-family:SimHei;font-size:16px;}"
        "QPushButton#edit{background-image:url(:/icons/hotkey.png);border:none;}"
        "QPushButton#edit:hover{background-image:url(:/icons/hotkey_focus.png);}"));
    setCursor(Qt::PointingHandCursor);

    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("edit"));
    button_->setFlat(true);
    button_->setFixedSize(24, 24);
    // The button never takes focus, so pressing it leaves the keyboard focus where it was.
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setCursor(Qt::PointingHandCursor);
    connect(button_, &QPushButton::clicked, this, &ButtonEdit::buttonClicked);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 20, 0);
    layout->addStretch();
    layout->addWidget(button_);
    // Typed text never runs under the button.
    setTextMargins(0, 0, button_->width(), 0);
}
