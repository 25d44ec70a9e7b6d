// How the client's windows stack over a session on a person's desktop: a window manager that
// follows the desktop conventions and its task bar run on the virtual display, the real CoreLink
// starts the real StreamPlayer, whose full-screen window holds the focus as a person plays. The
// floating ball, the panel that Shift+Esc typed into the player opens, the monitoring chart, a
// question of the session and the return card show over the player, judged by the pixels the
// screen shows at each window's place; the one-key hide moves the player away and back also after
// the main window was closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "ScreenChecks.h"
#include "core/APIWrapper.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "e2e/EndToEnd.h"
#include "netchart/SChart.h"
#include "pages/ClientWindows.h"
#include "pages/MainWindow.h"
#include "pages/Menu.h"
#include "pages/MenuEntry.h"
#include "pages/SubWindow.h"
#include "pages/SubPage.h"
#include "session/FloatingBall.h"
#include "session/FloatingPanel.h"
#include "session/OnConnGame.h"
#include "session/SessionProduct.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/HomePage.h"
#include "testbed/RemoteMachine.h"
#include "testbed/VideoStream.h"
#include "testbed/WebApi.h"
#include "widgets/BaseDlg.h"
#include "widgets/TitleBar.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using testbed::kDefaultUser;
using testbed::kWhile;
using testing_support::serveEventsFor;
using testing_support::serveEventsUntil;
using testing_support::shootScreen;
using testing_support::shownShare;

constexpr char kProduct[] = "G1001";
// The player's window title starts so.
constexpr char kPlayerTitle[] = "Nimbra_";

// A top-level widget of this process by its object name, once something made it.
QWidget* topLevelNamed(const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String(name)) return window;
    }
    return nullptr;
}

