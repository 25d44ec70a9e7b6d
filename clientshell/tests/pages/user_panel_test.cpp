// The user panel, the user card and the round picture against the scripted CoreLink, and the
// picture from the test bed's image host.
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "WidgetShots.h"
#include "core/CurrentUser.h"
#include "core/Workers.h"
#include "pages/Avatar.h"
#include "pages/InfoDiag.h"
#include "pages/OVUserInfo.h"
#include "platform/DataFolder.h"
#include "testbed/ImageHost.h"
#include "widgets/BaseDlg.h"
#include "widgets/Buttons.h"

using testing_support::serveEventsUntil;
using testing_support::whenModalShows;

namespace {

UserRecord someone(int vipGrade = 3) {
    UserRecord user;
    user.userName = "ovuser";
    user.avatar = testbed::AvatarAddressOf("ovuser");
    user.vipGrade = vipGrade;
    user.ext = 150;
    user.points = 20;
    return user;
}

// The colour at a point of what the button shows; 0 when it shows nothing there.
QRgb colourAt(const QPushButton* button, QPoint point) {
    if (button->icon().isNull()) return 0;
    const QImage image = button->icon().pixmap(button->iconSize()).toImage();
    return image.pixel(point);
}

class UserPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(core_.started);
        ASSERT_TRUE(dataFolder_.isValid());
        platform::SetRoamingAppDataFolderForTesting(dataFolder_.path().toStdString());
        QDir().mkpath(dataFolder_.filePath(QStringLiteral("OVClientShell/cache")));
    }
    void TearDown() override {
        joinWorkers();
        CurrentUser::getInstance()->clear();
        QCoreApplication::processEvents();
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
    }

    // What the GUI thread still has to do once every job is done.
    static void settle() {
        joinWorkers();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    StartedCoreLink core_;
    QTemporaryDir dataFolder_;
};

