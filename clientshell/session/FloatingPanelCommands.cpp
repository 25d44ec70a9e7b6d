/*
 * Runs the panel's commands that close, log out of, restart or repair the remote machine, and
 * builds and drives the sleep-timer page. Each command except leaveDesktop runs on a worker that
 * holds a PanelRef. A CommandTurn claims the shared `running` slot, so only one command acts on
 * the machine at a time. Widget changes go back to the GUI thread through the panel's signals and
 * are skipped if the panel was deleted meanwhile. When its page opens, the sleep timer reads the
 * service's setting on a worker, shows it on the GUI thread, and sends the user's choice back on
 * another worker.
 */
#include "session/FloatingPanel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/Deployment.h"
#include "core/GlobalMap.h"
#include "core/JsonValue.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "platform/Process.h"
#include "session/PromptSupport.h"
#include "session/SessionProduct.h"
#include "widgets/MsgBox.h"
#include "widgets/WidgetHelpers.h"

namespace {

// The sleep timer's choices that carry more than their id.
constexpr int kCustomHours = 4;
constexpr int kUnlimited = 5;
// The edit's validator bounds custom hours to 1 to 11; they become minutes only in
// applySleepTimer, so 11 hours sends 660.
constexpr int kMinCustomHours = 1;
constexpr int kMaxCustomHours = 11;

// The turn of one command on the remote machine: a log-out while a restart runs (from the
// panel and the return card, say) would race it on the same machine.
class CommandTurn {
  public:
    // The claim is a single compare-and-swap from null, so of two commands started at once exactly
    // one gets the turn. On failure the standard writes the running command's name into `none`,
    // and that is the name the log prints.
    CommandTurn(std::atomic<const char*>& running, const char* command) : running_(running) {
        const char* none = nullptr;
        held_ = running_.compare_exchange_strong(none, command);
        if (!held_) qDebug("%s dropped: %s is running", command, none);
    }
    // Only the holder clears the slot, so a dropped command never frees the turn of the one still
    // running. The release happens when the command's function returns, whatever path it took.
    ~CommandTurn() {
        if (held_) running_.store(nullptr);
    }
    CommandTurn(const CommandTurn&) = delete;
    CommandTurn& operator=(const CommandTurn&) = delete;

    // Each command returns at once when this is false and shows nothing.
    explicit operator bool() const { return held_; }

  private:
    std::atomic<const char*>& running_;
    bool held_ = false;
};

// Read at each call, so a command acts on the session product current when its worker runs, not
// when the command was started.
std::string sessionProductCode() { return SessionProduct::instance().product().code; }

// Fetches the token at the call and returns CoreLink's result. closeServer logs that result; the
// night-slot prompt's callback discards it.
int closePlayer() {
    const std::string token = APIWrapper::instance()->token();
    return coreLink().CloseServer(token.c_str());
}

// What a failed log-out leaves in the debug log: whether the player still runs.
void logPlayerProcesses() {
    const std::string& playerImage = Deployment::current().playerImage;
    // Looks processes up by the deployment's player image name; when none are found the log says "
    // none".
    const std::vector<pid_t> players = platform::FindProcessesByImageName(playerImage);
    QString listed;
    for (const pid_t pid : players) listed += QLatin1Char(' ') + QString::number(pid);
    qDebug("exe____ %s processes:%s", playerImage.c_str(), players.empty() ? " none" : qPrintable(listed));
}

// The panel's signals, from a command's worker: they reach the panel on the GUI thread, where
// it may be gone by then.
void hidePanel(const Floating_Panel::PanelRef& panel) {
    panel.onGui([](Floating_Panel* shown) { emit shown->SigHidePanel(); });
}

// The item is passed as a member pointer, not a widget pointer. The widget is read from the panel
// only inside the GUI-thread work, after the guard has found the panel alive, so a worker never
// holds a widget that the panel's deletion may have freed.
void setItemEnabled(const Floating_Panel::PanelRef& panel, QWidget* Floating_Panel::*item, bool enabled) {
    panel.onGui([item, enabled](Floating_Panel* shown) { emit shown->SigSetEnabled(shown->*item, enabled); });
}

}  // namespace

// Must be built on a live panel, since it copies the panel's shared command state. That state then
// outlives the panel for as long as any worker holds this ref.
Floating_Panel::PanelRef::PanelRef(Floating_Panel* panel) : panel_(panel), state_(panel->commandState_) {}

