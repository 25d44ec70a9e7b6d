/*
 * Button paints one of three scaled pictures chosen by its state, which enter, leave, press and
 * release switch between. A click leaves it pressed and disabled, and while it is disabled, enter
 * and leave no longer change it. SwitchBtn swaps between two icons on enter and leave, and
 * ImgButton also swaps its whole style sheet, turning its text red. SwitchButton flips its open
 * flag and icon on each left press, and LABLECLICK emits sigLableClick on each left press.
 */
#include "widgets/Buttons.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "widgets/WidgetHelpers.h"

namespace {

// The order matches the State values, so pixmaps_[state_] picks the right picture.
constexpr const char* kStateSuffixes[] = {"_normal.png", "_hover.png", "_press.png"};
const QString kImgButtonStyle = QStringLiteral("border:0px;color:rgba(51, 51, 51, 1);font-family: Microsoft YaHei;font-size:12px;");
const QString kImgButtonHoverStyle = QStringLiteral("border:0px;color:red;font-family: Microsoft YaHei;font-size:12px;");

}  // namespace

Button::Button(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setProperty("class", "Button");
    connect(this, &QPushButton::clicked, this, [this] {
        setState(Pressed);
        setEnabled(false);
    });
}

void Button::setImages(const QSize& size, const QString& prefix) {
    // Only the prefix is compared, so a new size with the same prefix is ignored.
    if (prefix == prefix_) return;
    prefix_ = prefix;
    imageSize_ = size;
    for (int i = 0; i < 3; ++i) {
        // A missing file gives a null pixmap, which paints nothing for that state.
        pixmaps_[i] = QPixmap(prefix + QLatin1String(kStateSuffixes[i]))
                          .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // The mask follows the normal picture's outline, so the button is drawn and receives clicks
    // only inside it.
    if (!pixmaps_[Normal].isNull()) setMask(pixmaps_[Normal].createHeuristicMask());
    update();
}

void Button::setState(State state) {
    state_ = state;
    update();
}

void Button::enterEvent(QEvent* event) {
    if (isEnabled()) setState(Hover);
    QPushButton::enterEvent(event);
}

void Button::leaveEvent(QEvent* event) {
    if (isEnabled()) setState(Normal);
    QPushButton::leaveEvent(event);
}

void Button::mousePressEvent(QMouseEvent* event) {
    setState(Pressed);
    QPushButton::mousePressEvent(event);
}

void Button::mouseReleaseEvent(QMouseEvent* event) {
    // Normal is set before the base class handles the release. A click the base class then emits
    // sets Pressed, and that state stays.
    setState(Normal);
    // A release over the button clicks it, which leaves it pressed and disabled.
    QPushButton::mouseReleaseEvent(event);
}

void Button::paintEvent(QPaintEvent*) {
    drawStyledBackground(this);
    QPainter painter(this);
    painter.drawPixmap(rect(), pixmaps_[state_]);
}

SwitchBtn::SwitchBtn(QWidget* parent) : QPushButton(parent) {}

void SwitchBtn::setIcons(const QIcon& normal, const QIcon& hover) {
    normalIcon_ = normal;
    hoverIcon_ = hover;
    setIcon(normal);
}

void SwitchBtn::enterEvent(QEvent* event) {
    setIcon(hoverIcon_);
    QPushButton::enterEvent(event);
}

void SwitchBtn::leaveEvent(QEvent* event) {
    setIcon(normalIcon_);
    QPushButton::leaveEvent(event);
}

ImgButton::ImgButton(QWidget* parent) : SwitchBtn(parent) { setStyleSheet(kImgButtonStyle); }

void ImgButton::setIconPaths(const QString& normal, const QString& hover) { setIcons(QIcon(normal), QIcon(hover)); }

void ImgButton::enterEvent(QEvent* event) {
    // The whole sheet is replaced, so any rules the owner appended are gone after the first hover.
    setStyleSheet(kImgButtonHoverStyle);
    SwitchBtn::enterEvent(event);
}

void ImgButton::leaveEvent(QEvent* event) {
    setStyleSheet(kImgButtonStyle);
    SwitchBtn::leaveEvent(event);
}

SwitchButton::SwitchButton(QWidget* parent) : QPushButton(parent) {}

void SwitchButton::setOpen(bool open) {
    open_ = open;
    setIcon(QIcon(open ? QStringLiteral(":/icons/menu_open.png") : QStringLiteral(":/icons/menu_close.png")));
}

void SwitchButton::mousePressEvent(QMouseEvent* event) {
    // The switch flips on the press rather than the release, before the base class handles the
    // press.
    if (event->button() == Qt::LeftButton) setOpen(!open_);
    QPushButton::mousePressEvent(event);
}

CheckableButton::CheckableButton(QWidget* parent) : QToolButton(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setAlignment(Qt::AlignRight | Qt::AlignTop);
}

void LABLECLICK::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit sigLableClick();
    QLabel::mousePressEvent(event);
}
