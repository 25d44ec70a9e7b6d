/*
 * Builds the session's floating panel as one shared dialog. Index 1 of its body layout holds the
 * current page (the default page with online time, consumed money and balance, or the quality
 * page), above a row of item buttons; a parentless promotion window sits at the panel's
 * bottom-right corner. showPanel asks CoreLink for current usage on a detached thread and copies
 * the reply, which comes back through SigRecvCurrentUsed. showCurrentUsed then fills the labels
 * and may start a one-second online-time count. CoreLink action callbacks only emit signals
 * carrying copied data, which are queued to the GUI thread, where the widgets change.
 */
#include "session/FloatingPanel.h"

#include <QBitmap>
#include <QButtonGroup>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "core/APIWrapper.h"
#include "core/ActionBinding.h"
#include "core/Analytics.h"
#include "core/CoreLinkApi.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/JsonValue.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "netchart/SChart.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/GameRepair.h"
#include "session/NetChartLoader.h"
#include "session/ProductIcon.h"
#include "session/SessionProduct.h"
#include "widgets/Fonts.h"
#include "widgets/ImgWrapper.h"
#include "widgets/MsgBox.h"
#include "widgets/Stacking.h"
#include "widgets/TitleBar.h"
#include "widgets/Toast.h"
#include "widgets/WidgetHelpers.h"

namespace {

// The QPointer clears itself when the panel is deleted, so getInstance then builds a new panel
// rather than returning a dangling one.
std::mutex instanceLock;
QPointer<Floating_Panel> panelInstance;

const QString kOnlineTitle = QStringLiteral("在线时长");
constexpr int kDisplayModeSwitch = 0;
constexpr int kNightPackage = 1;

// Copies CoreLink's text at once: the buffer is CoreLink's until the export's next call.
CoreLinkReply replyOf(int result, const char* text, unsigned int length) {
    CoreLinkReply reply;
    reply.result = result;
    // A negative result or null text leaves text empty; the unsigned length is cast to int for
    // QByteArray.
    if (result >= 0 && text) reply.text = QByteArray(text, static_cast<int>(length));
    return reply;
}

}  // namespace

Floating_Panel* Floating_Panel::getInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    // The lock makes racing first calls build only one panel.
    if (!panelInstance) panelInstance = new Floating_Panel;
    return panelInstance.data();
}

// Never creates one: it returns null once the panel has been deleted, for callers that must not
// bring it back.
Floating_Panel* Floating_Panel::existingInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    return panelInstance.data();
}

