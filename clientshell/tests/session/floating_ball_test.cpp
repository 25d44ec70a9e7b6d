// The floating ball offscreen on the scripted CoreLink: statistics, mouse mode and Shift+Esc
// arrive as CoreLink's events from its own threads through the real handlers; the watch looks
// for a program of ours in the real process list.
#include <signal.h>
#include <sys/wait.h>

#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "WidgetShots.h"
#include "core/ConnectionSources.h"
#include "core/CoreLinkCallbacks.h"
#include "core/GlobalContext.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "pages/MainWindow.h"
#include "pages/SubPage.h"
#include "platform/Process.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/FloatingBall.h"
#include "netchart/SChart.h"
#include "session/FloatingPanel.h"

using testing_support::serveEventsUntil;

namespace {

const QString kMs = QStringLiteral("<font color = #989898> ms</font>");
const QString kRate = QStringLiteral("<font color = #989898> KB/s</font>");

bool panelShown() {
    Floating_Panel* panel = Floating_Panel::existingInstance();
    return panel && panel->isVisible();
}

void hidePanel() {
    if (Floating_Panel* panel = Floating_Panel::existingInstance()) panel->hide();
}

class FloatingBallTest : public ::testing::Test {
  protected:
    // The main window's ball, over CoreLink's handlers as the window installs them.
    void SetUp() override {
        auto* subPage = qobject_cast<SubPage*>((*PageRegistry::instance())["subpage"]);
        ASSERT_NE(subPage, nullptr);
        ball_ = subPage->floatingBall();
        ASSERT_NE(ball_, nullptr);
    }

    void TearDown() override {
        window_.reset();
        joinWorkers();
        reopenWorkersForTesting();
        EventHandlers::instance()->clear();
        ActionRegistry::instance()->clear();
        GlobalContext& context = GlobalContext::instance();
        context.mouseMode = 2;
        context.delayMs = 0;
        context.networkFlow = 0;
    }

    void raiseStatistics(int16_t delay, int16_t flow) {
        protocol::PsTrackData sample;
        sample.delay = delay;
        sample.netflow = flow;
        const auto bytes = protocol::EncodePsTrackData(sample);
        EXPECT_EQ(core_.fake.raiseEventBytes(EVENT_CODE_STATISTICS, {bytes.begin(), bytes.end()}).get(), 0);
    }

    void setMouseMode(int mode) {
        EXPECT_EQ(core_.fake.raiseEvent(EVENT_CODE_PIPE_TYPE_16, std::nullopt, mode, 0).get(), 0);
    }

    // A press, a move by `drag` with the button held when it is not null, and the release, at
    // points of the screen as a user's mouse sends them.
    void pressMoveRelease(QPoint drag) {
        const QPoint at = ball_->frameGeometry().topLeft() + QPoint(20, 30);
        const auto send = [this](QEvent::Type type, QPoint global, Qt::MouseButtons held) {
            QMouseEvent event(type, ball_->mapFromGlobal(global), global, Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(ball_, &event);
        };
        send(QEvent::MouseButtonPress, at, Qt::LeftButton);
        if (!drag.isNull()) send(QEvent::MouseMove, at + drag, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at + drag, Qt::NoButton);
    }

    StartedCoreLink core_;
    const bool noLeftoverPanel_ = testing_support::removeLeftoverPanel();
    std::unique_ptr<MainWindow> window_ = std::make_unique<MainWindow>();
    FloatingBall* ball_ = nullptr;
};

// The labels are written on the GUI thread from the figures stored when the slot runs: two
// samples raised before it runs show the second.
TEST_F(FloatingBallTest, StatisticsRaisedOnCoreLinksThreadsShowTheNewestFigures) {
    raiseStatistics(37, 1200);
    raiseStatistics(250, 3000);
    EXPECT_TRUE(ball_->delayLabel()->text().isEmpty()) << "written only on the GUI thread";
    ASSERT_TRUE(serveEventsUntil([&] { return ball_->delayLabel()->text() == QStringLiteral("250") + kMs; }));
    EXPECT_EQ(ball_->networkFlowLabel()->text(), QStringLiteral("3000") + kRate);
    checkAndShoot(ball_, "floating_ball");
}

// One sample's download rate reaches the ball through "networkflow" and the panel's chart through
// "ps_track": the same figure in the same unit on both.
TEST_F(FloatingBallTest, TheBallAndTheChartShowTheRateInOneUnit) {
    SChart* chart = Floating_Panel::getInstance()->chart();
    ASSERT_NE(chart, nullptr) << "the chart plug-in lies beside the test program";
    QWidget* chartWindow = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->findChild<QLabel*>(QStringLiteral("lbDownloadValue"))) chartWindow = window;
    }
    ASSERT_NE(chartWindow, nullptr);
    auto* chartRate = chartWindow->findChild<QLabel*>(QStringLiteral("lbDownloadValue"));