void Floating_Panel::PanelRef::onGui(std::function<void(Floating_Panel*)> work) const {
    onGuiThread(panel_, std::move(work));
}

void Floating_Panel::leaveDesktop() {
    // The item stays disabled while the box is open, so a second click cannot stack another box.
    emit SigSetEnabled(leaveItem_, false);
    emit SigHidePanel();
    _MSGBOX_PARAM_ request;
    request.text = "确定要离开桌面吗？离开不会停止扣费";
    request.buttons = kBothButtons;
    request.defaultButton = kSecondButton;
    request.first.caption = QStringLiteral("离开桌面");
    // Only the first button leads on. The close then runs on a worker, and the ref's shared state
    // keeps its command turn valid even if the panel goes first.
    request.first.callback = [panel = PanelRef(this)] { runDetached([panel] { closeServer(panel); }); };
    // A quit while the box is open deletes the panel under it.
    const QPointer<Floating_Panel> self(this);
    runMessageBox(&request);
    // Runs after the box has closed, so the worker starts only once the user has chosen.
    request.runChosenCallback();
    if (self) emit SigSetEnabled(leaveItem_, true);
}

void Floating_Panel::closeServer(const PanelRef& panel) {
    const CommandTurn turn(panel.state().running, "close");
    if (!turn) return;
    // Prints CoreLink's close result. The panel is hidden and the product query run afterwards,
    // whatever the close returned.
    qDebug("************************** %d", closePlayer());
    hidePanel(panel);
    // Waits on the network, which this worker may do; it updates the session product and shows the
    // return card after the close.
    GetProductInUseService();
    panel.onGui([](Floating_Panel* shown) { emit shown->SigShowGameGui(); });
}

void Floating_Panel::logoutService(const PanelRef& panel) {
    const CommandTurn turn(panel.state().running, "log-out");
    if (!turn) return;
    setItemEnabled(panel, &Floating_Panel::logoutItem_, false);
    hidePanel(panel);
    // Read at run time from the shared state, so the slot of the latest panel data counts, even if
    // that data arrived after the command was started. Slots 0 and 2 take the log-out path; any
    // other value gets the prompt.
    const int timeSlot = panel.state().timeSlotFlag.load();
    if (timeSlot != 0 && timeSlot != 2) {
        // A night-package slot cannot be logged out of: leaving is all the user may do.
        const std::string text = "包夜时段不支持注销功能，是否要离开桌面？";
        _MSGBOX_PARAM_ request = prompts::request(text, kBothButtons, kSecondButton);
        request.first.caption = QStringLiteral("离开桌面");
        request.first.callback = [] { closePlayer(); };
        prompts::ask(request);
    } else {
        const std::string product = sessionProductCode();
        qDebug("*********11 %s", product.c_str());
        // Blocks this worker until the service answers. The turn stays held meanwhile, so a
        // restart or close started now is dropped.
        const int result = APIWrapper::instance()->LogoutServer2(product, "2");
        qDebug("logout....nRet:%d", result);
        // A negative result leaves the card as it is and only records whether the player process
        // is still running.
        if (result < 0) {
            logPlayerProcesses();
        } else if (!hasProductInUse()) {
            // 0: the user declined CoreLink's question; 1: logged out. Either way the card goes
            // once nothing is in use any more.
            runAction(actions::kLogoutShowGame);
        }
    }
    // Re-enabled on every path, the prompt included, just before the turn is released.
    setItemEnabled(panel, &Floating_Panel::logoutItem_, true);
}

void Floating_Panel::restartServer(const PanelRef& panel) {
    const CommandTurn turn(panel.state().running, "restart");
    if (!turn) return;
    setItemEnabled(panel, &Floating_Panel::restartItem_, false);
    hidePanel(panel);
    // Shares the turn with the log-out and the close, so a restart while either is waiting is
    // dropped. A negative result shows the last error, and the item is re-enabled either way.
    if (APIWrapper::instance()->RestartServer(sessionProductCode(), "2") < 0)
        runAction(actions::kShowLastError);
    setItemEnabled(panel, &Floating_Panel::restartItem_, true);
}

void Floating_Panel::repairServer(const PanelRef& panel) {
    const CommandTurn turn(panel.state().running, "repair");
    if (!turn) return;
    // Unlike the restart, the repair neither disables its item nor hides the panel; its outcome is
    // shown in a box.
    if (APIWrapper::instance()->RepairRemoteServer(sessionProductCode()) >= 0) {
        showMessage("修复成功", kFirstButton, kFirstButton);
    } else {
        runAction(actions::kShowLastError);
    }
}