Floating_Panel::Floating_Panel(QWidget* parent) : Dialog(parent) {
    // Needed before CoreLinkReply can travel through SigRecvCurrentUsed when that signal is queued
    // across threads.
    qRegisterMetaType<CoreLinkReply>("CoreLinkReply");
    setObjectName(QStringLiteral("FloatingPanel"));
    setWindowTitle(kOnlineTitle);
    setAttribute(Qt::WA_TranslucentBackground);
    setProperty("class", "FloatingPanel");
    loadStyleSheet(this, QStringLiteral("floating_panel"));
    titleLabel_ = titleLabel();
    bodyLayout_ = mainLayout();
    setUp();

    resize(542, 346);
    titleBar()->closeButton()->setIcon(QIcon());
    // The title bar's close goes through closePanel, so the page is reset and the promotion window
    // hidden along with the panel.
    titleBar()->setCallback([this] { closePanel(); });
    titleLabel_->setText(kOnlineTitle);
    titleLabel_->setStyleSheet(QStringLiteral("color:#d1d3da; background-color:rgba(0, 0, 0, 0);"));
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleLabel_->setContentsMargins(12, 0, 0, 0);

    defaultPage_ = createTextWidget();
    defaultPage_->setObjectName(QStringLiteral("DefaultPage"));
    auto* lines = new QVBoxLayout(defaultPage_);
    lines->setContentsMargins(20, 20, 20, 20);
    lines->setAlignment(Qt::AlignCenter);
    const auto addLine = [this, lines](const char* name, const QString& text, const char* style, const char* font) {
        auto* label = new QLabel(text, defaultPage_);
        label->setObjectName(QLatin1String(name));
        label->setStyleSheet(QLatin1String(style));
        label->setFont(namedFont(font));
        label->setAlignment(Qt::AlignCenter);
        lines->addWidget(label);
        return label;
    };
    onlineTimeLabel_ = addLine("OnlineTime", QString(), "color:#18c184;", "t66");
    usedMoneyLabel_ = addLine("UsedMoney", texts::kConsumed, "color:#098256;", "t16");
    balanceLabel_ = addLine("Balance", texts::kBalance, "color:#098256;", "t16");
    // Index 1 of the body layout is the page slot that showPage and showTextPage swap; the default
    // page is its first occupant.
    bodyLayout_->insertWidget(1, defaultPage_);

    auto* buttonRow = new QWidget(this);
    buttonRow->setObjectName(QStringLiteral("ButtonWidget"));
    buttonRow->setFixedHeight(100);
    buttonRow->setAutoFillBackground(true);
    buttonRowLayout_ = new QHBoxLayout(buttonRow);
    buttonRowLayout_->setContentsMargins(13, 0, 13, 0);
    buttonRowLayout_->setSpacing(12);
    // The items keep their places from the right edge whether the full-screen item shows or not.
    buttonRowLayout_->addStretch();
    // Each createItemButton call appends to the row, so the order of these calls is the order on
    // screen.
    fullScreenItem_ = createItemButton(QStringLiteral("全屏开关"), QStringLiteral(":/icons/float_menu/screen_sw.png"),
                                       [this] { switchDisplayMode(); });
    // Shown only by updateFullScreenItem, when GlobalContext's asyncReso is 1.
    fullScreenItem_->hide();
    createItemButton(QStringLiteral("监测系统"), QStringLiteral(":/icons/float_menu/evn_detect.png"),
                     [this] { toggleMonitor(); });
    qualityItem_ = createItemButton(QStringLiteral("切换画质"), QStringLiteral(":/icons/float_menu/quality.png"),
                                    [this] { toggleQualityPage(); });
    createQualityPage();
    createSleepPage();
    sleepItem_ = createItemButton(QStringLiteral("定时关机"), QStringLiteral(":/icons/float_menu/sleep_timer.png"),
                                  [this] { toggleSleepPage(); });
    leaveItem_ = createItemButton(QStringLiteral("离开桌面"), QStringLiteral(":/icons/float_menu/leave_desktop.png"),
                                  [this] { leaveDesktop(); });
    repair_ = new GameRepair;
    // A window of its own, yet parented to the panel, so it is deleted with it.
    repair_->setParent(this, Qt::Window);
    repairItem_ = createItemButton(QStringLiteral("修复"), QStringLiteral(":/icons/float_menu/repair.png"),
                                   [this] { repair_->repairGame(); });
    // The repair has its own confirmation and agent links; a second one may not start meanwhile.
    connect(repair_, &GameRepair::busyChanged, repairItem_, [this](bool busy) { repairItem_->setEnabled(!busy); });
    restartItem_ = createItemButton(QStringLiteral("重启"), QStringLiteral(":/icons/float_menu/restart.png"),
                                    [this] { restartAsync(); });
    logoutItem_ = createItemButton(QStringLiteral("注销"), QStringLiteral(":/icons/float_menu/logout.png"),
                                   [this] { logoutAsync(); });
    bodyLayout_->addWidget(buttonRow);

    createPromotionButton();
}

// Parentless, so Qt would not delete it with the panel.
Floating_Panel::~Floating_Panel() {
    // A parentless window of the panel's own.
    delete promotionButton_;
}

