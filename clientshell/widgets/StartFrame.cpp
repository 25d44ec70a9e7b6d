/*
 * Builds a frameless, fixed-size start window: a title bar with a logo, minimise and close over a
 * fixed page. While the left button is held, the frame moves itself by hand from any press that
 * reaches it.
 */
#include "widgets/StartFrame.h"

#include <QMouseEvent>

#include "widgets/MsgBox.h"
#include "widgets/TitleBar.h"
#include "widgets/WidgetHelpers.h"

StartFrame::StartFrame(QWidget* parent) : Widget<QVBoxLayout>(parent), titleBar_(new TitleBar(this)), page_(new QWidget(this)) {
    setObjectName(QStringLiteral("StartFrame"));
    setWindowTitle(QStringLiteral("OVClientShell"));
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    loadStyleSheet(this, QStringLiteral("window"));

    titleBar_->setMode(TitleBar::MainWindowBar);
    // The height is fixed before any button is made, because each title button takes its size from
    // the bar's height when it is created.
    titleBar_->setFixedHeight(titleBarHeight);
    titleBar_->createTitleLabel(QStringLiteral("logo"), QSize(140, 40), QStringLiteral(":/icons/LOGO.png"));
    titleBar_->mainLayout()->addStretch();
    titleBar_->createTitleButton(QStringLiteral("minimize"), QStringLiteral(":/icons/minimize_window.png"),
                                 [this] { titleBar_->minimize(); });
    titleBar_->createTitleButton(QStringLiteral("close"), QStringLiteral(":/icons/close_window.png"),
                                 [this] { titleBar_->close(); });

    page_->setObjectName(QStringLiteral("page"));
    page_->setFixedSize(kPageWidth, kPageHeight);
    layout_->addWidget(titleBar_);
    layout_->addWidget(page_);
    // With a 40-pixel bar the frame is 1280 x 680.
    setFixedSize(kPageWidth, titleBarHeight + kPageHeight);

    registerMessageBoxActions(this);
}

void StartFrame::mousePressEvent(QMouseEvent* event) {
    // Stores the offset from the frame's corner to the grab point. Pressing at global (150, 120)
    // on a frame at (100, 100) stores (50, 20), so the cursor at (300, 200) later puts the frame
    // at (250, 180).
    if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPos() - pos();
    QWidget::mousePressEvent(event);
}

void StartFrame::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) move(event->globalPos() - dragOffset_);
    QWidget::mouseMoveEvent(event);
}

void StartFrame::paintEvent(QPaintEvent*) { drawStyledBackground(this); }
