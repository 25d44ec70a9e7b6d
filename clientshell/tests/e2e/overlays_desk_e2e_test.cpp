// The main window's overlays over the home page on a real X display, pressed where a user
// presses: the settings menu with its bandwidth menu, the user panel and the return card show
// over the service's front page in its web view whichever back end Qt Quick draws the view
// with (the program is run once with OpenGL, through Mesa's software rasteriser, and once with
// Qt's software back end), and they open and hide by the window's rules. With
// OV_WIDGET_SHOTS=<folder> the screen is shot there at each overlay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QScreen>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "EventLoop.h"
#include "ScreenChecks.h"
#include "core/APIWrapper.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "e2e/EndToEnd.h"
#include "pages/InfoDiag.h"
#include "pages/MainWindow.h"
#include "pages/Menu.h"
#include "pages/MenuEntry.h"
#include "pages/SubWindow.h"
#include "pages/WebPage.h"
#include "session/FloatingBall.h"
#include "session/FloatingPanel.h"
#include "session/OnConnGame.h"
#include "testbed/Desk.h"
#include "testbed/HomePage.h"
#include "widgets/Buttons.h"
#include "widgets/MsgBox.h"
#include "widgets/TitleBar.h"
#include "widgets/Toast.h"

using testing_support::screenNow;
using testing_support::serveEventsUntil;
using testing_support::shownShare;
using testing_support::shownWhole;

namespace {

class OverlaysOnTheDesk : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::bed().started()) << APIWrapper::instance()->initError();
        window_ = std::make_unique<MainWindow>();
        auto* page = qobject_cast<WebPage*>((*PageRegistry::instance())["homepage"]);
        ASSERT_NE(page, nullptr);
        bool loaded = false;
        QObject::connect(page, &WebPage::SigLoaded, window_.get(), [&loaded](bool ok) { loaded = ok; });
        window_->show();
        ASSERT_TRUE(serveEventsUntil([&] { return loaded; })) << "the front page loaded";
        ASSERT_TRUE(shownWhole(window_.get())) << "the page drawn on the screen: " << shownShare(window_.get());
    }

    void TearDown() override {
        window_.reset();
        std::thread([] { coreLink().LogoutApp(APIWrapper::instance()->token().c_str()); }).join();
        CurrentUser::getInstance()->clear();
        joinWorkers();
        reopenWorkersForTesting();
    }

    // A press and release of the left button where the user sees the widget's middle, served
    // until the release has reached the program: the next press follows as soon as a quick
    // hand's would.
    void click(QWidget* widget) {
        const QPoint middle = widget->mapToGlobal(widget->rect().center());
        const int before = released_.count();
        user_.ClickAt(middle.x(), middle.y());
        EXPECT_TRUE(serveEventsUntil([&] { return released_.count() > before; }))
            << "the release at " << middle.x() << "," << middle.y() << " never reached the program";
    }

    // Signed in through the service, and so on the front end, as the sign-in dialog does.
    void signIn() {
        ASSERT_TRUE(e2e::bed().signIn());
        UserRecord user;
        user.userName = testbed::kDefaultUser;
        user.avatar = testbed::AvatarAddressOf(testbed::kDefaultUser);
        CurrentUser::getInstance()->setUser(user);
        ASSERT_TRUE(serveEventsUntil([&] { return window_->avatar()->isVisible(); }));
    }

    // A logo or button of the top bar by the name its factory gave it.
    QWidget* topBarItem(const char* name) const {
        for (QWidget* item : window_->titleBar()->findChildren<QWidget*>()) {
            if (item->property("name") == QLatin1String(name)) return item;
        }
        ADD_FAILURE() << "no " << name << " in the top bar";
        return window_->titleBar();
    }

    testing_support::ReleaseWatch released_;
    testbed::DesktopUser user_{qEnvironmentVariable("DISPLAY").toStdString()};
    std::unique_ptr<MainWindow> window_;
};

TEST_F(OverlaysOnTheDesk, TheHomePageIsDrawnWithTheBackEndAskedFor) {
    auto* page = qobject_cast<WebPage*>((*PageRegistry::instance())["homepage"]);
    auto* quick = page->view()->findChild<QQuickWidget*>();
    ASSERT_NE(quick, nullptr);
    const QSGRendererInterface::GraphicsApi api = quick->quickWindow()->rendererInterface()->graphicsApi();
    EXPECT_EQ(api, testing_support::requestedBackEnd() == "software" ? QSGRendererInterface::Software
                                                    : QSGRendererInterface::OpenGL);
}