void Floating_Panel::logoutAsync() {
    // The ref is built here on the GUI thread, while the panel is alive, and the worker gets its
    // own copy.
    runDetached([panel = PanelRef(this)] { logoutService(panel); });
}

void Floating_Panel::restartAsync() {
    runDetached([panel = PanelRef(this)] { restartServer(panel); });
}

void Floating_Panel::repairAsync() {
    runDetached([panel = PanelRef(this)] { repairServer(panel); });
}

void Floating_Panel::createSleepPage() {
    sleepPage_ = createTextWidget();
    sleepPage_->setObjectName(QStringLiteral("SleepTimerPage"));
    auto* layout = new QVBoxLayout(sleepPage_);
    // The page is as high as the default page (206): three rows of 34 with their gaps, and the
    // apply button under them, fit only with these margins; roomier ones squeeze the rows into
    // each other.
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(18);
    auto* grid = new QGridLayout;
    grid->setAlignment(Qt::AlignCenter);
    grid->setContentsMargins(16, 8, 16, 0);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(10);
    // Exclusive, so at most one choice is checked. None is checked until the service's setting
    // arrives or the user clicks, so checkedId starts at -1.
    sleepGroup_ = new QButtonGroup(sleepPage_);
    sleepGroup_->setExclusive(true);
    const auto addChoice = [this](int id, const QString& caption) {
        auto* choice = new QCheckBox(caption, sleepPage_);
        choice->setObjectName(QStringLiteral("Timer_%1").arg(id));
        choice->setFixedHeight(34);
        choice->setProperty("class", "TimerItem");
        sleepGroup_->addButton(choice, id);
        return choice;
    };
    // Ids 0 to 3 are the preset lengths and are sent as the type with 0 minutes; ids 4 and 5 are
    // the named constants. Row 0 holds ids 0 to 2, row 1 holds id 3 and the custom row, and row 2
    // holds the unlimited choice.
    grid->addWidget(addChoice(0, QStringLiteral("15分钟（默认）")), 0, 0);
    grid->addWidget(addChoice(1, QStringLiteral("30分钟")), 0, 1);
    grid->addWidget(addChoice(2, QStringLiteral("45分钟")), 0, 2);
    grid->addWidget(addChoice(3, QStringLiteral("60分钟")), 1, 0);
    grid->addWidget(addChoice(kUnlimited, QStringLiteral("无限时长")), 2, 0);

    auto* customRow = new QHBoxLayout;
    customRow->setSpacing(10);
    customRow->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    QCheckBox* custom = addChoice(kCustomHours, QStringLiteral("自定义"));
    custom->setFixedWidth(75);
    customRow->addWidget(custom);
    customHoursEdit_ = new QLineEdit(sleepPage_);
    customHoursEdit_->setObjectName(QStringLiteral("CustomedLogoutTime"));
    customHoursEdit_->setFixedSize(101, 34);
    customHoursEdit_->setTextMargins(5, 0, 0, 0);
    customHoursEdit_->setPlaceholderText(QStringLiteral("最多11"));
    customHoursEdit_->setMaxLength(2);
    // Out-of-range text is still typeable as intermediate input, such as "0"; only
    // hasAcceptableInput rejects it, and applySleepTimer checks that.
    customHoursEdit_->setValidator(new QIntValidator(kMinCustomHours, kMaxCustomHours, customHoursEdit_));
    customHoursEdit_->setEnabled(false);
    customRow->addWidget(customHoursEdit_);
    auto* unit = new QLabel(QStringLiteral("小时"), sleepPage_);
    unit->setStyleSheet(QStringLiteral("color:white;"));
    unit->setEnabled(false);
    customRow->addWidget(unit);
    grid->addLayout(customRow, 1, 1, 1, 2);
    layout->addLayout(grid);

    sleepApplyButton_ = new QPushButton(QStringLiteral("保存并应用"), sleepPage_);
    sleepApplyButton_->setObjectName(QStringLiteral("SleepTimerApply"));
    sleepApplyButton_->setFixedSize(120, 34);
    sleepApplyButton_->setProperty("class", "ApplyButton");
    sleepApplyButton_->setEnabled(false);
    layout->addWidget(sleepApplyButton_, 0, Qt::AlignRight);

    // The edit is usable only while the custom choice is checked. Picking another choice disables
    // it again without clearing its text.
    connect(custom, &QCheckBox::toggled, customHoursEdit_, &QLineEdit::setEnabled);
    connect(sleepGroup_, &QButtonGroup::idClicked, this, &Floating_Panel::slotSleepTimerButtonsClicked);
    // Typing counts as a change to apply, as does a click on any choice. A setText from the
    // service's setting fires this too.
    connect(customHoursEdit_, &QLineEdit::textChanged, this, [this] { slotSleepTimerButtonsClicked(kCustomHours); });
    connect(sleepApplyButton_, &QPushButton::clicked, this, &Floating_Panel::applySleepTimer);
    sleepPage_->hide();
}

