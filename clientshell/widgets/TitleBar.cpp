/*
 * Builds the frameless windows' title bars from buttons and labels appended left to right to a
 * horizontal layout, each tagged with "class" and "name" properties for the style sheet. Every
 * close button goes through close(), which runs the close callback that the constructor presets
 * and setCallback replaces. Button sizes follow the bar's height at the moment they are made, so a
 * caller fixes the height first, as addCloseButton and TextBar::initUi do.
 */
#include "widgets/TitleBar.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

#include "widgets/WidgetHelpers.h"

int titleBarHeight = 40;

namespace {

constexpr int kBarWithCloseHeight = 50;
constexpr char kCloseIcon[] = ":/icons/close_window.png";

}  // namespace

TitleBar::TitleBar(QWidget* parent) : Widget<QHBoxLayout>(parent) {
    setProperty("class", "TitleBar");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setGeometry(0, 0, 1280, titleBarHeight);
    if (parent) {
        // Through the QPointer, a window destroyed before the click makes the close do nothing
        // rather than touch a deleted widget. The window is taken once, here, so reparenting the
        // bar later does not change which window closes.
        QPointer<QWidget> window(parent->window());
        closeCallback_ = [window] {
            if (window) window->close();
        };
    }
}

void TitleBar::addCloseButton() {
    // Fixed before the button is made, so the close button comes out 60 x 50 with a 50 x 50 icon.
    setFixedHeight(kBarWithCloseHeight);
    layout_->addStretch();
    closeButton_ = createTitleButton(QStringLiteral("close"), kCloseIcon, [this] { close(); });
    mode_ = DialogBar;
}

QPushButton* TitleBar::createTitleButton(const QString& name, const QString& iconPath,
                                         std::function<void()> onClick) {
    // The bar's height right now: on a 40-pixel bar the button is 50 x 40 with a 40 x 40 icon.
    const int barHeight = height();
    auto* button = new QPushButton(this);
    button->setFixedSize(barHeight + 10, barHeight);
    button->setIconSize(QSize(barHeight, barHeight));
    button->setFlat(true);
    button->setIcon(QIcon(iconPath));
    button->setProperty("class", "TitleBT");
    button->setProperty("name", name);
    // The function is moved into the connection. An empty one, as createSizedButton passes, leaves
    // the click to whatever the owner connects.
    connect(button, &QPushButton::clicked, this, [onClick = std::move(onClick)] {
        if (onClick) onClick();
    });
    layout_->addWidget(button);
    return button;
}

QLabel* TitleBar::createTitleLabel(const QString& name, const QSize& size, const QString& imagePath) {
    auto* label = new QLabel(this);
    label->setFixedSize(size);
    label->setPixmap(QPixmap(imagePath));
    label->setScaledContents(true);
    label->setProperty("class", "TitleLB");
    label->setProperty("name", name);
    layout_->addWidget(label);
    return label;
}

QPushButton* TitleBar::createSizedButton(const QString& name, const QString& iconPath) {
    return createTitleButton(name, iconPath, nullptr);
}

QPushButton* TitleBar::createWindowButton(WindowButton kind) {
    switch (kind) {
        case CloseButton:
            return closeButton_ = createTitleButton(QStringLiteral("close"), QString(), [this] { close(); });
        case MaximizeButton:
            maximizeIcons_[0] = QIcon(QStringLiteral(":/icons/maximize.png"));
            maximizeButton_ = createTitleButton(QStringLiteral("maximize"), QStringLiteral(":/icons/maximize.png"),
                                                [this] { maximize(); });
            return maximizeButton_;
        case MinimizeButton:
            return minimizeButton_ = createTitleButton(QStringLiteral("minimize"), QString(), [this] { minimize(); });
    }
    return nullptr;
}

void TitleBar::setCallback(std::function<void()> closeCallback) { closeCallback_ = std::move(closeCallback); }

void TitleBar::close() {
    if (closeCallback_) closeCallback_();
}

void TitleBar::minimize() { window()->showMinimized(); }

void TitleBar::maximize() {
    QWidget* top = window();
    // Acts on the top-level window, so the toggle works from whichever bar sits in it.
    if (top->isMaximized()) {
        if (maximizeButton_) maximizeButton_->setIcon(maximizeIcons_[0]);
        top->showNormal();
    } else {
        top->showMaximized();
    }
}

void TitleBar::paintEvent(QPaintEvent*) { drawStyledBackground(this); }

TextBar::TextBar(QWidget* parent) : TitleBar(parent) { setProperty("class", "TextBar"); }

void TextBar::initUi() {
    setFixedHeight(height_);
    // Leaves room at the right of the 1280 pixels for the close button that addCloseButton appends
    // after a stretch; the height fixed just above sizes that button from 50.
    titleLabel_ = createTitleLabel(QStringLiteral("title"), QSize(width_ - 50, 40), QString());
    titleLabel_->setStyleSheet(QStringLiteral("        font-family:Microsoft YaHei;color:white;font-size:18px;"));
    titleLabel_->setAlignment(Qt::AlignCenter);
    addCloseButton();
}
