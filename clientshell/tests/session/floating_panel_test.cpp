// The floating panel against the scripted CoreLink: the online time and the cost read from the
// current use, the quality and display-mode commands off the GUI thread, the monitoring chart of
// the real plug-in (and none), the product query writing the session product, and the icon
// fetched for the return card over verified HTTPS.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "WidgetShots.h"
#include "core/ActionBinding.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "netchart/SChart.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/FloatingPanel.h"
#include "session/GameRepair.h"
#include "session/SessionProduct.h"
#include "testbed/ImageHost.h"
#include "widgets/BaseDlg.h"

using testing_support::serveEventsUntil;

namespace {

// Builds the reply of the scripted GetCurrentUsed: time_slot_in goes in as a bare JSON token,
// value as a string and showMoney as a bare boolean. used_money 12.5 and xingbei_amount 88 are
// fixed, so the money labels always read 12.5 and 88. The text time_slot_status is followed by
// false, which starts at offset 20, so replace(20, 5, "true ") swaps it in place and keeps the
// JSON valid.
std::string currentUse(const char* timeSlotIn, const char* value, const char* showMoney = "true") {
    return std::string(R"({"time_slot_status":false,"time_slot_msg":"包夜","onlinetime":{"time_slot_in":)") +
           timeSlotIn + R"(,"value":")" + value + R"("},"is_show_used_money":)" + showMoney +
           R"(,"used_money":"12.5","xingbei_amount":"88"})";
}

// Runs a named action from a thread other than the GUI thread, as CoreLink's threads do.
void runFromCoreLinkThread(ActionName name, void* argument = nullptr) {
    // Joining makes the action return before this does, but anything it queued to the GUI thread
    // still needs an event pass or serveEventsUntil.
    std::thread([name, argument] { runAction(name, argument); }).join();
}

// Floating_Panel is a singleton that outlives each test, while the scripted CoreLink, the counters
// and the action context are made fresh for every test.
class FloatingPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(core_.started);
        // Clears the bitrate mode and product a previous test left in the singleton, so each test
        // starts from mode 0 and no product.
        SessionProduct::instance().resetForTesting();
        panel_ = Floating_Panel::getInstance();
        panel_->registerPanelActions();
        // Actions are bound to gui_ as their context object, and popups_ is how the tests see that
        // a failed CoreLink call was reported.
        registerAction(actions::kPopupLastError, &gui_, [this](void*) { ++popups_; });
        registerAction(actions::kShowReturnGame, &gui_, [this](void*) { ++returnCards_; });
        // Default reply: not in a time slot, 01:02:03 online, money shown, so a freshly opened
        // panel starts counting.
        core_.fake.setText("GetCurrentUsed", currentUse("0", "01:02:03"));
    }

    void TearDown() override {
        // Workers are joined first and their queued results delivered, so nothing reaches a
        // cleared registry. The panel is then hidden and that hide is processed, because the
        // singleton survives into the next test.
        joinWorkers();
        QCoreApplication::processEvents();
        emit panel_->SigHidePanel();
        QCoreApplication::processEvents();
        // Drops the lambdas that capture this fixture, which would otherwise fire into a destroyed
        // object in a later test.
        ActionRegistry::instance()->clear();
        SessionProduct::instance().resetForTesting();
        // The full-screen test changes asyncReso, and the full-screen item starts hidden only at
        // 0.
        GlobalContext::instance().asyncReso = 0;
    }

    template <class Widget = QWidget>
    Widget* child(const QString& name) const {
        // findChild searches the panel's whole tree by objectName. A miss is recorded with the
        // name, but null is still returned.
        Widget* found = panel_->findChild<Widget*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Panel items are named Item_ plus their UTF-8 caption.
    QWidget* item(const char* caption) const { return child(QStringLiteral("Item_") + QString::fromUtf8(caption)); }
    QString text(const char* label) const { return child<QLabel>(QLatin1String(label))->text(); }
    QTimer* onlineTimer() const { return child<QTimer>(QStringLiteral("OnlineTimer")); }
    QAbstractButton* quality(int id) const { return child<QAbstractButton>(QStringLiteral("Quality_%1").arg(id)); }
    QPushButton* applyButton() const { return child<QPushButton>(QStringLiteral("QualityApply")); }
    // The promotion button is its own top-level window, not a child of the panel, so findChild
    // would not reach it.
    static QWidget* promotionButton() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QLatin1String("PromotionButton")) return window;
        }
        ADD_FAILURE() << "no promotion button";
        return nullptr;
    }
    void click(QWidget* widget) const { QTest::mouseClick(widget, Qt::LeftButton); }

    // Opens the panel and waits for the current use to be shown.
    void openPanel() {
        // The call count is taken before showing because the fake keeps counting across reopens.
        // The wait, the join and the event pass together make sure the reply has reached the
        // labels before a test reads them.
        const int before = core_.fake.count("GetCurrentUsed");
        panel_->showPanel("P1");
        ASSERT_TRUE(core_.fake.waitForCalls("GetCurrentUsed", before + 1));
        joinWorkers();
        QCoreApplication::processEvents();
    }

    int eventCount(const std::string& name) const {
        int count = 0;
        // Adds one for each sent event with that name; the bool converts to 0 or 1.
        for (const auto& [event, data] : core_.sentEvents()) count += event == name;
        return count;
    }

    // A CoreLink started with a scripted fake; started is checked in SetUp.
    StartedCoreLink core_;
    QObject gui_;
    Floating_Panel* panel_ = nullptr;
    int popups_ = 0;
    int returnCards_ = 0;
};

