/*
 * Lays out a fixed title bar of the given width and height: a spacer that centres the title, the
 * title, a stretch, and a square close button at the right end. The close button's click and
 * close() both run the function given to the constructor.
 */
#include "widgets/TitleBarUI.h"

#include <QFont>
#include <QLabel>
#include <algorithm>

#include "widgets/Buttons.h"
#include "widgets/WidgetHelpers.h"

namespace {

constexpr int kTitleWidth = 75;

}  // namespace

TitleBarUI::TitleBarUI(QWidget* parent, int width, int height, const QString& title, std::function<void()> onClose)
    : Widget<QHBoxLayout>(parent), onClose_(std::move(onClose)) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setGeometry(0, 0, width, height);
    setMinimumSize(width, height);
    setStyleSheet(QStringLiteral(
        "background-color:#232323;border:1px solid #646464;border-bottom-width:0px;border-bottom-color:#232323;"
        "border-top-left-radius:3px;border-top-right-radius:3px;"));

    title_ = new QLabel(title, this);
    title_->setFont(QFont(QStringLiteral("Microsoft YaHei")));
    title_->setStyleSheet(QStringLiteral(
        "color:white;font-size:18px;border-left-width:0px;border-left-color:#232323;border-right-width:0px;"
        "border-right-color:#232323;border-radius:0px;"));
    // Four characters fit 75 pixels in the design's font, not in every CJK font.
    title_->ensurePolished();
    // Polishing first applies the label's style sheet, so the size hint uses the 18-pixel font.
    // The width never drops below 75, and a wider title gets its full width.
    const int titleWidth = std::max(kTitleWidth, title_->sizeHint().width());
    title_->setFixedWidth(titleWidth);
    // Presses on the title pass through to the bar beneath it.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Half the width the title leaves: on a 500-pixel bar with a 75-pixel title this is 212, so
    // the title spans 212 to 287 and its middle sits at the bar's middle.
    layout_->addSpacing((width - titleWidth) / 2);
    layout_->addWidget(title_);
    layout_->addStretch();

    // Normal and hover icons swap with the mouse; the stretch before it pushes the button to the
    // right end.
    close_ = new SwitchBtn(this);
    close_->setObjectName(QStringLiteral("closebut"));
    close_->setFlat(true);
    close_->setFixedSize(height, height);
    close_->setIconSize(QSize(height, height));
    close_->setIcons(QIcon(QStringLiteral(":/icons/TitleBar/closewindow.png")),
                     QIcon(QStringLiteral(":/icons/TitleBar/closewindow_hover.png")));
    // Until the mouse first passes over it, the button shows the windows' common close icon.
    close_->setIcon(QIcon(QStringLiteral(":/icons/close_window.png")));
    close_->setStyleSheet(QStringLiteral(
        "#closebut{border-left-width:0px;border-left-color:#232323;background-color:#232323;}"
        "#closebut:hover{background-color: #454545;}"));
    layout_->addWidget(close_);
    connect(close_, &QPushButton::clicked, this, &TitleBarUI::close);
}

void TitleBarUI::minimize() { window()->showMinimized(); }

void TitleBarUI::close() {
    // Without a function the button and this slot do nothing.
    if (onClose_) onClose_();
}

void TitleBarUI::paintEvent(QPaintEvent*) { drawStyledBackground(this); }