void Floating_Panel::setUp() {
    // Over the player like the ball, and like it no task of its own in the task list.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    keepOverPlayer(this);
    keepOutOfTaskList(this);
    connect(this, &Floating_Panel::SigRecvCurrentUsed, this, &Floating_Panel::showCurrentUsed);
    connect(this, &Floating_Panel::SigSetEnabled, this, [](QWidget* item, bool enabled) {
        if (item) item->setEnabled(enabled);
    });
    connect(this, &Floating_Panel::SigRecvUserOffTime, this, &Floating_Panel::slotRecvUserOffTime,
            Qt::UniqueConnection);
    // Emitted on CoreLink's threads, these signals are queued by their automatic connections to
    // the GUI thread the panel lives on.
    connect(this, &Floating_Panel::SigRecvPSdata, this, &Floating_Panel::forwardPsTrack);
    connect(this, &Floating_Panel::SigRecvAsyncReso, this, &Floating_Panel::updateFullScreenItem);
    connect(this, &Floating_Panel::SigHidePanel, this, &Floating_Panel::closePanel);
    connect(this, &Floating_Panel::SigShowGameGui, this, [] {
        runAction(actions::kShowMainWindow);
        runAction(actions::kShowReturnGame);
    });
    connect(this, &Floating_Panel::SigHideGameGui, this, [] { runAction(actions::kHideReturnGame); });
    onlineTimer_.setParent(this);
    onlineTimer_.setObjectName(QStringLiteral("OnlineTimer"));
    // Drives the online-time count once startOnlineTime starts the timer.
    connect(&onlineTimer_, &QTimer::timeout, this, &Floating_Panel::tickOnlineTime);

    registerPanelActions();
    // May be null; toggleMonitor, hideForPlayerExit and forwardPsTrack all check it.
    chart_ = LoadNetChart();
}

void Floating_Panel::registerPanelActions() {
    // They run on CoreLink's threads. The sample is CoreLink's pipe buffer, valid only during
    // the call, so it is copied before the queued signal carries it on.
    registerAction(
        actions::kPsTrack, this,
        [this](void* sample) {
            // A null sample is ignored; otherwise exactly kPsTrackDataSize bytes are copied.
            if (!sample) return;
            emit SigRecvPSdata(QByteArray(static_cast<const char*>(sample), protocol::kPsTrackDataSize));
        },
        Qt::DirectConnection);
    registerAction(
        actions::kAsyncReso, this, [this](void*) { emit SigRecvAsyncReso(); }, Qt::DirectConnection);
    // The continue-game prompt's "注销" logged the product out: its return card goes.
    registerAction(actions::kHideGameGui, this, [this](void*) { emit SigHideGameGui(); });
    qDebug("stopConnect one");
    registerAction(
        actions::kCloseGameClient, this,
        [panel = PanelRef(this)](void*) { runDetached([panel] { closeServer(panel); }); },
        Qt::DirectConnection);
}

QWidget* Floating_Panel::createTextWidget() {
    auto* page = new QWidget(this);
    // Every page has this same height, so swapping pages in slot 1 does not resize the panel.
    page->setFixedHeight(206);
    page->setProperty("class", "TextWidget");
    return page;
}

QWidget* Floating_Panel::createItemButton(const QString& caption, const QString& icon,
                                          std::function<void()> function) {
    auto* item = new ImgWrapper<QVBoxLayout>(this, false);
    item->setObjectName(QStringLiteral("Item_") + caption);
    item->setFixedSize(76, 76);
    item->setCursor(Qt::PointingHandCursor);
    QPushButton* button = item->imageButton();
    button->setFixedSize(76, 56);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(76, 56));
    // The icon button and caption let the mouse through, so a click anywhere on the 76x76 item
    // reaches the wrapper and its second callback, which runs function.
    button->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* text = new QLabel(caption, item);
    text->setFont(namedFont("t14"));
    text->setAlignment(Qt::AlignCenter);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    text->setProperty("class", "ItemCaption");
    item->mainLayout()->addWidget(text);
    item->setSecondCallback(std::move(function));
    buttonRowLayout_->addWidget(item);
    return item;
}