class StackingOnTheDesk : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::windowManagerRuns()) << "these tests judge a desktop with a window manager";
        ASSERT_TRUE(e2e::bed().started()) << APIWrapper::instance()->initError();
        api_ = &e2e::bed().api;
        window_ = std::make_unique<MainWindow>();
        window_->show();
        ASSERT_TRUE(e2e::bed().signIn());
        UserRecord user;
        user.userName = kDefaultUser;
        user.avatar = testbed::AvatarAddressOf(kDefaultUser);
        CurrentUser::getInstance()->setUser(user);
        // The start-up worker's call: the ball's watch for the player.
        (*PageRegistry::instance())["subpage"]->startUp();
        ball_ = static_cast<SubPage*>((*PageRegistry::instance())["subpage"])->floatingBall();
        ASSERT_NE(ball_, nullptr);
    }

    void TearDown() override {
        answerQuestions_.stop();
        if (window_) {
            // A test that logged out has no player left to close.
            EXPECT_TRUE(serveEventsUntil(
                [] {
                    return testbed::RunningChildren("StreamPlayer").empty() ||
                           coreLink().CloseServer(APIWrapper::instance()->token().c_str()) >= 0;
                }));
            EXPECT_TRUE(serveEventsUntil([] { return testbed::RunningChildren("StreamPlayer").empty(); }));
        }
        joinWorkers();
        window_.reset();
        std::thread([] { coreLink().LogoutApp(APIWrapper::instance()->token().c_str()); }).join();
        CurrentUser::getInstance()->clear();
        joinWorkers();
        reopenWorkersForTesting();
        if (api_) api_->SetMachineFiller({});
        machine_.Stop();
        SessionProduct::instance().resetForTesting();
    }

    // A session as the home page starts one: the real player streams from the simulated machine
    // with the focus, as the person who plays has it, and the ball shows.
    void startSession() {
        const bool first = machine_.Handshakes() == 0;
        if (first) machine_.Start();
        const int handshakes = machine_.Handshakes();
        const size_t frames = machine_.SentFrames().size();
        GlobalContext::instance().networkFlow = 0;
        api_->SetMachineFiller([this](testbed::Machine& record) { machine_.Describe(record); });
        testbed::ConnectPlan plan;
        plan.statuses = {107};  // confirmed, then a machine
        api_->SetConnectPlan(kDefaultUser, kProduct, plan);
        SessionProduct::instance().setProduct(QString(), QStringLiteral("星海远征"), kProduct);
        // The connection's questions are answered as a person answers them, with their first button.
        if (first) {
            QObject::connect(&answerQuestions_, &QTimer::timeout, [this] {
                auto* question = qobject_cast<BaseDlg*>(QApplication::activeModalWidget());
                if (question && question->isVisible()) question->firstButton()->click();
            });
        }
        answerQuestions_.start(50);
        runDetached([] { connectWith(kProduct, ConnectSettings{}, false); });
        ASSERT_TRUE(serveEventsUntil([&] { return machine_.Handshakes() > handshakes; }, kWhile))
            << "the player never came";
        ASSERT_TRUE(serveEventsUntil([&] { return machine_.SentFrames().size() >= frames + 10; }, kWhile))
            << "no stream";
        answerQuestions_.stop();
        ASSERT_NO_FATAL_FAILURE(focusPlayer());
        ASSERT_TRUE(serveEventsUntil([&] { return ball_->isVisible(); })) << "the ball never showed";
        // The player takes CoreLink's pipe a while after it streams, and only then do its keys
        // reach the client: its first sample says it has.
        ASSERT_TRUE(serveEventsUntil([] { return GlobalContext::instance().networkFlow.load() > 0; }))
            << "no statistics from the player";
        // The stream's first pictures drawn.
        serveEventsFor(kSettled);
    }

    static bool near(QRgb shown, testbed::Rgb expected) {
        return std::abs(qRed(shown) - expected.r) <= 48 && std::abs(qGreen(shown) - expected.g) <= 48 &&
               std::abs(qBlue(shown) - expected.b) <= 48;
    }

    // The middle of each quadrant of the screen, where the pattern's moving bar and noise never
    // come.
    static std::vector<QPoint> quadrants(const QImage& screen) {
        const int width = screen.width(), height = screen.height();
        return {QPoint(width / 4, height / 4), QPoint(3 * width / 4, height / 4), QPoint(width / 4, 3 * height / 4),
                QPoint(3 * width / 4, 3 * height / 4)};
    }

    // Whether the screen shows the stream's picture where the player's full-screen window draws
    // it: the machine's test pattern at each quadrant's middle.
    static bool streamShown() {
        const QImage screen = testing_support::screenNow();
        const std::vector<QPoint> places = quadrants(screen);
        return std::all_of(places.begin(), places.end(), [&](QPoint at) {
            return near(screen.pixel(at), testbed::TestPatternColour(at.x(), at.y(), 0, screen.width(), screen.height()));
        });
    }

    // Whether no part of the stream's picture is on the screen: not at its place, and not the
    // strip at the screen's right edge that a window manager keeping every window partly on the
    // screen leaves of a window sent off it to the right (the pattern's left half: red over blue).
    static bool noStreamShown() {
        const QImage screen = testing_support::screenNow();
        const std::vector<QPoint> places = quadrants(screen);
        const bool atItsPlace = std::any_of(places.begin(), places.end(), [&](QPoint at) {
            return near(screen.pixel(at), testbed::TestPatternColour(at.x(), at.y(), 0, screen.width(), screen.height()));
        });
        const int edge = screen.width() - screen.width() / 40;
        const bool strip = near(screen.pixel(edge, screen.height() / 4), {255, 0, 0}) &&
                           near(screen.pixel(edge, 3 * screen.height() / 4), {0, 0, 255});
        return !atItsPlace && !strip;
    }

    // The player focused as the task bar focuses it, once it holds the keyboard: keys typed
    // before then reach whichever window had the focus.
    void focusPlayer() {
        ASSERT_TRUE(user_.FocusWindowTitled(kPlayerTitle, testbed::kMomentWait));
        ASSERT_TRUE(user_.KeyboardHeld(testbed::kMomentWait))
            << "the player has the focus and holds the keyboard";
    }

    void typeInto(unsigned long modifier, unsigned long key) {
        user_.PressKey(modifier);
        user_.PressKey(key);
        user_.ReleaseKey(key);
        user_.ReleaseKey(modifier);
    }

    // Whether the screen shows the widget whole at its place, waited for a while: the window
    // manager stacks a window that just showed a moment later.
    static bool seen(QWidget* widget) {
        return serveEventsUntil([widget] { return widget->isVisible() && shownShare(widget) > 0.9; });
    }

    // The return card as the panel's product query shows it while the player runs, once it is
    // seen over the player; null when it is not.
    OnConnGame* showReturnCard() {
        runAction(actions::kShowReturnGame);
        OnConnGame* card = window_->findChild<OnConnGame*>();
        return card && seen(card) ? card : nullptr;
    }

    static constexpr int kSettled = 700;

    testbed::WebApi* api_ = nullptr;
    std::unique_ptr<MainWindow> window_;
    FloatingBall* ball_ = nullptr;
    testbed::RemoteMachine machine_{[] {
        testbed::MachineConfig config;
        config.sessionKey = "7c1e5a3f9b2d4c6e8a0f1b3d5c7e9a2b";
        config.idKeeperPassPhrase = e2e::bed().api.Keys().idKeeperPassPhrase;
        return config;
    }()};
    testing_support::ReleaseWatch released_;
    testbed::DesktopUser user_{e2e::displayName()};
    QTimer answerQuestions_;
};