TEST_F(FloatingPanelTest, TheOnlineTimeCountsOnFromTheServiceOnlyWhileThePanelIsOpen) {
    openPanel();
    EXPECT_EQ(text("OnlineTime"), "01:02:03");
    // One timer tick moves 01:02:03 to 01:02:04, so the count runs on from the service's value
    // rather than from zero.
    ASSERT_TRUE(serveEventsUntil([&] { return text("OnlineTime") == "01:02:04"; }));
    // Closed right after a tick: the next one stops the count without moving it.
    emit panel_->SigHidePanel();
    EXPECT_FALSE(panel_->isVisible());
    // The timer stops on a later tick, not at the moment of hiding, which is why this waits for
    // it.
    ASSERT_TRUE(serveEventsUntil([&] { return !onlineTimer()->isActive(); }));
    EXPECT_EQ(text("OnlineTime"), "01:02:04");
    // Both texts come from the fixed used_money 12.5 and xingbei_amount 88 in currentUse.
    EXPECT_EQ(text("UsedMoney"), QString::fromUtf8("已经消费 12.5星贝"));
    EXPECT_EQ(text("Balance"), QString::fromUtf8("星贝余额 88星贝"));
}

TEST_F(FloatingPanelTest, WhatTheCurrentUseShows) {
    // online is the label after the reply, counting whether the timer runs, timeSlotFlag what the
    // panel keeps from time_slot_in (1 stays 1, 2 reads back as 0), and usedMoney is empty when
    // is_show_used_money is false. Only a three-field value without '-' counts on: 00:00:59 and
    // 00:10:00 count, while --:--:--, 5:07 and an empty value show as they are and stop the timer.
    const struct {
        const char* what;
        std::string reply;
        const char* online;  // the label right after the reply
        bool counting;
        int timeSlotFlag;
        const char* usedMoney;
    } cases[] = {
        {"night package: the service's text", currentUse("1", "01:02:03"), "01:02:03", false, 1, "已经消费 12.5星贝"},
        {"a value with '-'", currentUse("0", "--:--:--"), "--:--:--", false, 0, "已经消费 12.5星贝"},
        {"a restart clears the flag", currentUse("2", "00:00:59"), "00:00:59", true, 0, "已经消费 12.5星贝"},
        {"not three numbers: no count from earlier fields", currentUse("0", "5:07"), "5:07", false, 0,
         "已经消费 12.5星贝"},
        {"an empty value", currentUse("0", ""), "", false, 0, "已经消费 12.5星贝"},
        {"no money shown", currentUse("0", "00:10:00", "false"), "00:10:00", true, 0, ""},
        {"the time-slot offer stays hidden", currentUse("0", "00:10:00").replace(20, 5, "true "), "00:10:00", true, 0,
         "已经消费 12.5星贝"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case after a panel that counts, so a stale count would show.
        core_.fake.setText("GetCurrentUsed", currentUse("0", "03:00:00"));
        openPanel();
        // Confirms the count is running before the case's reply, so a case that expects no count
        // really stopped it.
        ASSERT_TRUE(onlineTimer()->isActive());
        core_.fake.setText("GetCurrentUsed", c.reply);
        openPanel();
        EXPECT_EQ(text("OnlineTime"), QString::fromUtf8(c.online));
        EXPECT_EQ(onlineTimer()->isActive(), c.counting);
        EXPECT_EQ(panel_->timeSlotFlag(), c.timeSlotFlag);
        EXPECT_EQ(text("UsedMoney"), QString::fromUtf8(c.usedMoney));
        // The button stays hidden in every case, including the one with time_slot_status set to
        // true.
        EXPECT_TRUE(promotionButton()->isHidden());
    }
    EXPECT_EQ(popups_, 0);
}

TEST_F(FloatingPanelTest, AFailedOrNonJsonCurrentUseChangesNothing) {
    openPanel();
    const QString shown = text("OnlineTime");
    for (const char* reply : {"<html>502</html>", "[1,2,3]", "", R"({"onlinetime":)"}) {
        SCOPED_TRACE(reply);
        core_.fake.setText("GetCurrentUsed", reply);
        openPanel();
        // The label keeps what it showed, though the still-running timer may have moved it one
        // tick from 01:02:03 to 01:02:04.
        EXPECT_TRUE(text("OnlineTime") == shown || text("OnlineTime") == "01:02:04");
        // Balance staying 88 shows that the bad reply wrote none of the labels.
        EXPECT_EQ(text("Balance"), QString::fromUtf8("星贝余额 88星贝"));
    }
    EXPECT_EQ(popups_, 0);

    core_.fake.setText("GetCurrentUsed", currentUse("1", "09:09:09"));
    // A well-formed reply with a failing result: the result wins, so the error is reported and
    // 09:09:09 is not shown.
    core_.fake.setResult("GetCurrentUsed", -2);
    openPanel();
    ASSERT_TRUE(serveEventsUntil([&] { return popups_ == 1; }));
    EXPECT_NE(text("OnlineTime"), "09:09:09");
}

TEST_F(FloatingPanelTest, AppliedQualityGoesToThePlayerOffTheGuiThreadAndReopensChecked) {
    openPanel();
    // After the reset the mode is 0, which is why quality 0 starts checked.
    ASSERT_EQ(SessionProduct::instance().bitrateMode(), 0);
    click(item("切换画质"));
    QWidget* page = child(QStringLiteral("QualityPage"));
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(panel_->titleLabel()->text(), QString::fromUtf8("切换画质"));
    EXPECT_TRUE(quality(0)->isChecked());
    // Apply stays off until a choice differs from the current mode.
    EXPECT_FALSE(applyButton()->isEnabled());
    checkAndShoot(panel_, "floating_panel_quality");

    click(quality(1));
    EXPECT_TRUE(applyButton()->isEnabled());
    click(applyButton());
    ASSERT_TRUE(core_.fake.waitForCalls("ChangeBitrate", 1));
    joinWorkers();
    // Copies the recorded calls. Exactly one ChangeBitrate exists at this point, so find_if finds
    // it.
    const auto calls = core_.fake.calls();
    const auto sent = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.name == "ChangeBitrate"; });
    EXPECT_EQ(sent->arguments, std::vector<std::string>{"1"});
    // The command must run on a worker, not on the GUI thread the test runs on.
    EXPECT_NE(sent->thread, std::this_thread::get_id());
    EXPECT_EQ(eventCount("PC_control_panel_quality"), 1);
    // The applied mode is written to SessionProduct, so the page checks it on reopening.
    EXPECT_EQ(SessionProduct::instance().bitrateMode(), 1);
    EXPECT_FALSE(page->isVisible());
    EXPECT_TRUE(child(QStringLiteral("DefaultPage"))->isVisible());
    EXPECT_EQ(panel_->titleLabel()->text(), QString::fromUtf8("在线时长"));

    click(item("切换画质"));
    // Reopening checks the applied mode 1 and disables Apply again, since nothing differs from it
    // yet.
    EXPECT_TRUE(quality(1)->isChecked());
    EXPECT_FALSE(applyButton()->isEnabled());
    // A second click on the item goes back without applying.
    click(item("切换画质"));
    EXPECT_FALSE(page->isVisible());

    // Every way of closing goes back to the default page.
    click(item("切换画质"));
    // Escape hides the panel and also leaves the quality page.
    QTest::keyClick(panel_, Qt::Key_Escape);
    EXPECT_FALSE(panel_->isVisible());
    EXPECT_FALSE(page->isVisible());
    openPanel();
    EXPECT_TRUE(child(QStringLiteral("DefaultPage"))->isVisible());
    EXPECT_EQ(panel_->titleLabel()->text(), QString::fromUtf8("在线时长"));

    // A refused change keeps the new choice and reports the last error.
    core_.fake.setResult("ChangeBitrate", -2);
    click(item("切换画质"));
    click(quality(4));
    click(applyButton());
    ASSERT_TRUE(serveEventsUntil([&] { return popups_ == 1; }));
    // The mode is stored before the result is known, so the refused 4 is kept.
    EXPECT_EQ(SessionProduct::instance().bitrateMode(), 4);
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(popups_, 1);
}

