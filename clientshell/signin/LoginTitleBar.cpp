/*
 * A draggable title row for the WeChat and QQ page dialogs: a left press stores the cursor's
 * offset from the window's corner, and each move while the left button is held moves the window to
 * keep that offset. The close button from buildLoginTitleBar only runs the callback given by
 * setCallback.
 */
#include "signin/LoginTitleBar.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QVariant>

#include "widgets/WidgetHelpers.h"

LoginTitleBar::LoginTitleBar(QWidget* parent) : Widget<QHBoxLayout>(parent) {
    setWindowFlag(Qt::FramelessWindowHint);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::SizeAllCursor);
}

QPushButton* LoginTitleBar::createTitleButton(const QString& name, const QString& iconPath,
                                              std::function<void()> action, int kind) {
    const int side = height();
    auto* button = new QPushButton(this);
    button->setFixedSize(side, side);
    button->setIconSize(QSize(side, side));
    button->setFlat(true);
    button->setIcon(QIcon(iconPath));
    // Any kind other than WeChat gets the QQ style.
    button->setProperty("class", kind == WeChat ? "WxTitleBT" : "QQTitleBT");
    button->setProperty("name", name);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
        // An empty action makes the click do nothing.
        if (action) action();
    });
    layout_->addWidget(button, 0, Qt::AlignRight | Qt::AlignTop);
    return button;
}

void LoginTitleBar::slotClose() {
    if (closeCallback_) closeCallback_();
}

void LoginTitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Example: window at (100,50) and press at (130,60) give offset (30,10); a later move to
        // (200,90) puts the window at (170,80).
        const QPoint offset = event->globalPos() - window()->pos();
        dragX_ = offset.x();
        dragY_ = offset.y();
    }
    // Ignored even after storing the offset, so the parent widget also receives the press.
    event->ignore();
}

void LoginTitleBar::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    window()->move(event->globalPos() - QPoint(dragX_, dragY_));
    event->accept();
}

void LoginTitleBar::paintEvent(QPaintEvent*) { drawStyledBackground(this); }

void buildLoginTitleBar(LoginTitleBar* bar, int kind) {
    bar->closeButton_ =
        bar->createTitleButton(QStringLiteral("close"), QStringLiteral(":/icons/close_window.png"),
                               [bar] { bar->slotClose(); }, kind);
}