// Over the focused full-screen player: the ball, the panel a click on the ball opens and the one
// Shift+Esc opens, the chart, the question "离开桌面" asks and the return card, each seen whole at
// its place.
TEST_F(StackingOnTheDesk, TheSessionsWindowsShowOverTheFocusedPlayer) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    shootScreen("ball-over-player");
    EXPECT_TRUE(seen(ball_)) << "the ball under the player";

    // The ball, clicked where the person sees it, opens the panel; its close button closes it.
    Floating_Panel* panel = Floating_Panel::getInstance();
    const QPoint ballAt = ball_->mapToGlobal(QPoint(ball_->height() / 2, ball_->height() / 2));
    user_.ClickAt(ballAt.x(), ballAt.y());
    ASSERT_TRUE(serveEventsUntil([&] { return panel->isVisible(); })) << "the ball's click opened no panel";
    shootScreen("panel-of-the-ball-over-player");
    EXPECT_TRUE(seen(panel)) << "the panel the ball opened under the player";
    QPushButton* close = panel->titleBar()->closeButton();
    const QPoint closeAt = close->mapToGlobal(close->rect().center());
    user_.ClickAt(closeAt.x(), closeAt.y());
    ASSERT_TRUE(serveEventsUntil([&] { return !panel->isVisible(); })) << "the close button left the panel open";

    // Shift+Esc typed into the player, which has the focus again.
    ASSERT_NO_FATAL_FAILURE(focusPlayer());
    typeInto(XK_Shift_L, XK_Escape);
    ASSERT_TRUE(serveEventsUntil([&] { return panel->isVisible(); })) << "Shift+Esc opened no panel";
    shootScreen("panel-over-player");
    EXPECT_TRUE(seen(panel)) << "the panel under the player";

    // The chart, from the panel's item, pressed where the person sees it.
    ASSERT_NE(panel->chart(), nullptr);
    QWidget* monitor = panel->findChild<QWidget*>(QString::fromUtf8("Item_监测系统"));
    ASSERT_NE(monitor, nullptr);
    const QPoint monitorAt = monitor->mapToGlobal(monitor->rect().center());
    user_.ClickAt(monitorAt.x(), monitorAt.y());
    ASSERT_TRUE(serveEventsUntil([&] { return panel->chart()->isVisible(); }));
    QWidget* chart = topLevelNamed("Widget");
    ASSERT_NE(chart, nullptr);
    serveEventsFor(kSettled);
    shootScreen("chart-over-player");
    EXPECT_TRUE(seen(chart)) << "the chart under the player";
    panel->chart()->setVisible(false);

    // "离开桌面" asks first; the question stays open while it is looked at.
    QWidget* leave = panel->findChild<QWidget*>(QString::fromUtf8("Item_离开桌面"));
    ASSERT_NE(leave, nullptr);
    bool questionSeen = false;
    testing_support::whenModalShows<BaseDlg>([&](BaseDlg* question) {
        questionSeen = seen(question);
        shootScreen("question-over-player");
        question->secondButton()->click();  // "取消": the session goes on
    });
    const QPoint leaveAt = leave->mapToGlobal(leave->rect().center());
    user_.ClickAt(leaveAt.x(), leaveAt.y());
    ASSERT_TRUE(serveEventsUntil([&] { return questionSeen || !panel->isVisible(); }));
    EXPECT_TRUE(serveEventsUntil([&] { return questionSeen; })) << "the question under the player";

    // The return card, as the panel's product query shows it while the player still runs.
    runAction(actions::kShowReturnGame);
    OnConnGame* card = window_->findChild<OnConnGame*>();
    ASSERT_NE(card, nullptr);
    // The player has the focus again, as when the person goes on playing.
    ASSERT_NO_FATAL_FAILURE(focusPlayer());
    serveEventsFor(kSettled);
    shootScreen("card-over-player");
    EXPECT_TRUE(seen(card)) << "the return card under the player";
    EXPECT_TRUE(seen(ball_)) << "the ball under the player, once it has the focus again";
}