TEST_F(OverlaysOnTheDesk, TheSettingsMenuAndItsBandwidthMenuShowOverTheHomePage) {
    Menu* menu = window_->menuEntry()->menu();
    click(window_->settingsButton());
    ASSERT_TRUE(serveEventsUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(shownWhole(menu)) << shownShare(menu);
    testing_support::shootScreen("settings-menu");

    QWidget* entry = window_->menuEntry()->bandwidthEntry();
    const QPoint middle = entry->mapToGlobal(entry->rect().center());
    user_.MoveTo(middle.x(), middle.y());
    Menu* bandwidth = window_->menuEntry()->bandwidthMenu();
    ASSERT_TRUE(serveEventsUntil([&] { return bandwidth->isVisible(); }));
    EXPECT_TRUE(shownWhole(bandwidth)) << shownShare(bandwidth);
    testing_support::shootScreen("bandwidth-menu");
    EXPECT_EQ(bandwidth->geometry().right() + 1, menu->geometry().left()) << "beside the menu, at its left";
}

TEST_F(OverlaysOnTheDesk, TheUserPanelShowsOverTheHomePage) {
    signIn();
    click(window_->avatar());
    ASSERT_TRUE(serveEventsUntil([&] { return window_->userPanel()->isVisible(); }));
    EXPECT_TRUE(shownWhole(window_->userPanel())) << shownShare(window_->userPanel());
    testing_support::shootScreen("user-panel");
}

// The card shows over the page, keeps its place when the window moves, goes when the window
// hides to the tray and comes back with it.
TEST_F(OverlaysOnTheDesk, TheReturnCardShowsOverTheHomePageAndFollowsTheWindow) {
    runAction(actions::kShowReturnGame);
    OnConnGame* card = window_->findChild<OnConnGame*>();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(serveEventsUntil([&] { return card->isVisible(); }));
    EXPECT_TRUE(shownWhole(card)) << shownShare(card);
    testing_support::shootScreen("return-card");
    const QPoint inWindow = card->mapToGlobal(QPoint()) - window_->mapToGlobal(QPoint());
    EXPECT_EQ(inWindow, QPoint(window_->width() - 315, (window_->height() - card->height()) / 2));

    window_->move(window_->pos() + QPoint(-40, 20));
    ASSERT_TRUE(serveEventsUntil(
        [&] { return card->mapToGlobal(QPoint()) - window_->mapToGlobal(QPoint()) == inWindow; }));
    runAction(actions::kHideMainWindow);
    ASSERT_TRUE(serveEventsUntil([&] { return !window_->isVisible(); }));
    EXPECT_FALSE(card->isVisible());
    runAction(actions::kShowMainWindow);
    ASSERT_TRUE(serveEventsUntil([&] { return card->isVisible(); }));
    EXPECT_TRUE(shownWhole(card)) << shownShare(card);
}

// The menu and the user panel never show together: each opener closes the other, the recharge
// button and a page switch close them, and so does a press anywhere on the window, the page
// included.
TEST_F(OverlaysOnTheDesk, TheMenuAndTheUserPanelCloseByTheWindowsRules) {
    signIn();
    Menu* menu = window_->menuEntry()->menu();
    InfoDiag* panel = window_->userPanel();
    const auto openMenu = [&] {
        click(window_->settingsButton());
        return serveEventsUntil([&] { return menu->isVisible() && !menu->closing(); });
    };
    const auto openPanel = [&] {
        click(window_->avatar());
        return serveEventsUntil([&] { return panel->isVisible(); });
    };

    ASSERT_TRUE(openMenu());
    click(window_->avatar());
    EXPECT_FALSE(menu->isVisible()) << "the avatar hid the menu at once";
    EXPECT_TRUE(panel->isVisible());
    click(window_->settingsButton());
    EXPECT_FALSE(panel->isVisible()) << "the settings button hid the panel";
    EXPECT_TRUE(menu->isVisible());
    click(window_->settingsButton());
    EXPECT_TRUE(menu->closing()) << "a second press slides it closed";
    ASSERT_TRUE(serveEventsUntil([&] { return !menu->isVisible(); }));

    // Presses on the page, and on the top bar's logo.
    auto* page = qobject_cast<WebPage*>((*PageRegistry::instance())["homepage"]);
    for (QWidget* pressed : {static_cast<QWidget*>(page->view()), topBarItem("logo")}) {
        ASSERT_NE(pressed, nullptr);
        SCOPED_TRACE(pressed->metaObject()->className());
        ASSERT_TRUE(openMenu());
        click(pressed);
        EXPECT_TRUE(menu->closing()) << "the press slides the menu closed";
        ASSERT_TRUE(serveEventsUntil([&] { return !menu->isVisible(); }));
        ASSERT_TRUE(openPanel());
        click(pressed);
        EXPECT_FALSE(panel->isVisible());
    }

    // The recharge button closes both before its page opens.
    for (const bool menuOpen : {true, false}) {
        ASSERT_TRUE(menuOpen ? openMenu() : openPanel());
        click(topBarItem("recharge"));
        EXPECT_FALSE(menu->isVisible());
        EXPECT_FALSE(panel->isVisible());
        ASSERT_TRUE(serveEventsUntil([&] { return window_->subWindow()->isVisible(); }));
        window_->subWindow()->hide();
    }

    // A page switch closes the menu; the menu's holder shows on the home page only.
    ASSERT_TRUE(openMenu());
    std::string page2 = "subpage";
    runAction(actions::kSwitchPage, &page2);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(window_->menuEntry()->isVisible());
    click(window_->backButton());
    ASSERT_TRUE(serveEventsUntil([&] { return window_->currentPageName() == "homepage"; }));
    EXPECT_TRUE(window_->menuEntry()->isVisible());
}

// At a quick hand's pace, each press as soon as the last is released: the settings menu opened,
// the recharge window opened over it and closed by its close button, and the menu opened again
// at once. The menu is then shown before its slide has taken a step, and so it must be drawn.
TEST_F(OverlaysOnTheDesk, TheSettingsMenuTakesQuickClicksAroundTheRechargeWindow) {
    signIn();
    Menu* menu = window_->menuEntry()->menu();
    SubWindow* recharge = window_->subWindow();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        click(window_->settingsButton());
        click(topBarItem("recharge"));
        ASSERT_TRUE(serveEventsUntil([&] { return recharge->isVisible(); }));
        ASSERT_TRUE(shownWhole(recharge)) << shownShare(recharge);
        click(recharge->textBar()->closeButton());
        ASSERT_TRUE(serveEventsUntil([&] { return !recharge->isVisible(); }));
        click(window_->settingsButton());
        ASSERT_TRUE(menu->isVisible());
        EXPECT_TRUE(shownWhole(menu)) << shownShare(menu);
        click(window_->settingsButton());
        ASSERT_TRUE(serveEventsUntil([&] { return !menu->isVisible(); }));
    }
}

