/*
 * A frameless, application-modal window that shows one registered `Page` at a time below its text
 * bar. In its layout, index 0 is the text bar and index 1 the page shown. Two registered actions
 * route page names to `switchPage` and `slotShowWindow`. Dragging with the left button moves the
 * window within the primary screen's free area, and each resize repaints the background through
 * `paintWindowBackground`.
 */
#include "pages/SubWindow.h"

#include <QDebug>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include "core/ActionBinding.h"
#include "core/PromptActions.h"
#include "widgets/Page.h"
#include "widgets/Stacking.h"
#include "widgets/TitleBar.h"
#include "widgets/WidgetHelpers.h"

SubWindow::SubWindow() : Widget<QVBoxLayout>(nullptr), textBar_(nullptr) {
    setObjectName(QStringLiteral("SubWindow"));
    setWindowTitle(QStringLiteral("晴舟岚机"));
    loadStyleSheet(this, QStringLiteral("subwindow"));
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    ownDialog(this);
    setFixedSize(1280, 720);
    setAutoFillBackground(true);
    setWindowModality(Qt::ApplicationModal);
    centerOnScreen(this);

    textBar_ = new TextBar(this);
    textBar_->setProperty("class", "TextBar");
    textBar_->setFixedWidth(1280);
    textBar_->initUi();
    background_ = QPixmap(QStringLiteral(":/icons/background.jpg"));
    layout_->addWidget(textBar_);

    const auto show = [this](const std::string& name) { slotShowWindow(name); };
    // Both handlers receive the page name as a `std::string`.
    registerCopyingAction<std::string>(actions::kSwitchSubWindowPage, this,
                                       [this](const std::string& name) { switchPage(name); });
    registerCopyingAction<std::string>(actions::kShowSubWindow, this, show);
}

void SubWindow::switchPage(const std::string& name) {
    const auto* pages = PageRegistry::instance();
    const auto found = pages->find(name);
    if (found == pages->end() || !found->second) {
        qDebug("sub-window: no page %s", name.c_str());
        return;
    }
    // Index 1 is the page now shown; it is only hidden, and only its layout item is deleted.
    if (QLayoutItem* shown = layout_->takeAt(1)) {
        if (QWidget* widget = shown->widget()) widget->hide();
        delete shown;
    }
    Page* page = found->second;
    // Adding the page to the layout reparents it into this window.
    layout_->addWidget(page);
    page->showPage();
    textBar_->titleLabel()->setText(page->title);
    if (!page->title.isEmpty()) setWindowTitle(page->title);
    // Keeps the text bar above the page.
    page->stackUnder(textBar_);
}

void SubWindow::slotShowWindow(const std::string& name) {
    switchPage(name);
    show();
}

void SubWindow::mousePressEvent(QMouseEvent* event) {
    // Stores where in the window the press fell, so the window moves with that point under the
    // cursor.
    if (event->button() == Qt::LeftButton) dragOrigin_ = event->pos();
}

void SubWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect's right and bottom are the last pixel inside; the edges are one further.
    const int rightEdge = area.x() + area.width(), bottomEdge = area.y() + area.height();
    int x = event->globalPos().x() - dragOrigin_.x();
    // Example: at width 1280, x = -1260 leaves 20 pixels on screen, which is under 30, so the
    // window snaps to x 0.
    if (x + width() < 30) x = 0;
    // Example: on a screen whose right edge is 1920, x = 1915 gives 1925 > 1920, so x becomes 640
    // and the right side meets the edge.
    if (x + 10 > rightEdge) x = rightEdge - width();
    int y = event->globalPos().y() - dragOrigin_.y();
    // Nearly off the top snaps to y 5; the next line brings it back to the bottom edge the same
    // way.
    if (y + height() < 10) y = 5;
    if (y + 10 > bottomEdge) y = bottomEdge - height();
    move(x, y);
}

void SubWindow::resizeEvent(QResizeEvent* event) {
    paintWindowBackground(this, background_, event->size());
    event->accept();
}

void paintWindowBackground(QWidget* window, const QPixmap& picture, const QSize& size) {
    if (picture.isNull()) return;
    // Example: at width 1000 the picture is scaled to cover 1280 x 680.
    const QSize target = size.width() < 1280 ? QSize(1280, 680) : size;
    QPalette palette = window->palette();
    palette.setBrush(QPalette::Window,
                     QBrush(picture.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)));
    window->setPalette(palette);
}