void Floating_Panel::toggleSleepPage() {
    // The page opens when hidden and closes when shown. Each opening re-reads the setting from the
    // service rather than relying on the page's last state.
    const bool open = sleepPage_->isHidden();
    if (open) {
        titleLabel_->setText(QStringLiteral("定时关机"));
        runDetached([panel = PanelRef(this)] { queryLogoutTime(panel); });
    }
    showPage(sleepPage_, open);
}

void Floating_Panel::queryLogoutTime(const PanelRef& panel) {
    const std::string token = APIWrapper::instance()->token();
    const char* text = nullptr;
    CoreLinkReply reply;
    // On failure, or when the text is null, the reply carries the result with an empty text, and
    // slotRecvUserOffTime then treats it as no setting.
    reply.result = coreLink().GetLogoutTime(token.c_str(), &text);
    // CoreLink's buffer is reused by its next call: the text is copied here.
    if (reply.result >= 0 && text) reply.text = QByteArray(text);
    // The reply is captured by value, so the copied text travels with it to the GUI thread.
    panel.onGui([reply](Floating_Panel* shown) { emit shown->SigRecvUserOffTime(reply); });
}

void Floating_Panel::slotRecvUserOffTime(const CoreLinkReply& reply) {
    const std::optional<QJsonObject> setting =
        reply.result >= 0 ? jsonvalue::parseObject(reply.text) : std::optional<QJsonObject>();
    // A failed query, unparsable text or a setting without "type" leaves the page's choices as
    // they were.
    if (setting && setting->contains(QLatin1String("type"))) {
        const int type = jsonvalue::intOf(*setting, "type");
        // setChecked does not emit idClicked, so checking the stored choice does not enable apply.
        // A type with no button checks nothing.
        if (QAbstractButton* choice = sleepGroup_->button(type)) choice->setChecked(true);
        if (type == kCustomHours) {
            // The service holds minutes and the edit shows hours by integer division: 180 shows as
            // 3, and 90 as 1. This setText fires textChanged and enables apply, which is why the
            // disable below must stay after it.
            customHoursEdit_->setText(QString::number(jsonvalue::intOf(*setting, "value") / 60));
        }
    }
    // What the service holds is not a change to apply.
    sleepApplyButton_->setEnabled(false);
}

void Floating_Panel::slotSleepTimerButtonsClicked(int) { sleepApplyButton_->setEnabled(true); }

void Floating_Panel::applySleepTimer() {
    // -1 when no choice is checked, for example when no setting arrived and nothing was clicked;
    // then nothing is sent.
    const int type = sleepGroup_->checkedId();
    if (type < 0) return;
    int minutes = 0;
    if (type == kCustomHours) {
        // "0" is still typeable on the way to a number; it, like an empty edit, would have
        // the machine shut down at once.
        if (!customHoursEdit_->hasAcceptableInput()) {
            qDebug("sleep timer: custom hours \"%s\" not in 1 to 11, nothing applied",
                   qPrintable(customHoursEdit_->text()));
            return;
        }
        // Hours become minutes here, so 5 hours sends 300. Every other type sends 0 minutes with
        // its id.
        minutes = lineEditToInt(customHoursEdit_) * 60;
    }
    // Type and minutes are copied into the worker. The page closes at once, before the service has
    // answered.
    runDetached([type, minutes] { setLogoutTime(type, minutes); });
    showPage(sleepPage_, false);
}

void Floating_Panel::setLogoutTime(int type, int value) {
    // Runs on the worker; a negative result pops up the last error, after the page has already
    // closed.
    if (APIWrapper::instance()->SetLogoutTime(type, value) < 0) runAction(actions::kPopupLastError);
}