void Floating_Panel::createQualityPage() {
    qualityPage_ = createTextWidget();
    qualityPage_->setObjectName(QStringLiteral("QualityPage"));
    auto* layout = new QVBoxLayout(qualityPage_);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* grid = new QGridLayout;
    grid->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    grid->setContentsMargins(12, 36, 12, 0);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(17);
    qualityGroup_ = new QButtonGroup(qualityPage_);
    qualityGroup_->setExclusive(true);
    const struct {
        const char* caption;
        int id;
        int row;
        int column;
    } qualities[] = {{"标清", 4, 0, 0}, {"高清", 3, 0, 1}, {"超清", 2, 1, 0}, {"蓝光", 1, 1, 1}, {"自动", 0, 2, 0}};
    for (const auto& quality : qualities) {
        auto* button = new QPushButton(QString::fromUtf8(quality.caption), qualityPage_);
        button->setObjectName(QStringLiteral("Quality_%1").arg(quality.id));
        button->setCheckable(true);
        button->setFixedSize(189, 31);
        button->setProperty("class", "QualityItem");
        qualityGroup_->addButton(button, quality.id);
        grid->addWidget(button, quality.row, quality.column);
    }
    layout->addLayout(grid);
    qualityApplyButton_ = new QPushButton(QStringLiteral("保存并应用"), qualityPage_);
    qualityApplyButton_->setObjectName(QStringLiteral("QualityApply"));
    qualityApplyButton_->setFixedSize(120, 34);
    qualityApplyButton_->setProperty("class", "ApplyButton");
    layout->addWidget(qualityApplyButton_, 0, Qt::AlignRight);
    connect(qualityGroup_, &QButtonGroup::idToggled, this,
            &Floating_Panel::slotOnQualityButtonsToggeled);
    connect(qualityApplyButton_, &QPushButton::clicked, this, &Floating_Panel::applyQuality);
    // Hidden until toggleQualityPage puts it in the page slot.
    qualityPage_->hide();
}

// Any toggle, on or off, enables saving, so the button stays off only until the user changes the
// choice.
void Floating_Panel::slotOnQualityButtonsToggeled(int, bool) { qualityApplyButton_->setEnabled(true); }

void Floating_Panel::createPromotionButton() {
    promotionButton_ = new QPushButton;
    promotionButton_->setObjectName(QStringLiteral("PromotionButton"));
    promotionButton_->setWindowTitle(QStringLiteral("包夜"));
    promotionButton_->setAttribute(Qt::WA_TranslucentBackground);
    promotionButton_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    keepOverPlayer(promotionButton_);
    keepOutOfTaskList(promotionButton_);
    promotionButton_->setFixedSize(109, 128);
    const QPixmap picture(QStringLiteral(":/icons/float_menu/baoye.png"));
    promotionButton_->setIcon(QIcon(picture));
    promotionButton_->setIconSize(QSize(109, 128));
    // A null picture would give an empty mask, so the button keeps its full rectangle then.
    if (!picture.isNull()) promotionButton_->setMask(picture.mask());
    connect(promotionButton_, &QPushButton::clicked, this, &Floating_Panel::switchToTimeSlot);
    placePromotionButton();
    // The service's time-slot offer is not shown here: the button stays hidden whatever the
    // panel data says.
    promotionButton_->hide();
}

void Floating_Panel::placePromotionButton() {
    const QRect frame = frameGeometry();
    // Left edge just past the panel's right edge, bottoms aligned: a frame with right 600 and
    // bottom 400 puts the 128-high button at (601, 273).
    promotionButton_->move(frame.right() + 1, frame.bottom() + 1 - promotionButton_->height());
}

void Floating_Panel::switchToTimeSlot() {
    // The panel is closed first so it does not sit over the message box.
    emit SigHidePanel();
    execMsgBox(timeSlotMessage_.toUtf8().constData(), kBothButtons, kSecondButton, [] {
        runDetached([] {
            const std::string token = APIWrapper::instance()->token();
            // The switch runs off the GUI thread; a negative result shows the last error, any
            // other a short confirmation.
            if (coreLink().SwitchTimeslotMode(token.c_str(), kNightPackage) < 0) {
                runAction(actions::kShowLastError);
            } else {
                popupMsgW(L"已切换到包夜模式");
            }
        });
    });
    analytics().uploadEvent("connecting_promotion_period", "connecting_promotion_period", std::string("2"));
}

