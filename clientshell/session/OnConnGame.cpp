/*
 * Builds the return card as a fixed 286 x 180 frameless, translucent widget. Its top row holds the
 * product picture and, beside it, the name and the reconnect button; under that are three
 * icon-and-caption commands. The picture and name come from SessionProduct when the card is built;
 * refreshProduct can redraw the picture later, but the name is not read again. The button
 * reconnects through ConnProcess, the commands reach the floating panel only when one exists, and
 * sigHidePage leads to slotHidePage, which runs the hide action and hides the card.
 */
#include "session/OnConnGame.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "session/ConnProcess.h"
#include "session/FloatingPanel.h"
#include "session/SessionProduct.h"
#include "widgets/Buttons.h"
#include "widgets/Overlay.h"
#include "widgets/QFlowLabel.h"
#include "widgets/Stacking.h"
#include "widgets/WidgetHelpers.h"

namespace {

// The label, the scaled pixmap and its rounding rectangle all use this one side, so the picture
// exactly fills its label.
constexpr int kPictureSide = SessionProduct::kIconSide;

// The icon arrives decoded and at the card's size: nothing large is done here.
QPixmap productPicture() {
    // A null icon falls back to the bundled default picture; if that fails to load too, the null
    // pixmap is returned as is and the label stays empty.
    const QImage icon = SessionProduct::instance().icon();
    QPixmap picture;
    if (icon.isNull()) {
        qDebug("OnConnGame: no product icon, the default picture is shown");
        picture.load(QStringLiteral(":/icons/conngame_default.png"));
    } else {
        picture = QPixmap::fromImage(icon);
    }
    if (picture.isNull()) return picture;
    // Scaled to a kPictureSide square with the aspect ratio ignored, so a non-square icon is
    // stretched rather than letterboxed, then rounded over that whole square with a 16 px corner.
    return roundedPixmap(picture.scaled(kPictureSide, kPictureSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                         QRect(0, 0, kPictureSide, kPictureSide), 16);
}

}  // namespace

OnConnGame::OnConnGame(QWidget* parent) : Widget<QVBoxLayout>(parent) {
    setObjectName(QStringLiteral("OnConnGame"));
    setWindowTitle(QStringLiteral("回到游戏"));
    setFixedSize(286, 180);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // Over a session's player while one runs, like the ball and the panel.
    keepOverPlayer(this);
    setAttribute(Qt::WA_TranslucentBackground);
    outlineWith(this, QPixmap(background_));
    // Side margins of 31 px leave 286 - 62 = 224 px for the rows inside.
    layout_->setContentsMargins(31, 36, 31, 36);
    layout_->setSpacing(20);
    qDebug("OnConnGame link time");
    ConnProcess::getInstance();

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(16);
    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("ProductPicture"));
    picture_->setStyleSheet(QStringLiteral("border-radius:5px;background-color:white;"));
    picture_->setFixedSize(kPictureSide, kPictureSide);
    // refreshProduct writes into picture_, so it can only run after the label above exists.
    refreshProduct();
    top->addWidget(picture_);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    name_ = new QFlowLabel(this);
    name_->setObjectName(QStringLiteral("ProductName"));
    name_->setFixedSize(100, 35);
    name_->setAlignment(Qt::AlignTop);
    name_->setText(SessionProduct::instance().product().name);
    qDebug("OnConnGame product: %s", qPrintable(name_->text()));
    column->addWidget(name_);
    returnButton_ = new QPushButton(QStringLiteral("回到游戏"), this);
    returnButton_->setObjectName(QStringLiteral("ReturnGame"));
    returnButton_->setFixedSize(136, 32);
    returnButton_->setStyleSheet(QStringLiteral(
        "background-color:#F95966;color:white;font-size:16px;border-radius:16px;"));
    returnButton_->setCursor(Qt::PointingHandCursor);
    QFont buttonFont = returnButton_->font();
    buttonFont.setFamily(QStringLiteral("Microsoft YaHei"));
    returnButton_->setFont(buttonFont);
    connect(returnButton_, &QPushButton::clicked, this, &OnConnGame::slotReturnGamebt);
    column->addWidget(returnButton_);
    top->addLayout(column);
    layout_->addLayout(top);

    auto* commands = new QHBoxLayout;
    commands->setContentsMargins(0, 0, 0, 0);
    commands->setSpacing(31);
    commands->addLayout(commandItem(QStringLiteral("修复"), QStringLiteral(":/icons/product_xf.png"),
                                    &OnConnGame::slotRepairIcon));
    commands->addLayout(commandItem(QStringLiteral("重启"), QStringLiteral(":/icons/product_cq.png"),
                                    &OnConnGame::slotReStartIcon));
    commands->addLayout(commandItem(QStringLiteral("注销"), QStringLiteral(":/icons/product_zx.png"),
                                    &OnConnGame::slotReLogoutIcon));
    layout_->addLayout(commands);

    connect(this, &OnConnGame::sigHidePage, this, &OnConnGame::slotHidePage);
}

// Builds one command from a 16 x 16 icon scaled with its aspect kept and a clickable caption whose
// click calls `slot` on this card. Both widgets are children of the card; the returned layout has
// no parent until the caller adds it.
QHBoxLayout* OnConnGame::commandItem(const QString& caption, const QString& icon, void (OnConnGame::*slot)()) {
    auto* item = new QHBoxLayout;
    item->setSpacing(4);
    auto* picture = new QLabel(this);
    picture->setFixedSize(16, 16);
    picture->setPixmap(QPixmap(icon).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    item->addWidget(picture);
    auto* label = new LABLECLICK(caption, this);
    label->setStyleSheet(QStringLiteral("background-color:white;color:#333333;font-size:14px;"));
    label->setCursor(Qt::PointingHandCursor);
    connect(label, &LABLECLICK::sigLableClick, this, slot);
    item->addWidget(label);
    return item;
}

void OnConnGame::refreshProduct() {
    const QPixmap picture = productPicture();
    picture_->setPixmap(picture);
}

void OnConnGame::slotReturnGamebt() { ConnProcess::getInstance()->reconnectSession(); }

// Each command forwards to the floating panel only while one exists; with none, the click does
// nothing.
void OnConnGame::slotRepairIcon() {
    if (Floating_Panel* panel = Floating_Panel::existingInstance()) panel->repairAsync();
}

void OnConnGame::slotReStartIcon() {
    if (Floating_Panel* panel = Floating_Panel::existingInstance()) panel->restartAsync();
}

void OnConnGame::slotReLogoutIcon() {
    if (Floating_Panel* panel = Floating_Panel::existingInstance()) panel->logoutAsync();
}

void OnConnGame::slotHidePage() {
    runAction(actions::kHideReturnGame);
    hide();
}

// Draws the background picture stretched over the whole card on every paint; with the translucent
// background attribute, its transparent parts stay see-through.
void OnConnGame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(rect(), QPixmap(background_));
}