// The return card over the next player: shown over one player, it stays when the person leaves
// the desktop, and the player that "回到游戏" starts next, full-screen with the focus, comes
// under it, although the X server may give its window the last one's number; the card's "注销"
// stays in reach.
TEST_F(StackingOnTheDesk, TheReturnCardStaysOverTheNextPlayer) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    OnConnGame* card = showReturnCard();
    ASSERT_NE(card, nullptr) << "no return card over the player";
    // What "离开桌面" asks of CoreLink: the player ends, the card stays.
    ASSERT_TRUE(serveEventsUntil(
        [] { return coreLink().CloseServer(APIWrapper::instance()->token().c_str()) >= 0; }));
    ASSERT_TRUE(serveEventsUntil([] { return testbed::RunningChildren("StreamPlayer").empty(); }));
    ASSERT_TRUE(card->isVisible());

    ASSERT_NO_FATAL_FAILURE(startSession());
    serveEventsFor(kSettled);
    shootScreen("card-over-next-player");
    EXPECT_TRUE(seen(card)) << "the return card under the next player";

    // Its "注销" pressed where the person sees it: CoreLink asks first.
    Floating_Panel::getInstance();
    QWidget* logout = nullptr;
    for (QLabel* label : card->findChildren<QLabel*>()) {
        if (label->text() == QString::fromUtf8("注销")) logout = label;
    }
    ASSERT_NE(logout, nullptr);
    bool asked = false;
    testing_support::whenModalShows<BaseDlg>([&](BaseDlg* question) {
        asked = true;
        question->secondButton()->click();
    });
    const QPoint logoutAt = logout->mapToGlobal(logout->rect().center());
    user_.ClickAt(logoutAt.x(), logoutAt.y());
    EXPECT_TRUE(serveEventsUntil([&] { return asked; })) << "the press never reached the card";
}