void Floating_Panel::showPanel(const std::string& productCode) {
    qDebug("product:%s", productCode.c_str());
    // The usage query runs detached and show() does not wait for it; the panel is passed as a
    // QPointer rather than a raw pointer, for the reply's trip back.
    runDetached([panel = QPointer<Floating_Panel>(this)] { queryCurrentUsed(panel); });
    show();
}

void Floating_Panel::queryProductsInUse(std::set<std::string>& inUse) { SessionProduct::queryProductsInUse(inUse); }

bool Floating_Panel::hasProductInUse() {
    std::set<std::string> inUse;
    queryProductsInUse(inUse);
    return !inUse.empty();
}

void Floating_Panel::hideForPlayerExit() {
    // Also hides the full-screen item and promotion window and empties and hides the chart, so the
    // next player starts from a clean panel.
    closePanel();
    fullScreenItem_->hide();
    promotionButton_->hide();
    if (chart_) {
        chart_->clear();
        chart_->setVisible(false);
    }
}

void Floating_Panel::queryCurrentUsed(QPointer<Floating_Panel> panel) {
    const std::string token = APIWrapper::instance()->token();
    const char* text = nullptr;
    unsigned int length = 0;
    // text points into CoreLink's buffer; replyOf copies it before any other CoreLink call can
    // reuse that buffer.
    const int result = coreLink().GetCurrentUsed(token.c_str(), &text, &length);
    const CoreLinkReply reply = replyOf(result, text, length);
    // The reply is delivered even on failure; showCurrentUsed drops negative results, so the
    // labels keep their old text.
    if (result < 0) runAction(actions::kPopupLastError);
    onGuiThread(panel, [reply](Floating_Panel* shown) { emit shown->SigRecvCurrentUsed(reply); });
}

void Floating_Panel::showCurrentUsed(const CoreLinkReply& reply) {
    if (reply.result < 0) return;
    qDebug("pannel:data:%s", reply.text.constData());
    // Unparsable text also leaves every label as it was.
    const std::optional<QJsonObject> data = jsonvalue::parseObject(reply.text);
    if (!data) return;
    const QJsonObject online = data->value(QLatin1String("onlinetime")).toObject();
    // Kept in the shared command state; startOnlineTime resets it to 0 when it starts counting.
    commandState_->timeSlotFlag = jsonvalue::intOf(online, "time_slot_in");
    const QString value = jsonvalue::textOf(online, "value");
    onlineTimeLabel_->setText(value);
    // Counts only when the time-slot flag is not 1 and the value has no '-': "01:02:03" with flag
    // 0 counts on from 3723 seconds, while flag 1 leaves the text as sent.
    if (commandState_->timeSlotFlag != 1 && !value.contains(QLatin1Char('-'))) {
        startOnlineTime(value);
    } else {
        // The label shows the service's text as it is: a running count would overwrite it.
        onlineTimer_.stop();
    }
    promotionButton_->hide();
    timeSlotMessage_ = jsonvalue::textOf(*data, "time_slot_msg");
    // The consumed line is blanked unless the service asks for it; the balance line is always
    // filled.
    usedMoneyLabel_->setText(jsonvalue::boolOf(*data, "is_show_used_money")
                                 ? texts::kConsumed + jsonvalue::textOf(*data, "used_money") + texts::kCurrency
                                 : QString());
    balanceLabel_->setText(texts::kBalance + jsonvalue::textOf(*data, "xingbei_amount") + texts::kCurrency);
}

void Floating_Panel::startOnlineTime(const QString& value) {
    // Only a whole "h:m:s" restarts the count; anything else would count on from the fields
    // of an earlier reply.
    static const QRegularExpression kWholeTime(QStringLiteral("^\\s*(\\d+):(\\d+):(\\d+)\\s*$"));
    const QRegularExpressionMatch match = kWholeTime.match(value);
    if (!match.hasMatch()) {
        if (!value.isEmpty()) qDebug("online time \"%s\" is not hours:minutes:seconds", qPrintable(value));
        onlineTimer_.stop();
        return;
    }
    // Fields are not range-checked: "0:75:00" is taken as 4500 seconds, and the next tick shows
    // 01:15:01.
    hours_ = match.captured(1).toInt();
    minutes_ = match.captured(2).toInt();
    seconds_ = match.captured(3).toInt();
    onlineSeconds_ = seconds_ + minutes_ * 60 + hours_ * 3600;
    // A new reply restarts the one-second phase from its own value.
    onlineTimer_.stop();
    onlineTimer_.start(1000);
    commandState_->timeSlotFlag = 0;
}