    raiseStatistics(40, 1779);
    // The chart redraws from its latest sample once a second: here at each look.
    ASSERT_TRUE(serveEventsUntil([&] {
        QMetaObject::invokeMethod(chartWindow, "timerDeal");
        return chartRate->text() != QLatin1String("0KB/s") && !ball_->networkFlowLabel()->text().isEmpty();
    }));
    EXPECT_EQ(chartRate->text(), QStringLiteral("1779KB/s"));
    EXPECT_EQ(QTextDocumentFragment::fromHtml(ball_->networkFlowLabel()->text()).toPlainText(),
              QStringLiteral("1779 KB/s"));
    chart->clear();
}

// In mouse mode 2 the ball lights up under the pointer, follows a drag and opens the panel on a
// click, but not on the release that ends a drag; in any other mode the player has the mouse
// and the ball answers none of it.
TEST_F(FloatingBallTest, TheBallAnswersTheMouseOnlyInMouseMode2) {
    for (const int mode : {2, 1}) {
        SCOPED_TRACE(mode);
        const bool answers = mode == 2;
        setMouseMode(mode);
        ASSERT_TRUE(serveEventsUntil([&] { return GlobalContext::instance().mouseMode.load() == mode; }));
        ball_->move(600, 100);
        ball_->show();
        hidePanel();

        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(610, 110));
        QApplication::sendEvent(ball_, &enter);
        EXPECT_EQ(ball_->showsHoverPicture(), answers);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(ball_, &leave);
        EXPECT_FALSE(ball_->showsHoverPicture());

        const QPoint before = ball_->pos();
        pressMoveRelease(QPoint(-40, 25));
        EXPECT_EQ(ball_->pos(), answers ? before + QPoint(-40, 25) : before);
        QCoreApplication::processEvents();
        EXPECT_FALSE(panelShown()) << "the release that ends a drag opens nothing";

        pressMoveRelease(QPoint());
        if (answers) {
            EXPECT_TRUE(serveEventsUntil([] { return panelShown(); }));
        } else {
            QCoreApplication::processEvents();
            EXPECT_FALSE(panelShown());
        }
    }
}

// Shift+Esc alone, on the focused ball or in the player (EventCode 16), opens the panel in any
// mouse mode, even while the ball is hidden.
TEST_F(FloatingBallTest, ShiftEscapeOpensThePanelInAnyMouseMode) {
    setMouseMode(1);
    ASSERT_TRUE(serveEventsUntil([] { return GlobalContext::instance().mouseMode.load() == 1; }));
    const struct {
        Qt::KeyboardModifiers modifiers;
        bool opens;
    } keys[] = {{Qt::ShiftModifier, true}, {Qt::NoModifier, false}, {Qt::ShiftModifier | Qt::ControlModifier, false}};
    for (const auto& key : keys) {
        SCOPED_TRACE(static_cast<int>(key.modifiers));
        hidePanel();
        QTest::keyClick(ball_, Qt::Key_Escape, key.modifiers);
        QCoreApplication::processEvents();
        EXPECT_EQ(panelShown(), key.opens);
    }

    hidePanel();
    ball_->hide();
    EXPECT_EQ(core_.fake.raiseEvent(EVENT_CODE_SHOW_PANEL, std::nullopt).get(), 0);
    EXPECT_TRUE(serveEventsUntil([] { return panelShown(); }));
    EXPECT_FALSE(ball_->isVisible());
}