// The one-key hide over the focused player, after the person closed the main window from the
// task list and with the main window open: a first Ctrl+D takes the player's picture off the
// screen, the next brings it back.
TEST_F(StackingOnTheDesk, CtrlDHidesThePlayerWithTheMainWindowClosedOrOpen) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    ASSERT_TRUE(serveEventsUntil([] { return streamShown(); })) << "the stream is not on the screen";
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "the main window closed" : "the main window open");
        if (closed) {
            ASSERT_TRUE(user_.CloseWindowTitled("晴舟岚机", testbed::kMomentWait));
            ASSERT_TRUE(serveEventsUntil([&] { return !window_->isVisible(); }));
        } else {
            // As the tray's "仅显示客户端" brings it back.
            runAction(actions::kShowMainWindow);
            ASSERT_TRUE(serveEventsUntil([&] { return window_->isVisible(); }));
        }
        ASSERT_TRUE(user_.FocusWindowTitled(kPlayerTitle, testbed::kMomentWait));
        ASSERT_TRUE(serveEventsUntil([] { return streamShown(); }));
        typeInto(XK_Control_L, XK_d);
        EXPECT_TRUE(serveEventsUntil([] { return noStreamShown(); })) << "the player is still on the screen";
        shootScreen(closed ? "hidden-after-close" : "hidden");
        typeInto(XK_Control_L, XK_d);
        EXPECT_TRUE(serveEventsUntil([] { return streamShown(); })) << "the player did not come back";
    }
}

// "注销" from the panel while the main window is closed, as in a person's walk: the service
// then lists the product no longer in use, and the return card is not on the screen when the
// main window comes back.
TEST_F(StackingOnTheDesk, TheLogOutEndsTheReturnCardAlsoWhileTheMainWindowIsClosed) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    OnConnGame* card = showReturnCard();
    ASSERT_NE(card, nullptr) << "no return card over the player";
    ASSERT_TRUE(user_.CloseWindowTitled("晴舟岚机", testbed::kMomentWait));
    ASSERT_TRUE(serveEventsUntil([&] { return !window_->isVisible() && !card->isVisible(); }));

    ASSERT_NO_FATAL_FAILURE(focusPlayer());
    typeInto(XK_Shift_L, XK_Escape);
    Floating_Panel* panel = Floating_Panel::getInstance();
    ASSERT_TRUE(serveEventsUntil([&] { return panel->isVisible(); })) << "Shift+Esc opened no panel";
    ASSERT_TRUE(seen(panel));
    QWidget* logout = panel->findChild<QWidget*>(QString::fromUtf8("Item_注销"));
    ASSERT_NE(logout, nullptr);
    // CoreLink asks first; the person confirms with the question's first button.
    answerQuestions_.start(50);
    const QPoint logoutAt = logout->mapToGlobal(logout->rect().center());
    user_.ClickAt(logoutAt.x(), logoutAt.y());
    ASSERT_TRUE(serveEventsUntil([] { return testbed::RunningChildren("StreamPlayer").empty(); }))
        << "the log-out did not end the player";
    joinWorkers();
    answerQuestions_.stop();

    // As the tray's "显示" brings the main window back.
    runAction(actions::kShowMainWindow);
    ASSERT_TRUE(serveEventsUntil([&] { return window_->isVisible(); }));
    // Once the main window shows whole, what came back with it shows too.
    ASSERT_TRUE(seen(window_.get())) << "the main window is not on the screen";
    shootScreen("after-log-out");
    EXPECT_FALSE(card->isVisible());
    EXPECT_LT(shownShare(card), 0.5) << "the return card is on the screen";
}