void Floating_Panel::tickOnlineTime() {
    // A hidden panel stops counting; the next showPanel reply restarts from the service's value,
    // so hidden time is not lost.
    if (!isVisible()) {
        onlineTimer_.stop();
        return;
    }
    ++onlineSeconds_;
    hours_ = onlineSeconds_ / 3600;
    minutes_ = (onlineSeconds_ % 3600) / 60;
    seconds_ = onlineSeconds_ % 60;
    // %.2d pads to two digits: 3724 seconds shows 01:02:04, and 100 hours or more show three hour
    // digits.
    onlineTimeLabel_->setText(QString::asprintf("%.2d:%.2d:%.2d", hours_, minutes_, seconds_));
}

void Floating_Panel::showPage(QWidget* page, bool show) {
    // Only the layout item is deleted; its widget is hidden and stays owned by the panel, so it
    // can be put back later.
    if (QLayoutItem* current = bodyLayout_->takeAt(1)) {
        if (current->widget()) current->widget()->hide();
        delete current;
    }
    if (show) {
        bodyLayout_->insertWidget(1, page);
        page->show();
    } else {
        // Closing any page restores the default page and its title.
        titleLabel_->setText(kOnlineTitle);
        bodyLayout_->insertWidget(1, defaultPage_);
        defaultPage_->show();
    }
}

void Floating_Panel::showTextPage() {
    titleLabel_->setText(kOnlineTitle);
    QLayoutItem* current = bodyLayout_->itemAt(1);
    // Already on the default page: nothing to swap.
    if (current && current->widget() == defaultPage_) return;
    showPage(defaultPage_, false);
}

void Floating_Panel::closePanel() {
    showTextPage();
    promotionButton_->hide();
    close();
}

void Floating_Panel::toggleQualityPage() {
    // The same item opens the page when it is hidden and goes back to the default page when it is
    // shown.
    const bool open = qualityPage_->isHidden();
    if (open) {
        titleLabel_->setText(QStringLiteral("切换画质"));
        if (QAbstractButton* last = qualityGroup_->button(SessionProduct::instance().bitrateMode())) {
            // Checking the saved mode emits idToggled, which enables Apply. Disabling it on the
            // next line keeps it off until the user picks again, so the order of these two steps
            // matters.
            last->setChecked(true);
        }
        qualityApplyButton_->setEnabled(false);
    }
    showPage(qualityPage_, open);
}

void Floating_Panel::applyQuality() {
    const int mode = qualityGroup_->checkedId();
    // -1 when no button is checked.
    if (mode < 0) return;
    // Recorded before the change is sent, whatever the change's result.
    SessionProduct::instance().setBitrateMode(mode);
    // The export writes to the player's pipe; the GUI thread does not wait on it.
    runDetached([mode] {
        // A nonzero return shows the last error.
        if (APIWrapper::instance()->ChangeBitrate(mode) != 0) runAction(actions::kPopupLastError);
    });
    showPage(qualityPage_, false);
}

void Floating_Panel::switchDisplayMode() {
    runDetached([] {
        const std::string token = APIWrapper::instance()->token();
        if (coreLink().ChangeDisplayMode(token.c_str(), kDisplayModeSwitch) != 0)
            runAction(actions::kPopupLastError);
    });
}

void Floating_Panel::updateFullScreenItem() {
    fullScreenItem_->setVisible(GlobalContext::instance().asyncReso.load() == 1);
}

void Floating_Panel::toggleMonitor() {
    if (!chart_) return;
    // Flips the chart's visibility and moves the panel only when the chart is now shown.
    const bool shown = !chart_->isVisible();
    chart_->setVisible(shown);
    if (shown) moveAsideOfChart();
    analytics().uploadEvent("PC_real_time_monitoring", "real_time_monitoring_action", std::string(shown ? "1" : "0"));
}