// A desktop's task list names the main window alone: the overlays, the ball and its panel, the
// toast and a question are tool windows or tool tips, each titled in the client's language.
TEST_F(OverlaysOnTheDesk, TheTaskListNamesTheMainWindowAlone) {
    const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
    signIn();
    click(window_->settingsButton());
    runAction(actions::kShowReturnGame);
    MsgPopup::instance();
    popupMsg("验证码已发送，请注意查收！");
    FloatingBall ball;
    ball.show();
    Floating_Panel::getInstance()->show();
    const std::vector<std::string> titles = {"设置", "回到游戏", "提示", "悬浮球", "在线时长", "确定要退出登录吗？"};
    const auto showsAll = [&titles](const std::vector<std::string>& shown) {
        return std::all_of(titles.begin(), titles.end(), [&shown](const std::string& title) {
            return std::find(shown.begin(), shown.end(), title) != shown.end();
        });
    };
    std::vector<std::string> listed, shown;
    testing_support::whenModalShows<BaseDlg>([&](BaseDlg* question) {
        // Every window is on the screen before the task list is read.
        EXPECT_TRUE(serveEventsUntil([&] {
            shown = testbed::VisibleWindowTitlesOf(display, getpid());
            return showsAll(shown);
        })) << ::testing::PrintToString(shown);
        listed = testbed::TaskListOf(display, getpid());
        question->firstButton()->click();
    });
    execMsgBox("确定要退出登录吗？", kBothButtons, kSecondButton);
    EXPECT_EQ(listed, std::vector<std::string>{"晴舟岚机"});
    for (const std::string& title : shown) {
        const QString text = QString::fromStdString(title);
        EXPECT_FALSE(text.isEmpty() || text.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
            << "a window titled \"" << title << "\"";
    }
    Floating_Panel::getInstance()->hide();
    MsgPopup::release();
}

// The user panel's sign-out hides the return card: it shows until the user confirms, and goes
// with the sign-out, whose job hides it through a queued call that may come after the user is
// gone.
TEST_F(OverlaysOnTheDesk, TheSignOutFromTheUserPanelHidesTheReturnCard) {
    signIn();
    runAction(actions::kShowReturnGame);
    OnConnGame* card = window_->findChild<OnConnGame*>();
    ASSERT_TRUE(card && serveEventsUntil([&] { return card->isVisible(); }));
    click(window_->avatar());
    ASSERT_TRUE(serveEventsUntil([&] { return window_->userPanel()->isVisible(); }));
    ASSERT_TRUE(shownWhole(window_->userPanel())) << shownShare(window_->userPanel());
    // The question runs its own loop: it is answered from there, as the user answers it.
    QString asked;
    testing_support::whenModalShows<BaseDlg>([&](BaseDlg* question) {
        if (auto* box = dynamic_cast<MsgBox*>(question)) asked = box->messageLabel()->text();
        EXPECT_TRUE(shownWhole(question)) << shownShare(question);
        EXPECT_TRUE(card->isVisible()) << "the card went before the user confirmed";
        click(question->firstButton());
    });
    click(window_->userPanel()->logoutButton());
    ASSERT_TRUE(serveEventsUntil([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked, QStringLiteral("确定要退出登录吗？"));
    ASSERT_TRUE(serveEventsUntil([] { return !CurrentUser::getInstance()->isLogin(); }));
    EXPECT_TRUE(serveEventsUntil([&] { return !card->isVisible(); })) << "the card still shows";
}

}  // namespace