TEST_F(FloatingPanelTest, TheFullScreenItemFollowsTheAsynchronousResolution) {
    openPanel();
    QWidget* fullScreen = item("全屏开关");
    EXPECT_FALSE(fullScreen->isVisible());
    // The item shows only while asyncReso is 1. The sequence 1, 0, 2, 1 gives visible, hidden,
    // hidden, visible, which also leaves it visible for the clicks below.
    for (const int reso : {1, 0, 2, 1}) {
        SCOPED_TRACE(reso);
        GlobalContext::instance().asyncReso = reso;
        // Posted from a non-GUI thread, so the panel must move the update to the GUI thread; the
        // wait covers that hop.
        runFromCoreLinkThread(actions::kAsyncReso);
        ASSERT_TRUE(serveEventsUntil([&] { return fullScreen->isVisible() == (reso == 1); }));
    }

    click(fullScreen);
    ASSERT_TRUE(core_.fake.waitForCalls("ChangeDisplayMode", 1));
    joinWorkers();
    // The last recorded call is the ChangeDisplayMode just made, with argument "0", sent from a
    // worker.
    EXPECT_EQ(core_.fake.calls().back().arguments, std::vector<std::string>{"0"});
    EXPECT_NE(core_.fake.calls().back().thread, std::this_thread::get_id());
    EXPECT_EQ(popups_, 0);
    core_.fake.setResult("ChangeDisplayMode", -2);
    click(fullScreen);
    ASSERT_TRUE(serveEventsUntil([&] { return popups_ == 1; }));

    // Leaving on player exit hides the full-screen item as well as the panel.
    panel_->hideForPlayerExit();
    EXPECT_FALSE(panel_->isVisible());
    EXPECT_TRUE(fullScreen->isHidden());
}

