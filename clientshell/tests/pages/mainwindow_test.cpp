/*
 * Exercises MainWindow against a fake CoreLink and a fake player control: its size, top bar and
 * tray at start, the swap of the sign-in button and the avatar, error boxes and toasts, resizing,
 * dragging, page switching with a history, the tray entries, the shade, the quit sequence and the
 * sign-in dialog. Each test gets a freshly shown window with a plain QDialog standing as its
 * sign-in dialog. TearDown resets the shared state the tests change (the signed-in user,
 * registered pages, workers, pageSize, clientShown), so the tests don't depend on their order.
 * Modal boxes are answered from a polling timer because showing one blocks the call that opened
 * it.
 */
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "FakePlayerControl.h"
#include "WidgetShots.h"
#include "core/CurrentUser.h"
#include "core/ProductStatus.h"
#include "core/PromptActions.h"
#include "core/StartUp.h"
#include "core/Workers.h"
#include "pages/InfoDiag.h"
#include "pages/MainWindow.h"
#include "pages/Menu.h"
#include "pages/MenuEntry.h"
#include "pages/SubWindow.h"
#include "widgets/Fonts.h"
#include "widgets/MsgBox.h"
#include "widgets/TitleBar.h"
#include "widgets/Toast.h"

using testing_support::serveEventsUntil;

namespace {

// A Page with a fixed title whose startUp does nothing, so registering it loads nothing; the tests
// only look at its title and visibility.
class TitledPage : public Page {
  public:
    explicit TitledPage(const QString& text, QWidget* parent = nullptr) : Page(parent) { title = text; }
    void startUp() override {}
};

// Runs `call` and answers the message box it shows with the first button; the box's text, or
// a null text when no box showed.
QString boxShownBy(const std::function<void()>& call, bool accept = true) {
    // Stays a null QString unless a box is seen, which is how callers tell "no box" from a box
    // with empty text.
    QString shown;
    QTimer poll;
    // The modal box runs its own event loop inside call(), so this 5 ms timer keeps firing while
    // call() blocks; it records the text and presses the first button (or the second when accept
    // is false), which ends that loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = dynamic_cast<MsgBox*>(QApplication::activeModalWidget());
        // Ignores other modal widgets and a box not yet visible; the next tick tries again.
        if (!box || !box->isVisible()) return;
        shown = box->messageLabel()->text();
        QTest::mouseClick(accept ? box->firstButton() : box->secondButton(), Qt::LeftButton);
    });
    poll.start(5);
    call();
    return shown;
}

QMouseEvent mouse(QEvent::Type type, const QPoint& local, const QPoint& global, Qt::MouseButtons held) {
    // Move events carry NoButton as the changed button and presses carry LeftButton; `held` is the
    // button state the window reads, so a move with NoButton held is a hover.
    return QMouseEvent(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                       Qt::NoModifier);
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A new window per test, shown before the dialog is attached.
        window = std::make_unique<MainWindow>();
        window->show();
        signInDialog.setObjectName(QStringLiteral("Login"));
        window->setSignInDialog(&signInDialog);
    }
    void TearDown() override {
        // The window goes first, then the user is cleared and the pages this file registers are
        // erased; "homepage" stays registered.
        window.reset();
        CurrentUser::getInstance()->clear();
        for (const char* page : {"recharge", "speed_test", "a", "b"}) PageRegistry::instance()->erase(page);
        joinWorkers();
        // Workers are drained and then reopened so the next test can start new ones.
        reopenWorkersForTesting();
        testing_support::clearPendingQuit();
        // Tests overwrite the global pageSize and clientShown; both go back to their defaults
        // here.
        pageSize = kPageSize;
        clientShown = true;
    }

    // Drives the same sign-in state the window listens to, without any network call.
    static void signIn(bool in) { setSignedIn(in); }

    // Finds a tray action by its text; null when absent, and the tests dereference it directly.
    QAction* trayEntry(const QString& text) const {
        for (QAction* action : window->trayMenu()->actions()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }

    // Declared before window, so the fake CoreLink is built before the window and destroyed after
    // it.
    StartedCoreLink core;
    FakePlayerControl player;
    QDialog signInDialog;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, OpensOnTheHomePageFilledToItsScreenWithItsTopBarAndTray) {
    EXPECT_EQ(window->objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("晴舟岚机"));
    const QRect area = window->screen()->availableGeometry();
    // The window fills the screen's available area and the pages get that area less the title
    // bar's height.
    EXPECT_EQ(window->size(), area.size());
    EXPECT_EQ(pageSize, QSize(area.width(), area.height() - titleBarHeight));
    EXPECT_EQ(window->currentPageName(), "homepage");
    EXPECT_FALSE(window->backButton()->isVisible());
    EXPECT_EQ(window->titleBar()->height(), titleBarHeight);
    EXPECT_EQ(window->trayIcon()->toolTip(), QStringLiteral("晴舟云"));
    QStringList entries;
    for (QAction* action : window->trayMenu()->actions()) entries << action->text();
    // Exactly these four tray entries, in this order.
    EXPECT_EQ(entries, (QStringList{"显示", "仅显示客户端", "修复悬浮球卡死", "退出"}));
    EXPECT_EQ((*StatusTextRegistry::instance())[kStatusQueued], std::vector<QString>{"排队中"});
    EXPECT_EQ(namedFont("t20_simhei").family(), QStringLiteral("SimHei"));
    checkAndShoot(window.get(), "main_window");
}

