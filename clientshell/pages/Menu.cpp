#include "pages/Menu.h"

#include <QCursor>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPropertyAnimation>

#include "widgets/Buttons.h"
#include "widgets/Fonts.h"
#include "widgets/Overlay.h"
#include "widgets/WidgetHelpers.h"

namespace {
constexpr int kAnimationMs = 250;
}  // namespace

Menu::Menu(QWidget* parent) : Widget<QVBoxLayout>(parent) {
    setProperty("class", "WindowMenu");
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMouseTracking(true);
    setAttribute(Qt::WA_StyledBackground);
    loadStyleSheet(this, QStringLiteral("menu"));
    hide();
    if (parent) floatOver(this, parent);
}

void Menu::setTargetGeometry(const QRect& target) {
    target_ = target;
    setGeometry(shownGeometry());
}

QRect Menu::shownGeometry() const {
    const QWidget* parent = parentWidget();
    return QRect(parent ? parent->mapToGlobal(target_.topLeft()) : target_.topLeft(), target_.size());
}

bool Menu::closing() const { return hideGeometry_ && hideGeometry_->state() == QAbstractAnimation::Running; }

void Menu::attachTo(ItemPair* parentItem) {
    parentItem_ = parentItem;
    setProperty("class", "SubMenu");
}

void Menu::setupAnimations() {
    if (showGeometry_) return;
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1);
    setGraphicsEffect(opacity_);
    showGeometry_ = new QPropertyAnimation(this, "geometry", this);
    hideGeometry_ = new QPropertyAnimation(this, "geometry", this);
    showOpacity_ = new QPropertyAnimation(opacity_, "opacity", this);
    hideOpacity_ = new QPropertyAnimation(opacity_, "opacity", this);
    for (QPropertyAnimation* animation : {showGeometry_, hideGeometry_, showOpacity_, hideOpacity_}) {
        animation->setDuration(kAnimationMs);
    }
    showOpacity_->setStartValue(0.0);
    showOpacity_->setEndValue(1.0);
    hideOpacity_->setStartValue(1.0);
    hideOpacity_->setEndValue(0.0);
    connect(hideGeometry_, &QPropertyAnimation::finished, this, [this] { setVisible(false); });
}

void Menu::showAnimated(bool show) {
    if (parentItem_) {
        setVisible(show);
        return;
    }
    setupAnimations();
    if (!show && closing()) return;
    const QRect target = shownGeometry();
    // Folded, the menu is still one row high. A window of no height keeps an empty backing
    // store, and Qt paints a window with an effect without checking for a paint engine: an
    // expose that comes before the slide's first step (a quick click, a busy window) crashes.
    QRect folded = target;
    folded.setHeight(1);
    if (show) {
        hideGeometry_->stop();
        hideOpacity_->stop();
        // It shows where the slide starts, not at its full size for a moment.
        setGeometry(folded);
        setVisible(true);
        raise();
        showGeometry_->setStartValue(folded);
        showGeometry_->setEndValue(target);
        showGeometry_->start();
        showOpacity_->start();
    } else {
        if (hovered_ && hovered_->subMenu()) hovered_->subMenu()->setVisible(false);
        showGeometry_->stop();
        showOpacity_->stop();
        hideGeometry_->setStartValue(target);
        hideGeometry_->setEndValue(folded);
        hideGeometry_->start();
        hideOpacity_->start();
    }
}

bool Menu::holdsCursor(const QPoint& global) const {
    if (!isVisible()) return false;
    if (rect().contains(mapFromGlobal(global))) return true;
    return hovered_ && hovered_->subMenu() && hovered_->subMenu()->holdsCursor(global);
}

void Menu::openSubMenuOf(ItemPair* item) {
    if (hovered_ && hovered_ != item && hovered_->subMenu()) hovered_->subMenu()->setVisible(false);
    hovered_ = item;
    Menu* sub = item->subMenu();
    if (!sub) return;
    // Its right edge touches the entry's left edge, in the coordinates both menus share.
    sub->move(x() + item->x() - sub->width(), y() + item->y());
    sub->setVisible(true);
    sub->raise();
}

bool Menu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) {
        auto* item = qobject_cast<ItemPair*>(watched);
        if (item && item->isEnabled()) openSubMenuOf(item);
    } else if (event->type() == QEvent::Leave && hovered_) {
        Menu* sub = hovered_->subMenu();
        if (!sub || !sub->holdsCursor(QCursor::pos())) {
            if (sub) sub->setVisible(false);
            hovered_ = nullptr;
        }
    }
    return Widget<QVBoxLayout>::eventFilter(watched, event);
}

void Menu::setVisible(bool visible) {
    if (!visible && hovered_ && hovered_->subMenu()) hovered_->subMenu()->setVisible(false);
    Widget<QVBoxLayout>::setVisible(visible);
}

ItemPair::ItemPair(QWidget* parent) : Widget<QHBoxLayout>(parent), key_(new QPushButton(this)), value_(new QPushButton(this)) {
    setAutoFillBackground(true);
    setProperty("class", "item");
    setAttribute(Qt::WA_StyledBackground);
    key_->setFlat(true);
    key_->setFocusPolicy(Qt::NoFocus);
    key_->setFont(namedFont("t12"));
    key_->setProperty("class", "ItemKey");
    // The key gives way to the value: 120 pixels hold "版本信息" beside "v有更新" and its icon
    // only when the value takes what it needs first.
    key_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout_->addWidget(key_, 1);
    // At least the 25 x 13 of a short value; a longer one ("v6.2.3.0") gets its room.
    value_->setMinimumSize(25, 13);
    value_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    value_->setFlat(true);
    value_->setFocusPolicy(Qt::NoFocus);
    value_->setProperty("class", "ItemValue");
    value_->setFont(namedFont("t7"));
    layout_->addWidget(value_, 0, Qt::AlignRight);
    layout_->setContentsMargins(0, 0, 6, 0);
}

void ItemPair::mousePressEvent(QMouseEvent* event) { event->accept(); }

SwitchPair::SwitchPair(QWidget* parent)
    : Widget<QHBoxLayout>(parent), switch_(new SwitchButton(this)), key_(new QPushButton(this)) {
    setAutoFillBackground(true);
    setProperty("class", "switch");
    setAttribute(Qt::WA_StyledBackground);
    layout_->setContentsMargins(32, 0, 5, 0);
    key_->setFlat(true);
    key_->setFocusPolicy(Qt::NoFocus);
    key_->setFont(namedFont("t12"));
    key_->setProperty("class", "SwitchKey");
    layout_->addWidget(key_, 1);
    switch_->setFixedSize(32, 22);
    switch_->setIconSize(QSize(32, 22));
    switch_->setOpen(false);
    switch_->setFlat(true);
    switch_->setProperty("class", "SwitchValue");
    layout_->addWidget(switch_, 0, Qt::AlignRight);
}