// The shown chart window of the real plug-in, and its delay reading. Charts of earlier panels
// live on hidden (a chart is never freed).
QLabel* chartDelayLabel() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        if (auto* label = window->findChild<QLabel*>(QStringLiteral("lbDelayValue"))) return label;
    }
    return nullptr;
}

TEST_F(FloatingPanelTest, TheMonitoringChartShowsTheSamplesCopiedOffCoreLinksBuffer) {
    SChart* chart = panel_->chart();
    ASSERT_NE(chart, nullptr) << "the plug-in beside the program";
    openPanel();
    EXPECT_FALSE(chart->isVisible());
    click(item("监测系统"));
    EXPECT_TRUE(chart->isVisible());
    // One monitoring event per toggle; the second toggle below makes 2.
    EXPECT_EQ(eventCount("PC_real_time_monitoring"), 1);

    protocol::PsTrackData sample;
    sample.delay = 250;
    sample.netflow = 750;
    sample.packetLoss = 7.5f;
    // The sample goes in as a raw pointer and the buffer is zeroed as soon as the action returns.
    // Only a panel that copied the bytes first can show 250ms; one that kept the pointer would
    // read 0.
    std::thread([&] {
        auto bytes = protocol::EncodePsTrackData(sample);
        runAction(actions::kPsTrack, bytes.data());
        // CoreLink reuses its buffer at once.
        bytes.fill(0);
    }).join();
    QLabel* delay = chartDelayLabel();
    ASSERT_NE(delay, nullptr);
    ASSERT_TRUE(serveEventsUntil([&] { return delay->text() == "250ms"; }));

    click(item("监测系统"));
    EXPECT_FALSE(chart->isVisible());
    EXPECT_EQ(eventCount("PC_real_time_monitoring"), 2);

    // Forced visible so that the player exit below must hide it and reset the delay to 0ms.
    chart->setVisible(true);
    panel_->hideForPlayerExit();
    EXPECT_FALSE(chart->isVisible());
    ASSERT_TRUE(serveEventsUntil([&] { return delay->text() == "0ms"; })) << "cleared";
}

