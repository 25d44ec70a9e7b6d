// The return card against the scripted CoreLink: the main window makes it on the first
// "show_return_game" at its right edge and shows the session product on it, CoreLink's
// "close_game_client" brings it up, "回到游戏" reconnects once however often it is pressed, its
// commands reach the panel's; and the scrolling name label.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "FakePlayerControl.h"
#include "PromptTestSupport.h"
#include "WidgetShots.h"
#include "core/CoreLinkCallbacks.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "pages/MainWindow.h"
#include "session/FloatingPanel.h"
#include "session/OnConnGame.h"
#include "session/SessionProduct.h"
#include "widgets/Buttons.h"
#include "widgets/QFlowLabel.h"
#include "widgets/WidgetHelpers.h"

using testing_support::serveEventsUntil;

namespace {

// An icon as the picture fetch hands it over, at the card's size.
QImage iconOf(const QColor& colour) {
    QImage image(SessionProduct::kIconSide, SessionProduct::kIconSide, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage pictureOf(const OnConnGame* card) { return card->pictureLabel()->pixmap(Qt::ReturnByValue).toImage(); }

// A name label alone, its own scroll stopped so that only the test's ticks move it.
std::unique_ptr<QFlowLabel> stillFlowLabel(const QString& text) {
    auto label = std::make_unique<QFlowLabel>();
    label->findChild<QTimer*>()->stop();
    label->setFixedSize(100, 35);
    label->setText(text);
    return label;
}

class ReturnCardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(core_.started);
        SessionProduct::instance().resetForTesting();
        SessionProduct::instance().setProduct(QString(), QStringLiteral("原神"), "P100");
        window_ = std::make_unique<MainWindow>();
        window_->show();
    }

    void TearDown() override {
        joinWorkers();
        QCoreApplication::processEvents();
        window_.reset();
        ActionRegistry::instance()->clear();
        EventHandlers::instance()->clear();
        SessionProduct::instance().resetForTesting();
        testing_support::clearPendingQuit();
        // The window sized the pages to its screen.
        pageSize = kPageSize;
        clientShown = true;
    }

    OnConnGame* card() const { return window_->findChild<OnConnGame*>(); }
    LABLECLICK* command(const char* caption) const {
        for (LABLECLICK* label : card()->findChildren<LABLECLICK*>()) {
            if (label->text() == QString::fromUtf8(caption)) return label;
        }
        ADD_FAILURE() << caption;
        return nullptr;
    }

    StartedCoreLink core_;
    FakePlayerControl player_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(ReturnCardTest, TheMainWindowMakesTheCardOnceAtItsRightEdgeWithTheSessionProduct) {
    EXPECT_EQ(card(), nullptr);
    runAction(actions::kShowReturnGame);
    OnConnGame* shown = card();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->size(), QSize(286, 180));
    EXPECT_EQ(shown->pos(), QPoint(window_->width() - 315, (window_->height() - 180) / 2));
    EXPECT_EQ(shown->nameLabel()->text(), QString::fromUtf8("原神"));
    checkAndShoot(shown, "return_card");

    runAction(actions::kHideReturnGame);
    EXPECT_FALSE(shown->isVisible());
    SessionProduct::instance().setProduct(QString(), QStringLiteral("英雄联盟"), "P200");
    runAction(actions::kShowReturnGame);
    EXPECT_EQ(card(), shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->nameLabel()->text(), QString::fromUtf8("英雄联盟"));
    runAction(actions::kLogoutShowGame);
    EXPECT_FALSE(shown->isVisible());
}

// The service's answer of the products in use ends the card of a product it no longer lists,
// whoever asked: also while the main window is away (it does not bring the card back), and
// against a show that an older answer started (the picture it fetched). A later answer that
// lists the product again lets its card show.
TEST_F(ReturnCardTest, AnInUseListWithoutTheCardsProductEndsTheCard) {
    runAction(actions::kShowReturnGame);
    OnConnGame* shown = card();
    ASSERT_TRUE(shown && shown->isVisible());
    runAction(actions::kHideMainWindow);
    ASSERT_FALSE(shown->isVisible());

    const auto ask = [] { std::thread([] { Floating_Panel::hasProductInUse(); }).join(); };
    core_.fake.setText("GetProductInUseService", R"({"status":100,"data":[{"productcode":"P300"}]})");
    ask();
    QCoreApplication::processEvents();
    runAction(actions::kShowMainWindow);
    EXPECT_TRUE(serveEventsUntil([&] { return window_->isVisible(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown->isVisible()) << "the card came back with the main window";
    runAction(actions::kShowReturnGame);
    EXPECT_FALSE(shown->isVisible()) << "a late show of the ended card";

    core_.fake.setText("GetProductInUseService", R"({"status":100,"data":[{"productcode":"P100"}]})");
    ask();
    runAction(actions::kShowReturnGame);
    EXPECT_TRUE(shown->isVisible());
    // The service answering that nothing is in use ends it as well.
    core_.fake.setText("GetProductInUseService", R"({"status":1,"data":[]})");
    ask();
    EXPECT_TRUE(serveEventsUntil([&] { return !shown->isVisible(); }));
}

TEST_F(ReturnCardTest, TheProductPictureIsTheIconRoundedOrTheDefaultWithoutOne) {
    QPixmap defaultPicture(QStringLiteral(":/icons/conngame_default.png"));
    ASSERT_FALSE(defaultPicture.isNull());
    const QImage expectedDefault =
        roundedPixmap(defaultPicture.scaled(72, 72), QRect(0, 0, 72, 72), 16).toImage();
    const struct {
        const char* what;
        QImage icon;
        QColor middle;
    } cases[] = {
        {"no icon", QImage(), expectedDefault.pixelColor(36, 36)},
        {"an icon", iconOf(QColor(0, 128, 255)), QColor(0, 128, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionProduct::instance().setIcon(c.icon);
        runAction(actions::kShowReturnGame);
        const QImage picture = pictureOf(card());
        EXPECT_EQ(picture.size(), QSize(72, 72));
        EXPECT_EQ(picture.pixelColor(36, 36), c.middle);
        // Rounded: the corners are clear.
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
    }
}

TEST_F(ReturnCardTest, CloseGameClientFromACoreLinkThreadClosesThePlayerAndShowsTheCard) {
    Floating_Panel* panel = Floating_Panel::getInstance();
    panel->registerPanelActions();
    window_->hide();
    std::thread([] { runAction(actions::kCloseGameClient); }).join();
    ASSERT_TRUE(serveEventsUntil([&] { return card() && card()->isVisible(); }));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(core_.fake.count("CloseServer"), 1);
    EXPECT_EQ(card()->nameLabel()->text(), QString::fromUtf8("原神"));
}

TEST_F(ReturnCardTest, TwoQuickReturnsReconnectOnce) {
    runAction(actions::kShowReturnGame);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    core_.fake.onCall("ConnectServer", [released] { released.wait(); });
    QTest::mouseClick(card()->returnButton(), Qt::LeftButton);
    ASSERT_TRUE(core_.fake.waitForCalls("ConnectServer", 1));
    QTest::mouseClick(card()->returnButton(), Qt::LeftButton);
    release.set_value();
    joinWorkers();
    EXPECT_EQ(core_.fake.count("ConnectServer"), 1);
    const auto calls = core_.fake.calls();
    const auto connect = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
        return call.name == "ConnectServer";
    });
    ASSERT_NE(connect, calls.end());
    EXPECT_EQ(connect->arguments.front(), "P100");

    // Once it has ended, the next press reconnects again.
    core_.fake.onCall("ConnectServer", {});
    QTest::mouseClick(card()->returnButton(), Qt::LeftButton);
    joinWorkers();
    EXPECT_EQ(core_.fake.count("ConnectServer"), 2);
}

TEST_F(ReturnCardTest, TheCardsCommandsAreThePanelsAndNothingWithoutAPanel) {
    runAction(actions::kShowReturnGame);
    for (const int code : {EVENT_CODE_CONFIRM_LOGOUT, EVENT_CODE_CONFIRM_RESTART}) {
        (*EventHandlers::instance())[code] = [](Structure::_CB_PARAM_&) { return 0; };
    }
    delete Floating_Panel::existingInstance();
    for (const char* caption : {"修复", "重启", "注销"}) QTest::mouseClick(command(caption), Qt::LeftButton);
    joinWorkers();
    EXPECT_EQ(core_.fake.count("RepairRemoteServer") + core_.fake.count("RestartServer") +
                  core_.fake.count("LogoutServer2"),
              0);

    Floating_Panel::getInstance();
    testing_support::Shown repaired;
    testing_support::clickWhenShown(true, &repaired);
    QTest::mouseClick(command("修复"), Qt::LeftButton);
    ASSERT_TRUE(serveEventsUntil([&] { return repaired.answered; }));
    EXPECT_EQ(repaired.text, QString::fromUtf8("修复成功"));
    joinWorkers();
    // One command at a time: each ends before the next is pressed.
    for (const char* caption : {"重启", "注销"}) {
        QTest::mouseClick(command(caption), Qt::LeftButton);
        joinWorkers();
    }
    for (const char* name : {"RepairRemoteServer", "RestartServer", "LogoutServer2"}) {
        EXPECT_EQ(core_.fake.count(name), 1) << name;
    }
}

TEST(QFlowLabelTest, AShortNameStaysStillALongOneScrollsAndWraps) {
    const auto shortName = stillFlowLabel(QStringLiteral("原神"));
    const QImage still = shortName->grab().toImage();
    for (int tick = 0; tick < 7; ++tick) shortName->slotTiktock();
    EXPECT_EQ(shortName->grab().toImage(), still);

    const auto longName = stillFlowLabel(QStringLiteral("英雄联盟：激斗峡谷"));
    const int width = longName->fontMetrics().horizontalAdvance(longName->text());
    ASSERT_GT(width, 100);
    const QImage start = longName->grab().toImage();
    longName->slotTiktock();
    EXPECT_EQ(longName->offset(), 5);
    EXPECT_NE(longName->grab().toImage(), start);
    // The text and its 10-pixel gap pass by, 5 pixels a tick; then it starts over.
    int ticks = 1;
    while (longName->offset() != 0 && ticks < 1000) {
        longName->slotTiktock();
        ++ticks;
    }
    EXPECT_EQ(ticks, (width + 10 + 4) / 5);
    EXPECT_EQ(longName->grab().toImage(), start);
}

}  // namespace
