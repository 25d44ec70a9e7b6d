// The session commands over a live session on a virtual X screen: the real CoreLink
// (libcorelink.so) starts the real StreamPlayer on the simulated machine; the sleep timer reaches
// the service, leaving the desktop ends the player and brings the return card, "回到游戏" has the
// player stream again and the card's "注销" logs the machine out at the service.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "core/APIWrapper.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkApi.h"
#include "core/CoreLinkCallbacks.h"
#include "core/GlobalMap.h"
#include "core/MsgBoxParam.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "e2e/EndToEnd.h"
#include "pages/MainWindow.h"
#include "session/FloatingPanel.h"
#include "session/OnConnGame.h"
#include "session/SessionProduct.h"
#include "testbed/Desk.h"
#include "testbed/RemoteMachine.h"
#include "widgets/BaseDlg.h"
#include "widgets/Buttons.h"

namespace {

using namespace std::chrono_literals;
using testbed::kDefaultUser;
using testbed::kWhile;
using testing_support::serveEventsUntil;

constexpr char kProduct[] = "G1001";
constexpr char kSetOffTimePath[] = "/api/index.php/user/set_user_off_time";
constexpr char kLogoutPath[] = "/api/index.php/serverMange/exit_server";
constexpr char kOffTimeListPath[] = "/api/index.php/user/list_user_off_time";
constexpr char kSignOutPath[] = "/api/index.php/user/login_out";

std::string field(const testbed::RecordedRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.form) {
        if (key == name) return value;
    }
    return "(none)";
}

bool playerRuns() { return !testbed::RunningChildren("StreamPlayer").empty(); }

class SessionCommandsEndToEndTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { bed = &e2e::bed(); }

    void SetUp() override {
        ASSERT_TRUE(bed->started()) << APIWrapper::instance()->initError();
        ASSERT_TRUE(bed->signIn());
        machine_.Start();
        bed->api.SetMachineFiller([this](testbed::Machine& record) { machine_.Describe(record); });
        SessionProduct::instance().setProduct(QString(), QStringLiteral("原神"), kProduct);
    }

    void TearDown() override {
        joinWorkers();
        // The next test signs in afresh (after a quit, CoreLink is closed and refuses this).
        coreLink().LogoutApp(APIWrapper::instance()->token().c_str());
        ConnectHandlers::instance()->clear();
        EventHandlers::instance()->clear();
        ActionRegistry::instance()->clear();
        bed->api.SetMachineFiller({});
        machine_.Stop();
        SessionProduct::instance().resetForTesting();
    }

    // Over the main window's own: every question CoreLink puts is answered with its first
    // button, the screens the session reaches are recorded and the player's samples counted.
    void answerAndRecord() {
        registerAction(
            actions::kAlert, &gui_, [](void* request) { static_cast<_MSGBOX_PARAM_*>(request)->result = 0; },
            Qt::BlockingQueuedConnection);
        for (const ActionName name : {actions::kShowReturnGame, actions::kLogoutShowGame, actions::kShowLastError,
                                      actions::kPopupLastError}) {
            registerAction(name, &gui_, [this, name](void*) { ran_.push_back(name.text()); });
        }
        registerAction(actions::kDelay, &gui_, [this](void*) { ++samples_; }, Qt::DirectConnection);
    }

    bool ran(const std::string& name) const { return std::count(ran_.begin(), ran_.end(), name) > 0; }

    static testbed::MachineConfig machineConfig() {
        testbed::MachineConfig config;
        config.sessionKey = "3b7e1a9d5c2f8e4a6b0d2c4e6f8a0b2d";
        config.idKeeperPassPhrase = bed->api.Keys().idKeeperPassPhrase;
        return config;
    }

    static inline e2e::Bed* bed = nullptr;
    QObject gui_;
    testbed::RemoteMachine machine_{machineConfig()};
    std::vector<std::string> ran_;
    // The player's statistics: once they come, the player holds CoreLink's pipe, through which
    // the close reaches it.
    std::atomic<int> samples_{0};
};