TEST_F(FloatingPanelTest, WithoutNetChartMonitoringAndSamplesDoNothing) {
    SChart* const kept = panel_->chart();
    // Removes the chart from the singleton, which is why the kept one is put back at the end for
    // later tests.
    panel_->setChartForTesting(nullptr);
    openPanel();
    click(item("监测系统"));
    std::array<uint8_t, protocol::kPsTrackDataSize> bytes{};
    // A zeroed sample and a null pointer are both sent; neither may crash or send a monitoring
    // event.
    runFromCoreLinkThread(actions::kPsTrack, bytes.data());
    runFromCoreLinkThread(actions::kPsTrack, nullptr);
    QCoreApplication::processEvents();
    panel_->hideForPlayerExit();
    EXPECT_EQ(eventCount("PC_real_time_monitoring"), 0);
    EXPECT_FALSE(panel_->isVisible());
    panel_->setChartForTesting(kept);
}

TEST_F(FloatingPanelTest, ADragMovesThePanelAndItsPromotionButtonAlong) {
    openPanel();
    panel_->move(100, 100);
    const QPoint start = panel_->pos();
    // Grip point inside the panel. The press is at grip, in global terms start + grip, and the
    // move adds (30, 40), so a panel at (100, 100) ends at (130, 140).
    const QPoint grip(200, 20);
    QMouseEvent press(QEvent::MouseButtonPress, grip, start + grip, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel_, &press);
    QMouseEvent move(QEvent::MouseMove, grip + QPoint(30, 40), start + grip + QPoint(30, 40), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel_, &move);
    EXPECT_EQ(panel_->pos(), start + QPoint(30, 40));
    const QRect frame = panel_->frameGeometry();
    // The button's left edge is one pixel past the frame's right edge, and its bottom matches the
    // frame's bottom. frame.bottom() + 1 - height is its top.
    EXPECT_EQ(promotionButton()->pos(), QPoint(frame.right() + 1, frame.bottom() + 1 - promotionButton()->height()));
    // It follows the drag even while hidden.
    EXPECT_TRUE(promotionButton()->isHidden());
}

TEST_F(FloatingPanelTest, TheRepairItemIsOffWhileARepairRuns) {
    openPanel();
    // The repair is found by type among the panel's children.
    auto* repair = panel_->findChild<GameRepair*>();
    ASSERT_NE(repair, nullptr);
    EXPECT_FALSE(repair->isVisible()) << "a window of its own, not drawn in the panel";
    QWidget* repairItem = item("修复");
    // busyChanged alone drives the item: true disables it and false enables it again.
    emit repair->busyChanged(true);
    EXPECT_FALSE(repairItem->isEnabled());
    emit repair->busyChanged(false);
    EXPECT_TRUE(repairItem->isEnabled());
}

