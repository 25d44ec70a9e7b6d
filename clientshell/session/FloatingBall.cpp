/*
 * Shows a small frameless top-most window that paints one of two pictures, with two text lines
 * beside it: the download rate above the delay. CoreLink actions raise signals that are queued to
 * the GUI thread. There the labels are filled from GlobalContext's latest values, or the panel is
 * opened. A separate watch thread scans for the player's process each second and emits
 * SigSetVisible only when presence changes. slotSetVisible then shows or hides the ball and
 * publishes its X window id, which later scans use to keep the session's windows over the player
 * window.
 */
#include "session/FloatingBall.h"

#include <QBitmap>
#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <vector>

#include "core/ActionBinding.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/PlayerControl.h"
#include "core/PromptActions.h"
#include "platform/ForeignWindow.h"
#include "platform/Process.h"
#include "session/FloatingPanel.h"
#include "widgets/Fonts.h"
#include "widgets/Stacking.h"

namespace {

constexpr int kWidth = 144;
constexpr int kHeight = 72;
constexpr char kPlayerWindowClass[] = "STREAMPLAYER";
constexpr auto kWatchPeriod = std::chrono::milliseconds(1000);

// The player's mouse mode in which the ball follows and answers the mouse; in any other the
// player has the mouse and the ball only answers Shift+Esc.
bool ballHasTheMouse() { return GlobalContext::instance().mouseMode.load() == 2; }

// KeepAspectRatio fits the picture inside 144x72 without stretching: a 288x100 source becomes
// 144x50, painted from the top-left with the rest left translucent.
QPixmap ballPicture(const char* path) {
    return QPixmap(QString::fromLatin1(path))
        .scaled(kWidth, kHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QLabel* textLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    // Transparent to the mouse so presses and drags on the text reach the ball's own handlers.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setFont(namedFont("t14"));
    // 16 pixels as designed, or the line of the font that stands in for the design's.
    label->setFixedHeight(std::max(16, label->fontMetrics().height()));
    return label;
}

}  // namespace

FloatingBall::FloatingBall(QWidget* parent)
    : QPushButton(parent), playerImage_(Deployment::current().playerImage) {
    setObjectName(QStringLiteral("FloatingBall"));
    setWindowTitle(QStringLiteral("悬浮球"));
    setStyleSheet(QStringLiteral("color: white;"));
    setAttribute(Qt::WA_TranslucentBackground);

    normal_ = ballPicture(":/icons/float_menu/pf4b.png");
    hover_ = ballPicture(":/icons/float_menu/pf4a.png");
    // paintEvent dereferences current_, so it must only ever point at normal_ or hover_.
    current_ = &normal_;

    // A tool window: over the player, and no task of its own in the desktop's task list.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    keepOverPlayer(this);
    keepOutOfTaskList(this);
    // The shape comes from normal_ only and is not changed on hover, so the hover picture is
    // clipped to the normal picture's outline and clicks outside it miss the ball.
    setMask(normal_.mask());

    const QScreen* screen = QGuiApplication::primaryScreen();
    // 200 pixels left of the primary screen's right edge and 100 down; with no primary screen, x
    // becomes -200.
    move((screen ? screen->geometry().width() : 0) - 200, 100);
    resize(kWidth, kHeight);

    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(0);
    layout_->setContentsMargins(74, 0, 0, 0);
    layout_->setAlignment(Qt::AlignLeft);
    networkFlowLabel_ = textLine(this);
    delayLabel_ = textLine(this);
    delayLabel_->setIndent(2);
    layout_->addWidget(networkFlowLabel_);
    layout_->addWidget(delayLabel_);

    panel_ = Floating_Panel::getInstance();

    // Run on CoreLink's threads; the labels are written on the GUI thread, from the values
    // stored when the slot runs, so a late delivery shows the newest figures.
    registerAction(actions::kDelay, this, [this](void*) { emit SigRecvDelay(); });
    registerAction(actions::kNetworkFlow, this, [this](void*) { emit SigRecvNetworkFlow(); });
    registerAction(actions::kShowPanel, this, [this](void*) { emit clicked(false); });
    connect(this, &FloatingBall::SigRecvDelay, this, &FloatingBall::showDelay);
    connect(this, &FloatingBall::SigRecvNetworkFlow, this, &FloatingBall::showNetworkFlow);
    // The kShowPanel action may emit clicked on a CoreLink thread; this automatic connection then
    // queues openPanel to the GUI thread, where the panel lives.
    connect(this, &QPushButton::clicked, this, &FloatingBall::openPanel);
    connect(this, &FloatingBall::SigSetVisible, this, &FloatingBall::slotSetVisible);
}

// Clearing the flag under the lock and notifying wakes the watch from its one-second wait. The
// join ensures the watch emits nothing once the ball is torn down; the panel is deleted last.
FloatingBall::~FloatingBall() {
    {
        std::lock_guard<std::mutex> guard(watchLock_);
        watchRunning_ = false;
    }
    watchWake_.notify_all();
    if (watchThread_.joinable()) watchThread_.join();
    delete panel_.data();
}

void FloatingBall::startPlayerWatch() {
    std::lock_guard<std::mutex> guard(watchLock_);
    // Checked under the lock, so two racing calls start only one thread.
    if (watchThread_.joinable()) return;
    watchRunning_ = true;
    watchThread_ = std::thread([this] { watchPlayerProcess(); });
}

void FloatingBall::watchPlayerProcess() {
    bool shown = false;
    PlayerWindowRef lastPlayer;
    // The lock guards only watchRunning_ and the wait; it is dropped during the slow process and
    // window queries so the destructor is never blocked by them.
    std::unique_lock<std::mutex> lock(watchLock_);
    while (watchRunning_) {
        lock.unlock();
        const std::vector<pid_t> players = platform::FindProcessesByImageName(playerImage_);
        const bool found = !players.empty();
        const unsigned long own = ownWindow_.load();
        // Restacking needs the ball already shown and its X window known; on other platforms own
        // stays 0, so only showing and hiding happen.
        const bool watching = found && shown && own != 0;
        // The player's window shows a moment after its process, and each session has its own.
        const PlayerWindowRef player = watching ? playerWindowOf(players) : PlayerWindowRef{};
        const bool covered = watching && platform::ClassWindowAbove(own, kPlayerWindowClass);
        lock.lock();
        // The destructor cleared the flag during the scan: stop without emitting anything.
        if (!watchRunning_) break;
        // The scan that first finds the player only emits the show. Window work starts from the
        // next scan, once shown is true and the GUI thread has stored ownWindow_.
        if (found != shown) {
            shown = found;
            emit SigSetVisible(found);
        } else if (player && (covered || player != lastPlayer || windowsLeftUnderPlayer())) {
            lastPlayer = player;
            // restackOverPlayer runs queued on the GUI thread, with the window reference copied
            // into the call.
            QMetaObject::invokeMethod(this, [player] { restackOverPlayer(player); }, Qt::QueuedConnection);
        }
        ++scans_;
        // The predicate lets the destructor's notify end the wait at once instead of after the
        // full second.
        watchWake_.wait_for(lock, kWatchPeriod, [this] { return !watchRunning_; });
    }
}

void FloatingBall::showDelay() {
    delayLabel_->setText(QString::number(GlobalContext::instance().delayMs.load()) + texts::kDelayUnit);
}

void FloatingBall::showNetworkFlow() {
    networkFlowLabel_->setText(QString::number(GlobalContext::instance().networkFlow.load()) + texts::kRateUnit);
}

void FloatingBall::openPanel() {
    if (panel_) panel_->showPanel(productCode_);
}

void FloatingBall::slotSetVisible(bool visible) {
    if (!visible) {
        if (panel_) panel_->hideForPlayerExit();
        emit SigBackToDesktop();
    }
    setVisible(visible);
    const bool onX = QGuiApplication::platformName() == QLatin1String("xcb");
    // Only a shown ball on an xcb screen publishes its window id; hiding writes 0, which stops the
    // watch from restacking.
    ownWindow_ = visible && onX ? static_cast<unsigned long>(winId()) : 0;
}

void FloatingBall::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, *current_);
    event->accept();
}