// The panel reads the nickname on a worker after each sign-in and shows at most five
// characters of it.
TEST_F(UserPanelTest, PanelShowsTheNicknameCutAfterFiveCharacters) {
    InfoDiag panel(nullptr, 0, 0);
    struct Case {
        const char* name;
        int result;
        const char* details;
        const char* shown;
    };
    const Case cases[] = {
        {"five characters", 0, R"({"nickname":"晴舟岚机云"})", "晴舟岚机云"},
        {"six characters", 0, R"({"nickname":"晴舟岚机云端"})", "晴舟岚机云..."},
        {"latin", 0, R"({"nickname":"abcdefg"})", "abcde..."},
        {"outside the basic plane", 0, R"({"nickname":"😀😀😀😀😀😀"})", "😀😀😀😀😀..."},
        {"number as nickname", 0, R"({"nickname":123456})", "12345..."},
        {"no nickname", 0, R"({"uname":"ovuser"})", ""},
        {"no JSON", 0, "nickname", ""},
        {"refused", -3, R"({"nickname":"晴舟"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_.fake.setResult("GetUserInfo", c.result);
        core_.fake.setText("GetUserInfo", c.details);
        panel.nameLabel()->setText(QStringLiteral("-"));
        const int before = core_.fake.count("GetUserInfo");
        CurrentUser::getInstance()->setUser(someone());
        settle();
        EXPECT_EQ(core_.fake.count("GetUserInfo"), before + 1);
        EXPECT_EQ(panel.nameLabel()->text(), QString::fromUtf8(c.shown));
    }
    // Signed out, there is nobody to ask about.
    const int before = core_.fake.count("GetUserInfo");
    CurrentUser::getInstance()->clear();
    settle();
    EXPECT_EQ(core_.fake.count("GetUserInfo"), before);
    EXPECT_EQ(panel.nameLabel()->text(), QString());
}

// A nickname read for an earlier sign-in that comes back after a later one is not shown.
TEST_F(UserPanelTest, PanelShowsOnlyTheLatestNickname) {
    InfoDiag panel(nullptr, 0, 0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    core_.fake.setText("GetUserInfo", R"({"nickname":"旧的"})");
    core_.fake.onCall("GetUserInfo", [&, released] {
        if (calls++ == 0) released.wait();  // the first read stalls
    });
    CurrentUser::getInstance()->setUser(someone());
    ASSERT_TRUE(core_.fake.waitForCalls("GetUserInfo", 1));
    CurrentUser::getInstance()->clear();
    QCoreApplication::processEvents();
    release.set_value();
    settle();
    EXPECT_EQ(panel.nameLabel()->text(), QString());
}

TEST_F(UserPanelTest, PanelShowsTheBadgeOfGradesOneToEightAndTheBalance) {
    InfoDiag panel(nullptr, 0, 0);
    struct Case {
        int grade;
        const char* badge;
    };
    for (const Case& c : {Case{0, ""}, Case{1, ":/icons/vipIcon/VIP1.png"}, Case{8, ":/icons/vipIcon/VIP8.png"},
                          Case{9, ""}, Case{-1, ""}}) {
        SCOPED_TRACE(c.grade);
        UserRecord user = someone(c.grade);
        user.ext = 1000 + c.grade;
        CurrentUser::getInstance()->setInfo(user);
        EXPECT_EQ(InfoDiag::badgeOf(c.grade), QString::fromLatin1(c.badge));
        const QPixmap shown = panel.vipLabel()->pixmap(Qt::ReturnByValue);
        if (*c.badge) {
            ASSERT_FALSE(shown.isNull());
            EXPECT_EQ(shown.toImage(), QPixmap(QString::fromLatin1(c.badge)).toImage());
        } else {
            EXPECT_TRUE(shown.isNull());
        }
        EXPECT_EQ(panel.balanceLabel()->text(), QString::number(1000 + c.grade));
    }
}

// The sign-out asks first, runs LogoutApp on a worker, and signs out on the front end
// whatever the service answered, as CoreLink does, unless CoreLink refused the token.
TEST_F(UserPanelTest, SignOutFollowsWhatCoreLinkDid) {
    struct Case {
        const char* name;
        bool confirm;
        int result;
        bool signedOut;
    };
    const Case cases[] = {
        {"confirmed", true, 0, true},
        {"service refused", true, -3, true},
        {"transport failed", true, -2, true},
        {"token refused", true, -1, false},
        {"cancelled", false, 0, false},
    };
    InfoDiag panel(nullptr, 0, 0);
    QSignalSpy hidePage(&panel, &InfoDiag::SigLougoutHide);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentUser::getInstance()->setUser(someone());
        settle();
        core_.events.clear();
        hidePage.clear();
        core_.fake.setResult("LogoutApp", c.result);
        const int before = core_.fake.count("LogoutApp");
        panel.slotSwitchDiag();
        ASSERT_TRUE(panel.isVisible());

        whenModalShows<BaseDlg>([&](BaseDlg* box) {
            EXPECT_EQ(box->focusWidget(), box->secondButton()) << "取消 is the default";
            EXPECT_FALSE(panel.isVisible()) << "the panel hides before the question";
            QTest::mouseClick(c.confirm ? box->firstButton() : box->secondButton(), Qt::LeftButton);
        });
        QTest::mouseClick(panel.logoutButton(), Qt::LeftButton);
        settle();

        EXPECT_FALSE(panel.isVisible());
        EXPECT_EQ(core_.fake.count("LogoutApp"), before + (c.confirm ? 1 : 0));
        EXPECT_EQ(hidePage.count(), c.confirm ? 1 : 0);
        EXPECT_EQ(CurrentUser::getInstance()->isLogin(), !c.signedOut);
        std::vector<QJsonObject> expected;
        if (c.signedOut) {
            expected = {
                QJsonObject{{"astype", 3}, {"ev_name", "PC_app_logout"}, {"data", QJsonObject{{"", ""}}}},
                QJsonObject{{"astype", 2}, {"login", false}}};
        }
        EXPECT_EQ(core_.events.records(), expected);
    }
}

// The card's refresh runs on the recharge check's thread; its result reaches the GUI thread
// as a copy, becomes the current user's details and is announced once as a new pre-sale.
TEST_F(UserPanelTest, CardRefreshUpdatesTheUserAndAnnouncesAPreSaleOnce) {
    OVUserInfo card;
    QSignalSpy becamePresell(&card, &OVUserInfo::SigBecamePresell);
    CurrentUser::getInstance()->setUser(someone());
    EXPECT_EQ(card.nameLabel()->text(), QStringLiteral("ovuser"));
    EXPECT_EQ(card.balanceLabel()->text(), QStringLiteral("星贝：150"));

    const std::string details = R"({"uname":"ovuser","ext":"300","points":"45","vipGrade":4,"preSell":1,"avatar":")" +
                                testbed::AvatarAddressOf("ovuser") + R"("})";
    core_.fake.setText("GetUserInfo", details);
    std::thread([&] { card.refresh(); }).join();
    // CoreLink's next call replaces the text it handed out before the first slot has run:
    // the slot must read its own copy.
    core_.fake.setText("GetUserInfo", "no JSON");
    std::thread([&] { card.refresh(); }).join();
    ASSERT_TRUE(serveEventsUntil([&] { return CurrentUser::getInstance()->record().ext == 300; }));
    core_.fake.setText("GetUserInfo", details);
    std::thread([&] { card.refresh(); }).join();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(becamePresell.count(), 1);
    EXPECT_TRUE(CurrentUser::getInstance()->preSell());
    EXPECT_EQ(card.vipLabel()->text(), QStringLiteral("SVIP4"));
    EXPECT_EQ(card.pointsLabel()->text(), QStringLiteral("积分：45"));
    EXPECT_EQ(card.balanceLabel()->text(), QStringLiteral("星贝：300"));

    // A failed or unreadable refresh changes nothing.
    for (auto [result, text] : {std::pair{-2, R"({"ext":"1"})"}, std::pair{0, "<html>"}, std::pair{-4, ""}}) {
        core_.fake.setResult("GetUserInfo", result);
        core_.fake.setText("GetUserInfo", text);
        std::thread([&] { card.refresh(); }).join();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(CurrentUser::getInstance()->record().ext, 300);
        EXPECT_EQ(card.balanceLabel()->text(), QStringLiteral("星贝：300"));
    }
}