TEST_F(FloatingPanelTest, TheNightPackageOfThePromotionButtonIsTakenOnlyWhenAccepted) {
    int lastErrors = 0;
    // Counted apart from popups_, because the refused switch reports through kShowLastError.
    registerAction(actions::kShowLastError, &gui_, [&lastErrors](void*) { ++lastErrors; });
    openPanel();
    auto* promotion = qobject_cast<QPushButton*>(promotionButton());
    ASSERT_NE(promotion, nullptr);
    const struct {
        const char* what;
        bool accept;
        int result;
        int switches;
        int lastErrors;
    } cases[] = {{"declined", false, 0, 0, 0}, {"accepted", true, 0, 1, 0}, {"refused", true, -3, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core_.fake.setResult("SwitchTimeslotMode", c.result);
        // Reshown for each case, because the click hides the panel.
        panel_->show();
        // Registered before the click that opens the box. The box must carry the service's
        // time_slot_msg, and its first button accepts while its second declines.
        testing_support::whenModalShows<BaseDlg>([&c](BaseDlg* box) {
            const auto* text = box->findChild<QLabel*>(QStringLiteral("MessageText"));
            EXPECT_TRUE(text && text->text() == QString::fromUtf8("包夜")) << "the service's time-slot message";
            QTest::mouseClick(c.accept ? box->firstButton() : box->secondButton(), Qt::LeftButton);
        });
        promotion->click();
        joinWorkers();
        QCoreApplication::processEvents();
        EXPECT_FALSE(panel_->isVisible());
        EXPECT_EQ(core_.fake.count("SwitchTimeslotMode"), c.switches);
        EXPECT_EQ(lastErrors, c.lastErrors);
    }
    // Every switch, accepted or refused, asked for mode 1.
    for (const auto& call : core_.fake.calls()) {
        if (call.name == "SwitchTimeslotMode") {
            EXPECT_EQ(call.arguments, std::vector<std::string>{"1"});
        }
    }
    // Each click sends the event, declined ones too, so three cases make 3.
    EXPECT_EQ(eventCount("connecting_promotion_period"), 3);
}

TEST_F(FloatingPanelTest, TheDefaultPageAsTheUserSeesIt) {
    openPanel();
    checkAndShoot(panel_, "floating_panel_default");
    for (const char* caption : {"监测系统", "切换画质", "定时关机", "离开桌面", "修复", "重启", "注销"}) {
        EXPECT_TRUE(item(caption)->isVisible()) << caption;
    }
}

// An icon the record held before, at the card's size.
QImage oldIcon() {
    // A square of kIconSide filled with one odd colour, so a kept icon compares equal and a
    // downloaded one does not.
    QImage icon(SessionProduct::kIconSide, SessionProduct::kIconSide, QImage::Format_RGB32);
    icon.fill(QColor(1, 2, 3));
    return icon;
}

// The product query, which the close routine runs on a worker.
class ProductQueryTest : public FloatingPanelTest {
  protected:
    void SetUp() override {
        FloatingPanelTest::SetUp();
        // installTlsDefaults changes the process-wide SSL default, so the earlier one is saved and
        // restored in TearDown.
        original_ = QSslConfiguration::defaultConfiguration();
        const QString caFile = folder_.filePath("ca.pem");
        // The deployment's CA file names only the test CA, so the host's certificate must verify
        // against it.
        ca_.WriteCaFile(caFile.toStdString());
        Deployment deployment;
        deployment.caFile = caFile;
        installTlsDefaults(deployment);
        // A server that never answers is cut off after the deployment's time (10 s), for which
        // a download that held the GUI thread would hold it.
        host_.SetStall(std::chrono::seconds(60));
        host_.Start();
        // Starts from product A with the old icon, so each test can see exactly what the query
        // changed.
        SessionProduct::instance().setProduct("https://img.test/a.png", QString::fromUtf8("旧"), "A");
        SessionProduct::instance().setIcon(oldIcon());
    }
    void TearDown() override {
        // The host is stopped before the TLS default is restored and the base teardown hides the
        // panel.
        host_.Stop();
        QSslConfiguration::setDefaultConfiguration(original_);
        FloatingPanelTest::TearDown();
    }

    void queryOnWorker(const std::string& reply, int result = 0) {
        core_.fake.setText("GetProductInUseService", reply);
        core_.fake.setResult("GetProductInUseService", result);
        // Runs the query on a detached worker, as the close routine does. After the join, any
        // GUI-side work it posted is still queued.
        runDetached([this] { panel_->GetProductInUseService(); });
        joinWorkers();
    }
    void serveServices(const std::string& image) {
        // Only product B has an entry; other codes find no name and no image.
        SessionProduct::instance().setServiceTable(
            {{"B", qMakePair(QString::fromUtf8("星海"), QString::fromStdString(image))}});
    }

    QTemporaryDir folder_;
    QSslConfiguration original_;
    testbed::TestCa ca_;
    // Built from ca_, which is declared just above and so constructed first.
    testbed::ImageHost host_{ca_};
};

TEST_F(ProductQueryTest, OnlyAReplyNamingAProductInUseChangesTheSessionProduct) {
    const struct {
        const char* what;
        std::string reply;
        int result;
        const char* code;
    } cases[] = {
        {"in use, empty data", R"({"status":100,"data":[]})", 0, "A"},
        {"not in use", R"({"status":101,"data":[{"productcode":"B"}]})", 0, "A"},
        {"not JSON", "<html>502</html>", 0, "A"},
        {"data not an array", R"({"status":100,"data":{"productcode":"B"}})", 0, "A"},
        {"the query failed", R"({"status":100,"data":[{"productcode":"B"}]})", -2, "A"},
        {"in use: the first product", R"({"status":100,"data":[{"productcode":"C"},{"productcode":"D"}]})", 0, "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Product A is reset before each case, so every case starts from the same record.
        SessionProduct::instance().setProduct("https://img.test/a.png", QString::fromUtf8("旧"), "A");
        queryOnWorker(c.reply, c.result);
        QCoreApplication::processEvents();
        // Only status 100 with a successful result and an array holding a product changes the
        // code, and only to the first one: C, not D.
        EXPECT_EQ(SessionProduct::instance().product().code, c.code);
        // The name stays the old one even for C, because C has no service entry.
        EXPECT_EQ(SessionProduct::instance().product().name, QString::fromUtf8("旧"));
    }
    EXPECT_EQ(SessionProduct::instance().icon(), oldIcon());
    EXPECT_EQ(returnCards_, 0) << "no service entry: no icon, no card from the query";
}

TEST_F(ProductQueryTest, TheProductsIconIsFetchedOffTheGuiThreadThenTheReturnCardShows) {
    const std::string served = host_.PictureAddresses().front();
    serveServices(host_.UrlOf(served));
    queryOnWorker(R"({"status":100,"data":[{"productcode":"B"}]})");
    // The return card is shown only after the icon fetch is done.
    ASSERT_TRUE(serveEventsUntil([&] { return returnCards_ == 1; }));
    EXPECT_EQ(SessionProduct::instance().product().code, "B");
    EXPECT_EQ(SessionProduct::instance().product().name, QString::fromUtf8("星海"));
    const QImage icon = SessionProduct::instance().icon();
    EXPECT_EQ(icon.size(), QSize(SessionProduct::kIconSide, SessionProduct::kIconSide));
    // pixel() returns ARGB, so masking with 0xFFFFFF compares only the colour the host painted for
    // that picture.
    EXPECT_EQ(icon.pixel(36, 36) & 0xFFFFFF, testbed::ImageHost::ColourOf(served.substr(served.find('/', 8))));

    // Failed, unanswered and hostile downloads, and addresses that are no web picture, keep the
    // icon; the card shows.
    const size_t requests = host_.Requests().size();
    int cards = returnCards_;
    const std::string web[] = {host_.UrlOf(testbed::ImageHost::kMissingPath),
                               host_.UrlOf(testbed::ImageHost::kStallPath),
                               host_.UrlOf(testbed::ImageHost::kLargePath),
                               host_.UrlOf(testbed::ImageHost::kGiantPicturePath),
                               host_.UrlOf(testbed::ImageHost::kGiantBodyPath),
                               host_.UrlOf(testbed::ImageHost::kGiantScreenPath)};
    std::vector<std::string> images(std::begin(web), std::end(web));
    // A file URL and an empty address must not be fetched at all.
    images.insert(images.end(), {"file:///etc/passwd", ""});
    for (const std::string& image : images) {
        SCOPED_TRACE(image);
        serveServices(image);
        // Measures the longest pause in GUI event handling during the query. A fetch that held the
        // GUI thread through the stalled download would exceed the limit.
        testing_support::GuiStallWatch watch;
        queryOnWorker(R"({"status":100,"data":[{"productcode":"B"}]})");
        ASSERT_TRUE(serveEventsUntil([&] { return returnCards_ == cards + 1; }));
        EXPECT_LE(watch.longestGapMs(), testing_support::GuiStallWatch::kLongestGapMs);
        cards = returnCards_;
        // Every failure keeps the icon from the successful fetch.
        EXPECT_EQ(SessionProduct::instance().icon(), icon);
    }
    // The host records a request once it has made its answer: on a busy machine the giant
    // picture's, made at its first request, comes long after the fetch gave up on it.
    ASSERT_TRUE(serveEventsUntil([&] { return host_.Requests().size() >= requests + std::size(web); }));
    // Exactly the six web addresses were asked for, and never the file URL or the empty one.
    EXPECT_EQ(host_.Requests().size(), requests + std::size(web)) << "only the web addresses were asked for";
}

}  // namespace