TEST_F(MainWindowTest, TheTopBarHoldsTheSignInButtonOrTheAvatarInOnePlace) {
    QHBoxLayout* bar = window->titleBar()->mainLayout();
    // The slot the sign-in button holds; whichever of the two widgets is shown must sit there, and
    // the other must be out of the layout.
    const int place = bar->indexOf(window->signInButton());
    ASSERT_GE(place, 0);
    EXPECT_FALSE(window->avatar()->isVisible());
    // Repeating true checks that a second sign-in leaves the bar unchanged; true after false
    // checks the swap back.
    for (bool in : {true, true, false, true}) {
        SCOPED_TRACE(in ? "signed in" : "signed out");
        signIn(in);
        QWidget* shown = in ? window->avatar() : static_cast<QWidget*>(window->signInButton());
        QWidget* hidden = in ? static_cast<QWidget*>(window->signInButton()) : window->avatar();
        EXPECT_EQ(bar->indexOf(shown), place);
        EXPECT_EQ(bar->indexOf(hidden), -1);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_FALSE(hidden->isVisible());
    }
}

TEST_F(MainWindowTest, TheLastErrorIsShownByItsKind) {
    struct Case {
        int kind;
        const char* message;
        const char* shown;  // null: no box
    };
    // Kinds 1 to 5 show a box and 0 and 6 show none. Kind 2 always shows a fixed network text;
    // kind 4 swaps one message for the sign-in-again text and shows others as they are. Text with
    // % and %s comes out verbatim, so it is not used as a format.
    const Case cases[] = {
        {2, "Couldn't connect to server", "网络错误，请稍后再试。"},
        {4, "令牌校验失败", "登录信息已失效， 请重新登录！"},
        {4, "账号已冻结", "账号已冻结"},
        {1, "余额不足，请充值", "余额不足，请充值"},
        {3, "文件错误", "文件错误"},
        {5, "100% 超时 %s", "100% 超时 %s"},
        {0, "无", nullptr},
        {6, "无", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SCOPED_TRACE(c.message);
        // The numeric code is the same in every case; only the kind and message vary.
        core.fake.setLastError(c.kind, 4097, c.message);
        const QString shown = boxShownBy([] { runAction(actions::kShowLastError); });
        EXPECT_EQ(shown, c.shown ? QString::fromUtf8(c.shown) : QString());
    }
}

TEST_F(MainWindowTest, TheLastErrorGoesToTheToastAsItIsAndNothingShowsForNoMessage) {
    MsgPopup* toast = MsgPopup::instance();
    toast->label()->clear();
    // An empty message must leave the toast label empty; one processEvents gives any popup the
    // chance to appear first.
    core.fake.setLastError(1, 101, "");
    runAction(actions::kPopupLastError);
    QCoreApplication::processEvents();
    EXPECT_TRUE(toast->label()->text().isEmpty());
    core.fake.setLastError(1, 101, "折扣 50% off %d%s");
    runAction(actions::kPopupLastError);
    EXPECT_TRUE(serveEventsUntil([&] { return !toast->label()->text().isEmpty(); }));
    // The percent signs survive: the message reaches the label unformatted.
    EXPECT_EQ(toast->label()->text(), QStringLiteral("折扣 50% off %d%s"));
    // Releasing the singleton keeps this toast out of later tests.
    MsgPopup::release();
}

TEST_F(MainWindowTest, TheWidthGivesTheHomePageItsFontLevel) {
    QSignalSpy levels(window.get(), &MainWindow::SigSetHomePageFont);
    // 1280 is the boundary: 1279 gives kNarrower, 1280 kExact, 1281 kWider; takeLast reads the
    // latest emitted level.
    for (const auto& [width, level] : {std::pair{1279, Page::kNarrower}, {1280, Page::kExact}, {1281, Page::kWider}}) {
        window->resize(width, 700);
        QCoreApplication::processEvents();
        ASSERT_FALSE(levels.isEmpty()) << width;
        EXPECT_EQ(levels.takeLast().at(0).value<Page::emPageFont>(), level) << width;
    }
}

TEST_F(MainWindowTest, ASmallerDisplayShrinksThePagesAndTheWindow) {
    struct Case {
        QSize pagesBefore, display, pagesAfter, window;
    };
    // The pages become the display less 60 wide and 100 high, e.g. 1024x768 gives 964x668; the
    // window is the pages plus 50 in height (964x718). A large display, as in the third case,
    // yields 1280x670 pages.
    const Case cases[] = {
        {{1920, 1040}, {1024, 768}, {964, 668}, {964, 718}},
        {{1280, 640}, {1280, 700}, {1220, 600}, {1220, 650}},
        {{964, 668}, {1920, 1080}, {1280, 670}, {1280, 720}},
    };
    for (const Case& c : cases) {
        pageSize = c.pagesBefore;
        emit window->SigResizeApp(c.display);
        EXPECT_EQ(pageSize, c.pagesAfter);
        EXPECT_EQ(window->size(), c.window);
    }
    // Large enough already: nothing changes.
    const QSize before = window->size();
    // The pages are already 1280x670 from the last case, so the same display changes neither the
    // pages nor the window.
    emit window->SigResizeApp(QSize(1920, 1080));
    EXPECT_EQ(pageSize, QSize(1280, 670));
    EXPECT_EQ(window->size(), before);
}

TEST_F(MainWindowTest, DraggingKeepsTheTopBarOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint grip(100, 20);
    struct Case {
        QPoint cursor;
        QPoint expected;
    };
    // The window moves to cursor minus grip: (400,300) less (100,20) is (300,280). The top may go
    // up to 10 - titleBarHeight and down to area.bottom() - 9; one pixel past either bound puts
    // the window at y 0.
    const Case cases[] = {
        {{400, 300}, {300, 280}},
        {{100, 20 + 10 - titleBarHeight}, {0, 10 - titleBarHeight}},
        {{100, 20 + 9 - titleBarHeight}, {0, 0}},
        {{100, 20 + area.bottom() - 9}, {0, area.bottom() - 9}},
        {{100, 20 + area.bottom() - 8}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor.y());
        // The press uses the window's current position, so every case drags by the same grip
        // offset.
        QMouseEvent press = mouse(QEvent::MouseButtonPress, grip, window->mapToGlobal(grip), Qt::LeftButton);
        QApplication::sendEvent(window.get(), &press);
        QMouseEvent move = mouse(QEvent::MouseMove, QPoint(), c.cursor, Qt::LeftButton);
        QApplication::sendEvent(window.get(), &move);
        EXPECT_EQ(window->pos(), c.expected);
    }
    // Without the left button held nothing moves.
    const QPoint before = window->pos();
    // Only the button state matters: a move with nothing held leaves the window where it is.
    QMouseEvent hover = mouse(QEvent::MouseMove, QPoint(), QPoint(700, 500), Qt::NoButton);
    QApplication::sendEvent(window.get(), &hover);
    EXPECT_EQ(window->pos(), before);
}

TEST_F(MainWindowTest, RechargeAndSpeedTestAskASignedOutUserToSignIn) {
    (*PageRegistry::instance())["recharge"] = new TitledPage(QStringLiteral("星贝充值"), window->subWindow());
    (*PageRegistry::instance())["speed_test"] = new TitledPage(QStringLiteral("机房测速"), window->subWindow());
    struct Case {
        bool signedIn;
        std::function<void()> open;
        const char* title;
        const char* event;
    };
    // Signed out: the sign-in dialog opens, the sub-window stays hidden and no event is sent.
    // Signed in: the sub-window shows the page's title and exactly the named event is sent.
    const Case cases[] = {
        {false, [&] { window->openRecharge(); }, nullptr, nullptr},
        {false, [&] { window->openSpeedTest(); }, nullptr, nullptr},
        {true, [&] { window->openRecharge(); }, "星贝充值", "PC_recharge_event"},
        {true, [&] { window->openSpeedTest(); }, "机房测速", "PC_setting_speedtest_switch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title ? c.title : "signed out");
        signIn(c.signedIn);
        // Visibility and recorded events are reset so each case sees only what its own call did.
        signInDialog.hide();
        window->subWindow()->hide();
        core.events.clear();
        c.open();
        EXPECT_EQ(signInDialog.isVisible(), !c.signedIn);
        EXPECT_EQ(window->subWindow()->isVisible(), c.signedIn);
        // currentWindow names whichever of the two the open call brought up.
        EXPECT_EQ(currentWindow().window.data(),
                  c.signedIn ? static_cast<QWidget*>(window->subWindow()) : &signInDialog);
        const EventList events = core.sentEvents();
        if (c.event) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].first, c.event);
            EXPECT_EQ(window->subWindow()->textBar()->titleLabel()->text(), QString::fromUtf8(c.title));
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
    window->subWindow()->hide();
}

TEST_F(MainWindowTest, PagesSwitchForwardWithAHistoryAndComeBackWithTheBackButton) {
    (*PageRegistry::instance())["a"] = new TitledPage(QStringLiteral("第一页"), window.get());
    (*PageRegistry::instance())["b"] = new TitledPage(QStringLiteral("第二页"), window.get());
    // "nowhere" is not registered, so it neither switches nor enters the history; the history
    // holds the pages left, not the current one.
    for (std::string name : {"a", "nowhere", "b"}) runAction(actions::kSwitchPage, &name);
    EXPECT_EQ(window->currentPageName(), "b");
    EXPECT_EQ(window->pageHistory(), (std::deque<std::string>{"homepage", "a"}));
    EXPECT_EQ(window->pageTitle()->text(), QStringLiteral("第二页"));
    EXPECT_TRUE(window->backButton()->isVisible());
    EXPECT_FALSE((*PageRegistry::instance())["homepage"]->isVisible());

    // Each back click returns to the last page in the history and removes it; once the history is
    // empty the back button hides.
    QTest::mouseClick(window->backButton(), Qt::LeftButton);
    EXPECT_EQ(window->currentPageName(), "a");
    QTest::mouseClick(window->backButton(), Qt::LeftButton);
    EXPECT_EQ(window->currentPageName(), "homepage");
    EXPECT_TRUE(window->pageHistory().empty());
    EXPECT_FALSE(window->backButton()->isVisible());
    EXPECT_TRUE((*PageRegistry::instance())["homepage"]->isVisible());
    EXPECT_FALSE((*PageRegistry::instance())["a"]->isVisible());
}

TEST_F(MainWindowTest, ClosingHidesToTheTrayWhoseEntriesBringTheClientOrThePlayerBack) {
    // Closing only hides the window and clears clientShown.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(clientShown);

    // No player: the main window comes back.
    trayEntry("显示")->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(clientShown);

    // With this user's player, the tray brings its window forward instead.
    player.running = true;
    runAction(actions::kHideMainWindow);
    emit window->trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(clientShown);
    emit window->trayIcon()->activated(QSystemTrayIcon::Context);
    trayEntry("显示")->trigger();
    EXPECT_EQ(player.broughtForward.size(), 2u) << "the icon's click and the entry; a context click does nothing";

    // This entry shows the window without touching the player.
    trayEntry("仅显示客户端")->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(player.broughtForward.size(), 2u);
    EXPECT_TRUE(player.closed.empty());

    runAction(actions::kHideMainWindow);
    // This entry shows the window and closes the player process the fake reports; a second trigger
    // finds nothing left to close.
    trayEntry("修复悬浮球卡死")->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(player.closed, std::vector<pid_t>{4242});
    trayEntry("修复悬浮球卡死")->trigger();
    EXPECT_EQ(player.closed.size(), 1u) << "no player left to close";
}

TEST_F(MainWindowTest, TheShadeCoversTheScreenAreaOnDemand) {
    // Hiding first makes sure the shade exists and is hidden before it is shown.
    runAction(actions::kHideShade);
    ASSERT_NE(window->shade(), nullptr);
    EXPECT_FALSE(window->shade()->isVisible());
    runAction(actions::kShowShade);
    EXPECT_TRUE(window->shade()->isVisible());
    // The shade covers the screen area from the window's origin.
    EXPECT_EQ(window->shade()->geometry(), QRect(QPoint(0, 0), window->screenArea().size()));
    runAction(actions::kHideShade);
    EXPECT_FALSE(window->shade()->isVisible());
}

TEST_F(MainWindowTest, QuitAsksFirstAndThenClosesCoreLinkBeforeTheLoopEnds) {
    QTimer ended;  // stands for the event loop's end, which the default sequence asks for
    // Pressing the second button cancels: the question is asked and CloseServer is never called.
    const QString asked = boxShownBy([&] { window->confirmQuit(); }, false);
    EXPECT_EQ(asked, QStringLiteral("确认要退出吗，退出前，请确认关闭游戏服务。"));
    EXPECT_EQ(core.fake.count("CloseServer"), 0) << "cancelled: nothing closes";

    boxShownBy([&] { trayEntry("退出")->trigger(); });
    // The calls may arrive after the trigger returns, so this waits for CloseCoreLink; the last
    // two calls must be CloseServer and then CloseCoreLink.
    ASSERT_TRUE(core.fake.waitForCalls("CloseCoreLink", 1));
    const std::vector<std::string> names = core.fake.callNames();
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{"CloseServer", "CloseCoreLink"}));
    EXPECT_TRUE(window->isVisible()) << "the window stays until the loop has ended";
}