TEST_F(SessionCommandsEndToEndTest, SleepTimerLeaveReturnAndLogOutOverALiveSession) {
    testbed::ConnectPlan plan;
    plan.statuses = {107};  // confirmed, then a machine
    bed->api.SetConnectPlan(kDefaultUser, kProduct, plan);
    // CoreLink's handlers are the main window's.
    testing_support::removeLeftoverPanel();
    MainWindow window;
    answerAndRecord();
    OnConnGame card;
    QTest::mouseClick(card.returnButton(), Qt::LeftButton);
    ASSERT_TRUE(serveEventsUntil([&] { return machine_.Handshakes() == 1; }, kWhile)) << "the player never came";
    ASSERT_TRUE(serveEventsUntil([&] { return machine_.SentFrames().size() >= 10; }, kWhile)) << "no stream";
    ASSERT_TRUE(serveEventsUntil([&] { return samples_.load() > 0; }, kWhile))
        << "no statistics from the player";

    // "30分钟" from the panel's sleep page reaches the service for the machine.
    Floating_Panel* panel = Floating_Panel::getInstance();
    panel->show();
    QTest::mouseClick(panel->findChild<QWidget*>(QString::fromUtf8("Item_定时关机")), Qt::LeftButton);
    auto* thirty = panel->findChild<QAbstractButton*>(QStringLiteral("Timer_1"));
    ASSERT_NE(thirty, nullptr);
    QTest::mouseClick(thirty, Qt::LeftButton, Qt::NoModifier, QPoint(8, thirty->height() / 2));
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("SleepTimerApply")), Qt::LeftButton);
    ASSERT_TRUE(serveEventsUntil([&] { return !bed->api.RequestsTo(kSetOffTimePath).empty(); }));
    const testbed::RecordedRequest timer = bed->api.RequestsTo(kSetOffTimePath).back();
    EXPECT_EQ(field(timer, "type"), "1");
    EXPECT_EQ(field(timer, "value"), "0");
    EXPECT_EQ(timer.replyStatus, 200);

    // "离开桌面", confirmed: the player ends and the return card is asked for.
    testing_support::whenModalShows<BaseDlg>(
        [](BaseDlg* box) { QTest::mouseClick(box->firstButton(), Qt::LeftButton); });
    QTest::mouseClick(panel->findChild<QWidget*>(QString::fromUtf8("Item_离开桌面")), Qt::LeftButton);
    EXPECT_TRUE(serveEventsUntil([] { return !playerRuns(); })) << "the player still runs";
    EXPECT_TRUE(serveEventsUntil([&] { return ran("show_return_game"); }));
    EXPECT_FALSE(panel->isVisible());

    // "回到游戏": the player streams from the machine again.
    bed->api.SetConnectPlan(kDefaultUser, kProduct, plan);
    QTest::mouseClick(card.returnButton(), Qt::LeftButton);
    ASSERT_TRUE(serveEventsUntil([&] { return machine_.Handshakes() == 2; }, kWhile))
        << "the player did not come back";
    samples_ = 0;
    ASSERT_TRUE(serveEventsUntil([&] { return samples_.load() > 0; }, kWhile))
        << "no statistics from the player";

    // The card's "注销": the service logs the machine out and the player ends. (The test bed hands
    // the reconnection a machine of its own, so the first one stays in use and the card stays.)
    joinWorkers();
    LABLECLICK* logout = nullptr;
    for (LABLECLICK* label : card.findChildren<LABLECLICK*>()) {
        if (label->text() == QString::fromUtf8("注销")) logout = label;
    }
    ASSERT_NE(logout, nullptr);
    const size_t logoutsBefore = bed->api.RequestsTo(kLogoutPath).size();
    QTest::mouseClick(logout, Qt::LeftButton);
    EXPECT_TRUE(
        serveEventsUntil([&] { return bed->api.RequestsTo(kLogoutPath).size() > logoutsBefore; }));
    EXPECT_TRUE(serveEventsUntil([] { return !playerRuns(); })) << "the player still runs";
    EXPECT_FALSE(ran("show_last_error"));
    EXPECT_FALSE(ran("popup_last_error"));
}

// A quit while the service holds a panel command's request: the ball and its panel go at
// once, CoreLink closes once the request has come back, and the command's worker, back after
// the panel has gone, reaches nothing of it.
TEST_F(SessionCommandsEndToEndTest, AQuitWhileTheServiceHoldsAPanelRequestLeavesTheWorkerNoPanelToTouch) {
    bed->api.Script(kOffTimeListPath, testbed::ScriptedReply::Stall(2000ms), 1);
    auto window = std::make_unique<MainWindow>();
    QPointer<Floating_Panel> panel = Floating_Panel::existingInstance();
    ASSERT_FALSE(panel.isNull()) << "the main window's floating ball made its panel";
    panel->show();
    QTest::mouseClick(panel->findChild<QWidget*>(QString::fromUtf8("Item_定时关机")), Qt::LeftButton);
    ASSERT_TRUE(serveEventsUntil([&] { return !bed->api.RequestsTo(kOffTimeListPath).empty(); }))
        << "the sleep page's query never reached the service";

    const size_t signOuts = bed->api.RequestsTo(kSignOutPath).size();
    window->quit();
    EXPECT_TRUE(panel.isNull()) << "the panel goes with the ball before CoreLink closes";
    // The held query comes back (refused by the stall's end) before CoreLink may close.
    joinWorkers();
    QCoreApplication::processEvents();
    EXPECT_EQ(bed->api.RequestsTo(kSignOutPath).size(), signOuts + 1)
        << "CoreLink's close signs the user out";
    window.reset();
    reopenWorkersForTesting();
    testing_support::clearPendingQuit();
}

}  // namespace
