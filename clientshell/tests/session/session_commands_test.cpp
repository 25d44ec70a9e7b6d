// The session commands of the floating panel against the scripted CoreLink: the log-out by
// time slot, CoreLink's answer and what stays in use; one command at a time; restart and repair
// outcomes; leaving the desktop; and the sleep timer's page, its reading and what it applies.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "DebugLog.h"
#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "WidgetShots.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkCallbacks.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "pages/MainWindow.h"
#include "session/FloatingPanel.h"
#include "session/SessionProduct.h"
#include "widgets/MsgBox.h"

using testing_support::clickWhenShown;
using testing_support::serveEventsUntil;
using testing_support::Shown;

namespace {

// Scripted replies to the product query GetProductInUseService, both with status 100: one with an
// empty data list and one with product P2 in use. The log-out cases choose between them, and the
// leave-desktop test expects P2 to become the session's product.
constexpr char kNothingInUse[] = R"({"status":100,"data":[]})";
constexpr char kOtherInUse[] = R"({"status":100,"data":[{"productcode":"P2"}]})";

// Panel data whose online time holds a "-", so the time-slot flag stays as the service sent it.
std::string panelData(int timeSlotIn) {
    // For example, panelData(1) gives {"onlinetime":{"time_slot_in":1,"value":"--:--:--"}}, which
    // setTimeSlot scripts as the GetCurrentUsed reply.
    return R"({"onlinetime":{"time_slot_in":)" + std::to_string(timeSlotIn) + R"(,"value":"--:--:--"}})";
}

// Each test starts with the panel hidden, time slot 0, product P100 set, and five actions that
// record their names into ran_.
class SessionCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // core_ is built as a member before SetUp runs. If CoreLink did not start, the test stops
        // here.
        ASSERT_TRUE(core_.started);
        SessionProduct::instance().resetForTesting();
        // P100 is the product code that the log-out, restart and repair tests expect as the
        // export's only argument.
        SessionProduct::instance().setProduct(QString(), QStringLiteral("原神"), "P100");
        // The main window's ball's panel, with the boxes as the window registers them.
        panel_ = Floating_Panel::getInstance();
        for (const ActionName name : {actions::kLogoutShowGame, actions::kShowLastError, actions::kPopupLastError,
                                      actions::kShowMainWindow, actions::kShowReturnGame}) {
            // name is captured by value, so each handler records its own action's text, such as
            // "logout_show_game", which ran() later looks for.
            registerAction(name, &gui_, [this, name](void*) { ran_.push_back(name.text()); });
        }
        // CoreLink's own confirmation inside the log-out and the restart: accepted, as the
        // prompts' tests cover the boxes.
        for (const int code : {EVENT_CODE_CONFIRM_LOGOUT, EVENT_CODE_CONFIRM_RESTART}) {
            (*EventHandlers::instance())[code] = [](Structure::_CB_PARAM_&) { return 0; };
        }
        // No night package to begin with.
        setTimeSlot(0);
        // setTimeSlot shows the panel through showPanel, so it is hidden again and each test
        // begins with it closed.
        emit panel_->SigHidePanel();
    }

    void TearDown() override {
        // Workers are joined and their queued events delivered before the registries and product
        // are cleared, so a late result still finds its handlers.
        joinWorkers();
        QCoreApplication::processEvents();
        emit panel_->SigHidePanel();
        QCoreApplication::processEvents();
        ActionRegistry::instance()->clear();
        EventHandlers::instance()->clear();
        SessionProduct::instance().resetForTesting();
    }

    template <class Widget = QWidget>
    Widget* child(const QString& name) const {
        // A missing child adds a failure that names the object, and the null result is still
        // returned to the caller.
        Widget* found = panel_->findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Item names are "Item_" followed by the caption as UTF-8.
    QWidget* item(const char* caption) const { return child(QStringLiteral("Item_") + QString::fromUtf8(caption)); }
    // For example, timer(4) finds "Timer_4", the choice that enables the custom hours field in
    // these tests.
    QAbstractButton* timer(int id) const { return child<QAbstractButton>(QStringLiteral("Timer_%1").arg(id)); }
    QLineEdit* customHours() const { return child<QLineEdit>(QStringLiteral("CustomedLogoutTime")); }
    QPushButton* applyButton() const { return child<QPushButton>(QStringLiteral("SleepTimerApply")); }
    QWidget* sleepPage() const { return child(QStringLiteral("SleepTimerPage")); }
    // A press on the check box's own mark: the box is wider than what takes the click.
    void choose(int id) const {
        QAbstractButton* box = timer(id);
        // The click lands 8 pixels in from the left at half the box's height.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    }

    // The panel's data says which time slot the session is in.
    void setTimeSlot(int timeSlotIn) {
        // The panel's data is read through GetCurrentUsed, so scripting it and reopening the panel
        // sets the slot.
        core_.fake.setText("GetCurrentUsed", panelData(timeSlotIn));
        panel_->showPanel("P100");
        joinWorkers();
        // The panel's flag updates only once the worker's result is handled on the GUI thread,
        // hence the wait. An ASSERT here returns only from this helper.
        ASSERT_TRUE(serveEventsUntil([&] { return panel_->timeSlotFlag() == timeSlotIn; }));
    }

    // Runs a worker command to its end while the GUI thread answers what it asks.
    void runCommand(const std::function<void()>& command) {
        // done is atomic because the worker writes it while the GUI thread polls it.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            command();
            done = true;
        });
        // The GUI thread keeps serving events so that any box or queued call the worker raises is
        // answered. Joining without this could wait forever.
        EXPECT_TRUE(serveEventsUntil([&] { return done.load(); }));
        worker.join();
        // Delivers what the worker queued just before it ended.
        QCoreApplication::processEvents();
    }

    // The calls to the exports that end, restart or repair the remote machine, in order.
    std::vector<std::string> machineCalls() const {
        // Keeps only the machine exports and the product query in call order, across the whole
        // test.
        std::vector<std::string> names;
        for (const auto& [name, arguments] : core_.calls()) {
            if (name == "CloseServer" || name == "LogoutServer2" || name == "RestartServer" ||
                name == "RepairRemoteServer" || name == "GetProductInUseService") {
                names.push_back(name);
            }
        }
        return names;
    }

    // True if the action ran at least once since ran_ was last cleared.
    bool ran(const std::string& name) const { return std::count(ran_.begin(), ran_.end(), name) > 0; }

    // Opens the sleep page and waits for the service's setting to be shown.
    void openSleepPage() {
        // The count is taken first, so the wait is for a new GetLogoutTime call rather than an
        // earlier one.
        const int before = core_.fake.count("GetLogoutTime");
        QTest::mouseClick(item("定时关机"), Qt::LeftButton);
        ASSERT_TRUE(core_.fake.waitForCalls("GetLogoutTime", before + 1));
        // Joins the reading worker, then lets its result reach the page before the test inspects
        // it.
        joinWorkers();
        QCoreApplication::processEvents();
    }

    StartedCoreLink core_;
    QObject gui_;
    // Members are built in declaration order, so this runs before window_ is constructed.
    const bool noLeftoverPanel_ = testing_support::removeLeftoverPanel();
    MainWindow window_;
    Floating_Panel* panel_ = nullptr;
    std::vector<std::string> ran_;
};