// Programs of ours named as the player, started and ended: the ball shows once while any runs,
// whatever the letter case of its name, and goes with the panel once the last has ended.
TEST_F(FloatingBallTest, TheWatchShowsTheBallWhileAPlayerRunsAndSaysSoOnce) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A name of this test's own, so no other test's player is taken for it.
    const std::string image = "BallPlayer" + std::to_string(getpid());
    const std::string program = folder.filePath(QString::fromStdString(image)).toStdString();
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), QString::fromStdString(program)));
    ball_->setPlayerImageForTesting(QString::fromStdString(image).toUpper().toStdString());
    QSignalSpy visible(ball_, &FloatingBall::SigSetVisible);
    QSignalSpy backToDesktop(ball_, &FloatingBall::SigBackToDesktop);
    const auto scansFrom = [this](int count) {
        const int start = ball_->watchScansForTesting();
        return serveEventsUntil([&] { return ball_->watchScansForTesting() >= start + count; });
    };
    ball_->startPlayerWatch();
    ball_->startPlayerWatch();
    ASSERT_TRUE(scansFrom(1));
    EXPECT_EQ(visible.count(), 0) << "nothing to say before a player runs";

    std::vector<pid_t> players(2);
    ASSERT_EQ(platform::StartProcess(program, {"30"}, &players[0]), 0);
    ASSERT_TRUE(serveEventsUntil([&] { return ball_->isVisible(); }));
    ASSERT_EQ(platform::StartProcess(program, {"30"}, &players[1]), 0);
    // Hidden on the GUI thread meanwhile: the watch goes by what it said itself.
    ball_->hide();
    ASSERT_TRUE(scansFrom(2));
    EXPECT_FALSE(ball_->isVisible());
    ASSERT_EQ(visible.count(), 1);
    EXPECT_TRUE(visible.at(0).at(0).toBool());

    ball_->show();
    Floating_Panel::getInstance()->show();
    for (const pid_t pid : players) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(serveEventsUntil([&] { return backToDesktop.count() == 1; }));
    EXPECT_FALSE(ball_->isVisible());
    EXPECT_FALSE(panelShown());
    ASSERT_TRUE(scansFrom(2));
    ASSERT_EQ(visible.count(), 2);
    EXPECT_FALSE(visible.at(1).at(0).toBool());
    EXPECT_EQ(backToDesktop.count(), 1);
}

// The sub-page's ball: it learns the product of each successful connection, back on the desktop
// it asks for the product's status, and the quit releases it with the panel.
TEST(FloatingBallSubPageTest, TheSubPageKeepsTheBallOfTheSession) {
    StartedCoreLink core;
    setSignedIn(true);
    GlobalContext::instance().currentProductCode.set("P9");
    {
        SubPage page;
        FloatingBall* ball = page.floatingBall();
        ASSERT_NE(ball, nullptr);
        EXPECT_FALSE(ball->isVisible());
        EXPECT_TRUE(ball->isWindow());
        runAction(actions::kConnectSuccess);
        EXPECT_TRUE(serveEventsUntil([&] { return ball->productCode() == "P9"; }));

        const int asked = core.fake.count("GetUserServiceStatus");
        emit ball->SigBackToDesktop();
        joinWorkers();
        EXPECT_EQ(core.fake.count("GetUserServiceStatus"), asked + 1);

        page.startUp();
        EXPECT_TRUE(serveEventsUntil([&] { return ball->watchScansForTesting() > 0; }));
        page.releaseBall();
        EXPECT_EQ(page.floatingBall(), nullptr);
        EXPECT_EQ(Floating_Panel::existingInstance(), nullptr);
        page.startUp();
    }
    EXPECT_FALSE(connectionSources().ballProduct) << "the page's gone";
    joinWorkers();
    reopenWorkersForTesting();
    ActionRegistry::instance()->clear();
    CurrentUser::getInstance()->clear();
    GlobalContext::instance().currentProductCode.set("");
}

}  // namespace