void Floating_Panel::moveAsideOfChart() {
    const QRect chart(0, 0, netchart::kWindowWidth, netchart::kWindowHeight);
    // The chart is taken to sit at the screen origin with its fixed size; a panel clear of that
    // area is not moved.
    if (!frameGeometry().intersects(chart)) return;
    const QRect screen = this->screen()->availableGeometry();
    constexpr int kGap = 10;
    // Beside the chart where the screen has room, else in the screen's bottom-right corner, as
    // far from the chart as the screen allows.
    QPoint place(chart.right() + 1 + kGap, y());
    // A panel that would pass the screen's right edge goes to the bottom-right corner instead.
    // With a 400-wide chart the panel tries x = 411, and a 542-wide panel fits when the screen's
    // right edge is at 952 or more.
    if (place.x() + frameGeometry().width() > screen.right() + 1) {
        place = screen.bottomRight() + QPoint(1, 1) - QPoint(frameGeometry().width(), frameGeometry().height());
    }
    // Clamped to the available height; beside the chart the panel keeps its own y unless that
    // would leave the screen.
    place.setY(std::clamp(place.y(), screen.top(), screen.bottom() + 1 - frameGeometry().height()));
    move(place);
}

void Floating_Panel::forwardPsTrack(const QByteArray& sample) {
    // Samples of any other size are dropped.
    if (chart_ && sample.size() == static_cast<int>(protocol::kPsTrackDataSize)) {
        chart_->setData(reinterpret_cast<const uint8_t*>(sample.constData()));
    }
}

void Floating_Panel::GetProductInUseService() {
    const SessionProduct::InUse inUse = SessionProduct::askProductsInUse();
    // No reply: nothing changes.
    if (inUse.reply.isNull()) return;
    qDebug("products in use: %s", inUse.reply.constData());
    // Only the first code in use is shown.
    if (inUse.codes.empty()) return;
    const std::string code = inUse.codes.front();
    SessionProduct& record = SessionProduct::instance();
    const SessionProduct::ServiceTable services = record.serviceTable();
    const auto service = services.constFind(QString::fromStdString(code));
    // An unknown code keeps the current icon and name and only records the code; no icon is
    // fetched.
    if (service == services.constEnd()) {
        const SessionProduct::Product current = record.product();
        record.setProduct(current.iconUrl, current.name, code);
        return;
    }
    const QString name = service->first;
    const QString image = service->second;
    record.setProduct(image, name, code);
    // The download's replies are served by the GUI thread, which owns the manager; the panel is
    // looked for there, where it could have gone meanwhile.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [image] {
        if (Floating_Panel* panel = existingInstance()) panel->fetchUrl(QUrl(image));
    });
}

void Floating_Panel::fetchUrl(const QUrl& url) {
    fetchProductIcon(url.toString(), this, [this](const QImage& icon) { replyDownload(icon); });
}

void Floating_Panel::replyDownload(const QImage& icon) {
    // A failed download keeps the old icon, but the return card is shown either way.
    if (!icon.isNull()) SessionProduct::instance().setIcon(icon);
    runAction(actions::kShowReturnGame);
}

void Floating_Panel::mousePressEvent(QMouseEvent* event) {
    // Offset from pos(), the frame's top-left, so the grab point stays under the cursor.
    if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPos() - pos();
    Dialog::mousePressEvent(event);
}

void Floating_Panel::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        move(event->globalPos() - dragOffset_);
        // The promotion window follows every drag step.
        placePromotionButton();
    }
    Dialog::mouseMoveEvent(event);
}

void Floating_Panel::resizeEvent(QResizeEvent* event) {
    // Repositioned on resize only while it is shown.
    if (promotionButton_ && promotionButton_->isVisible()) placePromotionButton();
    Dialog::resizeEvent(event);
}

void Floating_Panel::keyPressEvent(QKeyEvent* event) {
    // Only plain Esc closes; with modifiers the key goes to Dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        closePanel();
        return;
    }
    Dialog::keyPressEvent(event);
}