TEST_F(SessionCommandsTest, TheLogOutFollowsTheTimeSlotCoreLinksAnswerAndWhatStaysInUse) {
    const struct {
        const char* what;
        int timeSlot;
        int logoutResult;
        const char* inUse;
        // As traced in the cases, nightAnswer 0 leads to CloseServer only, and nightAnswer 1 leads
        // to no machine call at all.
        int nightAnswer;  // -1: no night-package box expected; 0 first button, 1 second
        std::vector<std::string> calls;
        bool cardClosed;
    } cases[] = {
        {"logged out, nothing left in use", 0, 1, kNothingInUse, -1, {"LogoutServer2", "GetProductInUseService"}, true},
        {"declined in CoreLink, another product in use", 0, 0, kOtherInUse, -1,
         {"LogoutServer2", "GetProductInUseService"}, false},
        {"time slot 2 is no night package", 2, 1, kNothingInUse, -1, {"LogoutServer2", "GetProductInUseService"}, true},
        {"the log-out failed", 0, -3, kNothingInUse, -1, {"LogoutServer2"}, false},
        {"night package: leave instead", 1, 1, kNothingInUse, 0, {"CloseServer"}, false},
        {"night package: cancelled", 1, 1, kNothingInUse, 1, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setTimeSlot(c.timeSlot);
        core_.fake.setResult("LogoutServer2", c.logoutResult);
        core_.fake.setText("GetProductInUseService", c.inUse);
        // Calls are counted from this index so that earlier cases do not count.
        const size_t before = core_.calls().size();
        ran_.clear();
        Shown night;
        // The box is answered with its first button when nightAnswer is 0, and its second button
        // otherwise.
        if (c.nightAnswer >= 0) clickWhenShown(c.nightAnswer == 0, &night);
        DebugLog log;
        // logoutService is static and receives the panel through a PanelRef, running on the worker
        // thread.
        runCommand([panel = Floating_Panel::PanelRef(panel_)] { Floating_Panel::logoutService(panel); });

        std::vector<std::string> calls;
        const auto all = core_.calls();
        for (size_t i = before; i < all.size(); ++i) {
            const std::string& name = all[i].first;
            if (name == "CloseServer" || name == "LogoutServer2" || name == "GetProductInUseService") {
                calls.push_back(name);
                if (name == "LogoutServer2") {
                    // Every LogoutServer2 call passes exactly the session's product code.
                    EXPECT_EQ(all[i].second, std::vector<std::string>{"P100"});
                }
            }
        }
        EXPECT_EQ(calls, c.calls);
        // cardClosed means the "logout_show_game" action ran. In the cases it does so when
        // LogoutServer2 returned 1 and nothing else was in use.
        EXPECT_EQ(ran("logout_show_game"), c.cardClosed);
        EXPECT_EQ(night.answered, c.nightAnswer >= 0);
        if (night.answered) {
            EXPECT_EQ(night.text, QString::fromUtf8("包夜时段不支持注销功能，是否要离开桌面？"));
            EXPECT_EQ(night.firstCaption, QString::fromUtf8("离开桌面"));
            EXPECT_FALSE(night.defaultIsFirst);
            // Leaving a night package closes the player only: no return card.
            EXPECT_FALSE(ran("show_return_game"));
        }
        // A failed log-out looks at whether the player still runs, and starts nothing.
        EXPECT_EQ(log.text().contains(QStringLiteral("exe____ StreamPlayer processes")), c.logoutResult < 0);
        // After every outcome the log-out item is enabled again and the panel is hidden.
        EXPECT_TRUE(item("注销")->isEnabled());
        EXPECT_FALSE(panel_->isVisible());
    }
}

TEST_F(SessionCommandsTest, ACommandWhileAnotherRunsIsDroppedAndTheNextOneRuns) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // RestartServer blocks on the shared future until release is set. The lambda holds its own
    // copy of the future.
    core_.fake.onCall("RestartServer", [released] { released.wait(); });
    panel_->restartAsync();
    // Waits until the restart is inside the export, so the later commands find it running.
    ASSERT_TRUE(core_.fake.waitForCalls("RestartServer", 1));

    DebugLog log;
    panel_->logoutAsync();
    panel_->repairAsync();
    runAction(actions::kCloseGameClient);
    // Three messages are expected: from the log-out, the repair and the close-game-client action.
    // The result is kept and the restart released before asserting, so a failure cannot leave the
    // worker blocked for TearDown's join.
    const bool dropped = serveEventsUntil([] { return DebugLog::text().count(QStringLiteral("is running")) == 3; });
    release.set_value();
    joinWorkers();
    ASSERT_TRUE(dropped) << log.text().toStdString();
    // Only the restart reached CoreLink; the dropped commands made no machine calls.
    EXPECT_EQ(machineCalls(), std::vector<std::string>{"RestartServer"});
    EXPECT_TRUE(log.text().contains(QStringLiteral("log-out dropped: restart is running")));

    // With the hook cleared and the restart finished, the next log-out is accepted.
    core_.fake.onCall("RestartServer", {});
    panel_->logoutAsync();
    joinWorkers();
    EXPECT_EQ(core_.fake.count("LogoutServer2"), 1);
}