// The program's windows as its entry builds them, on the desktop: the dialogs a person opens
// from the main window belong to it, so the task bar shows the main window as the one task.
class DialogsOnTheDesk : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::windowManagerRuns()) << "these tests judge a desktop with a window manager";
        ASSERT_TRUE(e2e::bed().started()) << APIWrapper::instance()->initError();
        windows_ = std::make_unique<ClientWindows>(false, false);
        ASSERT_TRUE(serveEventsUntil([this] { return tasks() == std::vector<std::string>{"晴舟岚机"}; }));
    }

    void TearDown() override {
        windows_.reset();
        std::thread([] { coreLink().LogoutApp(APIWrapper::instance()->token().c_str()); }).join();
        CurrentUser::getInstance()->clear();
        joinWorkers();
        reopenWorkersForTesting();
    }

    MainWindow& window() { return windows_->mainWindow(); }

    // The tasks the desktop lists: by the conventions' rules, and as many as the task bar shows
    // buttons on the screen.
    static std::vector<std::string> tasks() { return testbed::TaskListOf(e2e::displayName(), getpid()); }
    static int buttons() { return testbed::TasksShown(e2e::displayName()); }

    void click(QWidget* widget) {
        const QPoint middle = widget->mapToGlobal(widget->rect().center());
        const int before = released_.count();
        user_.ClickAt(middle.x(), middle.y());
        serveEventsUntil([&] { return released_.count() > before; });
        serveEventsFor(100);
    }

    // The settings menu's entry of that caption, pressed where the person sees it.
    void clickMenuEntry(const QString& caption) {
        Menu* menu = window().menuEntry()->menu();
        click(window().settingsButton());
        ASSERT_TRUE(serveEventsUntil([&] { return menu->isVisible() && !menu->closing(); }));
        QPushButton* found = nullptr;
        for (QPushButton* entry : menu->findChildren<QPushButton*>()) {
            if (entry->text() == caption) found = entry;
        }
        ASSERT_NE(found, nullptr) << "no entry " << caption.toStdString();
        // The menu slides open, and the window manager shows it a moment after the program:
        // the entry is pressed once the menu has its full size and the screen shows it whole.
        ASSERT_TRUE(serveEventsUntil(
            [&] { return menu->size() == menu->targetGeometry().size() && testing_support::shownShare(menu) > 0.9; }))
            << "the menu is not on the screen";
        click(found);
    }

    void signIn() {
        ASSERT_TRUE(e2e::bed().signIn());
        UserRecord user;
        user.userName = kDefaultUser;
        user.avatar = testbed::AvatarAddressOf(kDefaultUser);
        CurrentUser::getInstance()->setUser(user);
        ASSERT_TRUE(serveEventsUntil([&] { return window().avatar()->isVisible(); }));
    }

    static QWidget* shownTitled(const QString& title) {
        for (QWidget* shown : QApplication::topLevelWidgets()) {
            if (shown->isVisible() && shown->windowTitle() == title) return shown;
        }
        return nullptr;
    }

    std::unique_ptr<ClientWindows> windows_;
    testing_support::ReleaseWatch released_;
    testbed::DesktopUser user_{e2e::displayName()};
};

TEST_F(DialogsOnTheDesk, TheDialogsOfTheMainWindowAreNoTasksOfTheirOwn) {
    struct Opening {
        const char* title;
        std::function<void()> open;
    };
    const std::vector<Opening> openings = {
        {"登录", [this] { click(window().signInButton()); }},
        {"环境检测", [this] { clickMenuEntry(QStringLiteral("环境检测")); }},
        {"手动选区",
         [this] {
             signIn();
             clickMenuEntry(QStringLiteral("测速选区"));
         }},
        {"星贝充值",
         [this] {
             for (QWidget* item : window().titleBar()->findChildren<QWidget*>()) {
                 if (item->property("name") == QLatin1String("recharge")) click(item);
             }
         }},
    };
    for (const Opening& opening : openings) {
        SCOPED_TRACE(opening.title);
        const QString title = QString::fromUtf8(opening.title);
        opening.open();
        QWidget* dialog = nullptr;
        const bool opened = serveEventsUntil([&] { return (dialog = shownTitled(title)) != nullptr; });
        if (!opened) shootScreen("not-opened");
        ASSERT_TRUE(opened);
        ASSERT_TRUE(serveEventsUntil([&] { return testing_support::shownShare(dialog) > 0.9; }))
            << "the dialog is not on the screen";
        EXPECT_EQ(tasks(), std::vector<std::string>{"晴舟岚机"});
        EXPECT_TRUE(testbed::TasksShownOnceCaughtUp(e2e::displayName(), 1, testbed::kMomentWait))
            << buttons() << " tasks on the task bar";
        shootScreen((std::string("task-list-") + std::to_string(&opening - openings.data())).c_str());
        dialog->hide();
    }
}

}  // namespace