// The card fetches the user's picture from the image host and shows it cut round.
TEST_F(UserPanelTest, CardShowsTheUsersPictureRound) {
    testbed::TestCa ca;
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(ca.CaCertPem())));
    QSslConfiguration::setDefaultConfiguration(trusting);
    testbed::ImageHost host(ca);
    host.Start();

    OVUserInfo card;
    UserRecord user = someone();
    user.avatar = host.UrlOf(testbed::AvatarAddressOf("ovuser"));
    CurrentUser::getInstance()->setUser(user);
    const QPushButton* picture = card.avatar()->imageButton();
    const QRgb colour = testbed::ImageHost::ColourOf("/avatar/ovuser.png");
    EXPECT_TRUE(serveEventsUntil([&] { return (colourAt(picture, QPoint(35, 35)) & 0xFFFFFF) == colour; }));
    EXPECT_EQ(picture->iconSize(), QSize(70, 70));
    EXPECT_EQ(qAlpha(colourAt(picture, QPoint(35, 35))), 255);
    EXPECT_EQ(qAlpha(colourAt(picture, QPoint(1, 1))), 0) << "the corners are cut away";
    host.Stop();
    QSslConfiguration::setDefaultConfiguration(saved);
}

TEST_F(UserPanelTest, Shots) {
    core_.fake.setText("GetUserInfo", R"({"nickname":"晴舟岚机云端"})");
    QWidget window;
    window.resize(420, 120);
    window.setStyleSheet(QStringLiteral("QWidget#shotWindow{background-color:#1f2430;}"));
    window.setObjectName(QStringLiteral("shotWindow"));
    auto* panel = new InfoDiag(&window, 120, 20);
    OVUserInfo card;
    card.resize(200, 300);
    UserRecord user = someone(8);
    user.avatar.clear();  // no host to fetch it from: the default picture stays
    user.userName = "ovuser";
    CurrentUser::getInstance()->setUser(user);
    CurrentUser::getInstance()->setInfo(someone(8));
    settle();
    panel->show();
    checkAndShoot(&window, "user_panel");
    checkAndShoot(&card, "user_card");
}

}  // namespace