TEST_F(SessionCommandsTest, RestartAndRepairReportWhatCameOfThem) {
    const struct {
        const char* what;
        const char* exportName;
        int result;
        bool lastError;
        bool repaired;
    } cases[] = {
        {"restarted", "RestartServer", 0, false, false},
        {"restart failed", "RestartServer", -7, true, false},
        {"repaired", "RepairRemoteServer", 0, false, true},
        {"repair failed", "RepairRemoteServer", -2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core_.fake.setResult(c.exportName, c.result);
        ran_.clear();
        Shown box;
        // Only a successful repair shows a box, and its first button is clicked.
        if (c.repaired) clickWhenShown(true, &box);
        const bool restart = std::string(c.exportName) == "RestartServer";
        runCommand([panel = Floating_Panel::PanelRef(panel_), restart] {
            restart ? Floating_Panel::restartServer(panel) : Floating_Panel::repairServer(panel);
        });
        EXPECT_EQ(ran("show_last_error"), c.lastError);
        EXPECT_EQ(box.answered, c.repaired);
        if (box.answered) {
            EXPECT_EQ(box.text, QString::fromUtf8("修复成功"));
            EXPECT_FALSE(box.secondVisible);
        }
        const auto calls = core_.calls();
        ASSERT_FALSE(calls.empty());
        // Calls build up across cases, so the search runs from the end to find this case's call.
        const auto last = std::find_if(calls.rbegin(), calls.rend(), [&](const auto& call) {
            return call.first == c.exportName;
        });
        ASSERT_NE(last, calls.rend());
        EXPECT_EQ(last->second, std::vector<std::string>{"P100"});
    }
    EXPECT_TRUE(item("重启")->isEnabled());
    // The panel's restart reports position "2" with the machine's address.
    bool reported = false;
    // Looks through all events the test sent for at least one restart at position "2".
    for (const auto& [event, data] : core_.sentEvents()) {
        reported |= event == "restart" && data.value("restart_event_position").toString() == "2";
    }
    EXPECT_TRUE(reported);
}

TEST_F(SessionCommandsTest, LeavingTheDesktopAsksFirstThenClosesThePlayerAndShowsTheReturnCard) {
    core_.fake.setText("GetProductInUseService", kOtherInUse);
    panel_->show();
    Shown cancelled;
    // The first attempt is answered with the second button, which cancels.
    clickWhenShown(false, &cancelled);
    QTest::mouseClick(item("离开桌面"), Qt::LeftButton);
    ASSERT_TRUE(cancelled.answered);
    EXPECT_EQ(cancelled.text, QString::fromUtf8("确定要离开桌面吗？离开不会停止扣费"));
    EXPECT_EQ(cancelled.firstCaption, QString::fromUtf8("离开桌面"));
    EXPECT_EQ(cancelled.secondCaption, QString::fromUtf8("取消"));
    EXPECT_FALSE(cancelled.defaultIsFirst);
    // Even when cancelled, the panel is hidden and no machine call is made.
    EXPECT_FALSE(panel_->isVisible());
    joinWorkers();
    EXPECT_EQ(machineCalls(), std::vector<std::string>{});

    Shown left;
    clickWhenShown(true, &left);
    QTest::mouseClick(item("离开桌面"), Qt::LeftButton);
    ASSERT_TRUE(left.answered);
    EXPECT_TRUE(item("离开桌面")->isEnabled());
    joinWorkers();
    ASSERT_TRUE(serveEventsUntil([&] { return ran("show_return_game"); }));
    // Accepting closes the player first, then queries the products in use.
    EXPECT_EQ(machineCalls(), (std::vector<std::string>{"CloseServer", "GetProductInUseService"}));
    // "show_mainWindow" is the first action recorded, ahead of the return card.
    EXPECT_EQ(ran_.front(), "show_mainWindow");
    // The product query made the product in use the session's.
    EXPECT_EQ(SessionProduct::instance().product().code, "P2");
}

TEST_F(SessionCommandsTest, TheSleepPageShowsTheServicesSettingWithNothingToApplyYet) {
    panel_->show();
    const struct {
        const char* what;
        int result;
        const char* reply;
        int checked;
        const char* hours;
    } cases[] = {
        {"custom three hours", 0, R"({"type":4,"value":180})", 4, "3"},
        {"thirty minutes", 0, R"({"type":1,"value":0})", 1, "3"},
        {"a type no choice has", 0, R"({"type":9})", 1, "3"},
        {"no type", 0, R"({"value":60})", 1, "3"},
        {"not JSON", 0, "<html>502</html>", 1, "3"},
        {"a JSON array", 0, "[4,180]", 1, "3"},
        {"failed", -2, R"({"type":5})", 1, "3"},
        {"unlimited, as a text", 0, R"({"type":"5","value":"0"})", 5, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the result code and the reply text are scripted, so "failed" has a readable reply
        // that must still be ignored.
        core_.fake.setResult("GetLogoutTime", c.result);
        core_.fake.setText("GetLogoutTime", c.reply);
        openSleepPage();
        ASSERT_TRUE(sleepPage()->isVisible());
        EXPECT_EQ(panel_->titleLabel()->text(), QString::fromUtf8("定时关机"));
        EXPECT_TRUE(timer(c.checked)->isChecked());
        EXPECT_EQ(customHours()->text(), QString::fromUtf8(c.hours));
        // The custom hours field is enabled only when choice 4 is checked.
        EXPECT_EQ(customHours()->isEnabled(), c.checked == 4);
        // Nothing can be applied until the user changes a choice.
        EXPECT_FALSE(applyButton()->isEnabled());
        if (c.checked == 4) checkAndShoot(panel_, "floating_panel_sleep_timer");
        // A second click goes back to the default page.
        QTest::mouseClick(item("定时关机"), Qt::LeftButton);
        EXPECT_FALSE(sleepPage()->isVisible());
        EXPECT_EQ(panel_->titleLabel()->text(), QString::fromUtf8("在线时长"));
    }
    // None of the readings, including the failed one, pops up an error.
    EXPECT_FALSE(ran("popup_last_error"));
}

TEST_F(SessionCommandsTest, AppliedChoicesGoToTheServiceAndReopenAsTheyWere) {
    panel_->show();
    core_.fake.setText("GetLogoutTime", R"({"type":0,"value":0})");
    openSleepPage();
    ASSERT_FALSE(applyButton()->isEnabled());

    // Custom three hours.
    choose(4);
    EXPECT_TRUE(applyButton()->isEnabled());
    ASSERT_TRUE(customHours()->isEnabled());
    customHours()->clear();
    // Three hours are sent as minutes: 3 × 60 gives SetLogoutTime("4", "180").
    QTest::keyClicks(customHours(), "3");
    QTest::mouseClick(applyButton(), Qt::LeftButton);
    // Applying closes the sleep page.
    EXPECT_FALSE(sleepPage()->isVisible());
    joinWorkers();
    // The reply is scripted to match what was applied, so reopening shows choice 4 with "3".
    core_.fake.setText("GetLogoutTime", R"({"type":4,"value":180})");
    openSleepPage();
    EXPECT_TRUE(timer(4)->isChecked());
    EXPECT_EQ(customHours()->text(), "3");

    // Unlimited: no value.
    choose(5);
    EXPECT_FALSE(customHours()->isEnabled());
    // Unlimited sends "0" as its value.
    QTest::mouseClick(applyButton(), Qt::LeftButton);
    joinWorkers();

    CallList set;
    for (const auto& call : core_.calls()) {
        if (call.first == "SetLogoutTime") set.push_back(call);
    }
    EXPECT_EQ(set, (CallList{{"SetLogoutTime", {"4", "180"}}, {"SetLogoutTime", {"5", "0"}}}));
    std::vector<std::string> results;
    for (const auto& [event, data] : core_.sentEvents()) {
        if (event == "PC_timed_shutdown_result") results.push_back(data.value("timed_shutdown_result").toString().toStdString());
    }
    // One result event is sent per successful apply, with "5" and then "6".
    EXPECT_EQ(results, (std::vector<std::string>{"5", "6"}));
    EXPECT_FALSE(ran("popup_last_error"));

    // The service refuses: its error pops up.
    core_.fake.setResult("SetLogoutTime", -3);
    openSleepPage();
    choose(1);
    QTest::mouseClick(applyButton(), Qt::LeftButton);
    joinWorkers();
    ASSERT_TRUE(serveEventsUntil([&] { return ran("popup_last_error"); }));
}

TEST_F(SessionCommandsTest, CustomHoursOutsideOneToElevenAreNotSent) {
    panel_->show();
    core_.fake.setText("GetLogoutTime", R"({"type":0,"value":0})");
    const struct {
        const char* typed;
        const char* shown;
        bool sent;
    } cases[] = {{"11", "11", true}, {"12", "12", false}, {"99", "99", false}, {"123", "12", false},
                 {"x", "", false}, {"-1", "1", true},   {"0", "0", false},   {"", "", false}};
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A refused apply leaves the page open, so it is reopened only after a value was sent.
        if (!sleepPage()->isVisible()) openSleepPage();
        choose(4);
        customHours()->clear();
        QTest::keyClicks(customHours(), c.typed);
        // The validator lets two digits past 11 through on the way to a number, and "0".
        EXPECT_EQ(customHours()->text(), QString::fromUtf8(c.shown));
        QTest::mouseClick(applyButton(), Qt::LeftButton);
        // The page stays visible exactly when nothing was sent.
        EXPECT_EQ(sleepPage()->isVisible(), !c.sent);
        joinWorkers();
        sent += c.sent;
        EXPECT_EQ(core_.fake.count("SetLogoutTime"), sent);
    }
    std::vector<std::vector<std::string>> minutes;
    for (const auto& [name, arguments] : core_.calls()) {
        if (name == "SetLogoutTime") minutes.push_back(arguments);
    }
    // Only "11" (660 minutes) and "1" (60 minutes) reached the service, both as type 4.
    EXPECT_EQ(minutes, (std::vector<std::vector<std::string>>{{"4", "660"}, {"4", "60"}}));
}

}  // namespace
