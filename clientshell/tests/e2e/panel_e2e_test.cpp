// The floating panel over a live session on a virtual X screen: the connection through the real
// CoreLink (libcorelink.so) starts the real StreamPlayer against the simulated machine; the panel
// shows the service's usage figures and counts on, its chart draws the player's samples, "蓝光"
// reaches the machine as a set-bitrate command through CoreLink's pipe and the player, and the
// product query names the product in use. The chart's close button shows above the chart and
// closes it, and the panel moves out from under the chart.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "ScreenChecks.h"
#include "core/APIWrapper.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkApi.h"
#include "core/CoreLinkCallbacks.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/MsgBoxParam.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "e2e/EndToEnd.h"
#include "netchart/SChart.h"
#include "pages/MainWindow.h"
#include "session/FloatingPanel.h"
#include "session/SessionProduct.h"
#include "testbed/Desk.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WebApi.h"

namespace {

using namespace std::chrono_literals;
using testbed::kDefaultUser;
using testbed::kWhile;
using testing_support::serveEventsUntil;

constexpr char kProduct[] = "G1001";

TEST(PanelEndToEndTest, ThePanelOverALiveSessionShowsItsUseAndSendsTheQualityToTheMachine) {
    ASSERT_TRUE(e2e::bed().started()) << APIWrapper::instance()->initError();
    ASSERT_TRUE(e2e::bed().signIn());
    testbed::WebApi* const api = &e2e::bed().api;
    // CoreLink's handlers are the main window's; over its actions, the questions are answered
    // with the first button and the player's samples counted.
    testing_support::removeLeftoverPanel();
    MainWindow window;
    QObject gui;
    registerAction(
        actions::kAlert, &gui, [](void* request) { static_cast<_MSGBOX_PARAM_*>(request)->result = 0; },
        Qt::BlockingQueuedConnection);
    int popups = 0;
    registerAction(actions::kPopupLastError, &gui, [&popups](void*) { ++popups; });
    std::atomic<int> samples{0};
    registerAction(actions::kDelay, &gui, [&samples](void*) { ++samples; }, Qt::DirectConnection);

    testbed::MachineConfig config;
    config.sessionKey = "5e2a9c1d7f3b4e6a8c0d2f4b6d8e0a1c";
    config.idKeeperPassPhrase = api->Keys().idKeeperPassPhrase;
    testbed::RemoteMachine machine(config);
    machine.Start();
    api->SetMachineFiller([&machine](testbed::Machine& record) { machine.Describe(record); });
    testbed::ConnectPlan plan;
    plan.statuses = {107};  // confirmed, then a machine
    api->SetConnectPlan(kDefaultUser, kProduct, plan);
    testbed::UsageFigures figures;
    figures.value = "01:02:03";
    figures.used_money = 7;
    api->SetUsageFigures("", figures);
    testbed::TestUser user = *api->User(kDefaultUser);
    user.profile.ext = "93";  // the balance the panel shows beside the figures
    api->AddUser(user);

    runDetached([] { connectWith(kProduct, ConnectSettings{}, false); });
    ASSERT_TRUE(serveEventsUntil([&] { return machine.Handshakes() == 1; }, kWhile)) << "the player never came";
    ASSERT_TRUE(serveEventsUntil([&] { return machine.SentFrames().size() >= 10; }, kWhile)) << "no stream";

    Floating_Panel* panel = Floating_Panel::getInstance();
    auto* online = panel->findChild<QLabel*>(QStringLiteral("OnlineTime"));
    ASSERT_NE(online, nullptr);
    panel->showPanel(kProduct);
    ASSERT_TRUE(serveEventsUntil([&] { return online->text() == QLatin1String("01:02:04"); }))
        << "the service's figure, counted on: " << online->text().toStdString();
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("UsedMoney"))->text(), QString::fromUtf8("已经消费 7星贝"));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("Balance"))->text(), QString::fromUtf8("星贝余额 93星贝"));

    // The player takes CoreLink's pipe a moment after it streams: its first sample says it has.
    ASSERT_TRUE(serveEventsUntil([&] { return samples.load() > 0; }, kWhile)) << "no statistics from the player";

    // The samples reach the chart of the real plug-in: the stream's download rate shows.
    ASSERT_NE(panel->chart(), nullptr);
    QTest::mouseClick(panel->findChild<QWidget*>(QString::fromUtf8("Item_监测系统")), Qt::LeftButton);
    EXPECT_TRUE(panel->chart()->isVisible());
    QLabel* download = nullptr;
    for (QWidget* topLevel : QApplication::topLevelWidgets()) {
        if (!download) download = topLevel->findChild<QLabel*>(QStringLiteral("lbDownloadValue"));
    }
    ASSERT_NE(download, nullptr);
    EXPECT_TRUE(serveEventsUntil(
        [&] {
            return download->text().endsWith(QLatin1String("KB/s")) &&
                   download->text() != QLatin1String("0KB/s");
        }))
        << download->text().toStdString();
    QTest::mouseClick(panel->findChild<QWidget*>(QString::fromUtf8("Item_监测系统")), Qt::LeftButton);
    EXPECT_FALSE(panel->chart()->isVisible());

    const auto bitrateCommands = [&machine] {
        int count = 0;
        for (const testbed::ControlCommand& command : machine.Commands()) {
            count += command.subCode == testbed::kSetBitrateSubCode && command.value1 == 20;
        }
        return count;
    };
    const int before = bitrateCommands();
    QTest::mouseClick(panel->findChild<QWidget*>(QString::fromUtf8("Item_切换画质")), Qt::LeftButton);
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("Quality_1")), Qt::LeftButton);
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("QualityApply")), Qt::LeftButton);
    EXPECT_TRUE(serveEventsUntil([&] { return bitrateCommands() > before; }))
        << "no set-bitrate command of 20 Mbps reached the machine";
    EXPECT_EQ(popups, 0);
    EXPECT_EQ(SessionProduct::instance().bitrateMode(), 1);

    // The product query names the product in use.
    SessionProduct::instance().resetForTesting();
    runDetached([panel] { panel->GetProductInUseService(); });
    joinWorkers();
    EXPECT_EQ(SessionProduct::instance().product().code, kProduct);

    emit panel->SigHidePanel();
    EXPECT_TRUE(serveEventsUntil(
        [] { return coreLink().CloseServer(APIWrapper::instance()->token().c_str()) == 0; }, kWhile));
    EXPECT_TRUE(serveEventsUntil([] { return testbed::RunningChildren("StreamPlayer").empty(); }));
    joinWorkers();
    ConnectHandlers::instance()->clear();
    EventHandlers::instance()->clear();
    ActionRegistry::instance()->clear();
    api->SetMachineFiller({});
    machine.Stop();
}