TEST_F(MainWindowTest, TheSignInDialogIsShownAndHiddenByName) {
    runAction(actions::kShowLoginDialog);
    EXPECT_TRUE(signInDialog.isVisible());
    runAction(actions::kHideLoginDialog);
    EXPECT_FALSE(signInDialog.isVisible());
    // With no dialog set, the show action only logs, and the sign-in button shows nothing either.
    window->setSignInDialog(nullptr);
    runAction(actions::kShowLoginDialog);  // none yet: only logged
    QTest::mouseClick(window->signInButton(), Qt::LeftButton);
    EXPECT_FALSE(signInDialog.isVisible());
}

}  // namespace

// The top bar's settings button opens the settings menu under it; the avatar opens the user
// panel under it; both stay inside the window.
TEST_F(MainWindowTest, TheSettingsButtonAndTheAvatarOpenTheirPanelsUnderThem) {
    MenuEntry* entry = window->menuEntry();
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(window->settingsButton(), Qt::LeftButton);
    // The menu takes its geometry only after events are served, so this waits until it matches
    // menuGeometry.
    ASSERT_TRUE(serveEventsUntil([&] { return entry->menu()->geometry() == MenuEntry::menuGeometry(); }));
    const QPoint button = window->settingsButton()->mapTo(window.get(), window->settingsButton()->rect().center());
    const QRect menu = entry->menu()->geometry();
    EXPECT_TRUE(menu.left() <= button.x() && button.x() <= menu.right()) << "under the button";
    EXPECT_TRUE(window->rect().contains(menu));

    signIn(true);
    // Where the user presses: on the picture's button, which covers the avatar.
    QWidget* avatar = window->avatar();
    // The child at the avatar's centre receives the press, as under a real user's click; the
    // avatar itself is used when there is none.
    QWidget* pressed = avatar->childAt(avatar->rect().center());
    QTest::mouseClick(pressed ? pressed : avatar, Qt::LeftButton);
    ASSERT_TRUE(serveEventsUntil([&] { return window->userPanel()->isVisible(); }));
    EXPECT_TRUE(window->rect().contains(window->userPanel()->geometry()));
    signIn(false);
    // A sign-out hides the open user panel.
    EXPECT_FALSE(window->userPanel()->isVisible()) << "signed out, the panel goes";
}