void FloatingBall::enterEvent(QEvent* event) {
    if (ballHasTheMouse()) {
        current_ = &hover_;
        update();
    }
    event->accept();
}

void FloatingBall::leaveEvent(QEvent* event) {
    if (ballHasTheMouse()) {
        current_ = &normal_;
        update();
    }
    event->accept();
}

void FloatingBall::mousePressEvent(QMouseEvent* event) {
    if (ballHasTheMouse() && event->button() == Qt::LeftButton) {
        // The grab point relative to the frame, so the ball follows the cursor without jumping to
        // it.
        const QPoint offset = event->globalPos() - frameGeometry().topLeft();
        dragX_ = offset.x();
        dragY_ = offset.y();
    }
    event->accept();
}

void FloatingBall::mouseMoveEvent(QMouseEvent* event) {
    if (ballHasTheMouse() && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - QPoint(dragX_, dragY_));
        moved_ = true;
    }
    event->accept();
}

void FloatingBall::mouseReleaseEvent(QMouseEvent* event) {
    // A release after a drag is not a click; moved_ is reset in every mode so the next press
    // starts fresh.
    if (ballHasTheMouse() && !moved_) emit clicked(false);
    moved_ = false;
    event->accept();
}

void FloatingBall::keyPressEvent(QKeyEvent* event) {
    // Exactly Shift: plain Esc or Ctrl+Shift+Esc do nothing here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::ShiftModifier) emit clicked(false);
    event->accept();
}