// NetChart's window and its close button, once the plug-in made them.
std::pair<QWidget*, QPushButton*> chartWindows() {
    std::pair<QWidget*, QPushButton*> found{nullptr, nullptr};
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("Widget")) found.first = window;
        if (window->objectName() == QLatin1String("btnClose")) found.second = qobject_cast<QPushButton*>(window);
    }
    return found;
}

// Clicks the middle of the widget as the user does, through the X server.
void clickOnScreen(QWidget* widget) {
    testbed::DesktopUser user(qEnvironmentVariable("DISPLAY").toStdString());
    const QPoint middle = widget->mapToGlobal(widget->rect().center());
    user.ClickAt(middle.x(), middle.y());
}

TEST(PanelEndToEndTest, TheChartShowsItsCloseButtonAboveItAndThePanelMovesOutFromUnderIt) {
    Floating_Panel* panel = Floating_Panel::getInstance();
    ASSERT_NE(panel->chart(), nullptr);
    panel->show();
    panel->move(400, 200);  // where the chart will lie
    ASSERT_TRUE(serveEventsUntil([&] { return panel->isVisible(); }));
    clickOnScreen(panel->findChild<QWidget*>(QString::fromUtf8("Item_监测系统")));
    ASSERT_TRUE(serveEventsUntil([&] { return panel->chart()->isVisible(); }));
    const QRect chartArea(0, 0, netchart::kWindowWidth, netchart::kWindowHeight);
    EXPECT_TRUE(serveEventsUntil([&] { return !panel->frameGeometry().intersects(chartArea); }))
        << "the panel's title and time under the chart";

    const auto [chart, close] = chartWindows();
    ASSERT_TRUE(chart && close);
    EXPECT_EQ(chart->windowTitle(), QStringLiteral("实时监测系统"));
    EXPECT_TRUE(testing_support::shownWhole(close))
        << "the close button is under the chart: " << testing_support::shownShare(close);
    clickOnScreen(close);
    EXPECT_TRUE(serveEventsUntil([&] { return !panel->chart()->isVisible() && !close->isVisible(); }));

    // Shown again, the button is again above the chart.
    clickOnScreen(panel->findChild<QWidget*>(QString::fromUtf8("Item_监测系统")));
    ASSERT_TRUE(serveEventsUntil([&] { return panel->chart()->isVisible(); }));
    EXPECT_TRUE(testing_support::shownWhole(close)) << testing_support::shownShare(close);
    panel->chart()->setVisible(false);
    panel->hide();
}

}  // namespace
