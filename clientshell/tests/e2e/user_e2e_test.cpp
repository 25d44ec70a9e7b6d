// The user panel, the user card and the settings menu on the real CoreLink against the test
// bed: a sign-in through the wrapper, the nickname, badge and balance the service holds, the
// picture from its image host, the queue assist kept on the service, and the sign-out.
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "e2e/EndToEnd.h"
#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/JsonValue.h"
#include "core/Workers.h"
#include "pages/Avatar.h"
#include "pages/InfoDiag.h"
#include "pages/MenuEntry.h"
#include "pages/OVUserInfo.h"
#include "platform/DataFolder.h"
#include "testbed/ImageHost.h"
#include "testbed/WebApi.h"
#include "widgets/BaseDlg.h"
#include "widgets/Buttons.h"

using testing_support::serveEventsUntil;
using testing_support::whenModalShows;

namespace {

constexpr char kLogoutPath[] = "/api/index.php/user/login_out";

QRgb centreColour(const QPushButton* button) {
    if (button->icon().isNull()) return 0;
    const QImage image = button->icon().pixmap(button->iconSize()).toImage();
    return image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF;
}

class UserEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        api_ = &e2e::bed().api;
        images_ = &e2e::bed().pictures;
        started_ = e2e::bed().started();
    }

    void SetUp() override {
        ASSERT_TRUE(started_) << APIWrapper::instance()->initError();
        testbed::TestUser user = *api_->User(testbed::kDefaultUser);
        user.vipGrade = 2;
        user.profile.nickname = "晴舟岚机云端";
        user.profile.ext = "150";
        user.profile.points = "20";
        user.profile.avatar = images_->UrlOf(testbed::AvatarAddressOf(user.name));
        api_->AddUser(user);
        testbed::UserSettings settings;
        settings.queue_assist = 1;
        api_->SetUserSettings(user.name, settings);
    }
    void TearDown() override {
        joinWorkers();
        if (CurrentUser::getInstance()->isLogin()) {
            const std::string token = APIWrapper::instance()->token();
            std::thread([&] { coreLink().LogoutApp(token.c_str()); }).join();
            CurrentUser::getInstance()->clear();
        }
        QCoreApplication::processEvents();
    }

    // Signs the default user in through the wrapper on a worker, as the sign-in dialog does,
    // and hands the result to CurrentUser.
    static bool signIn() {
        WorkerResult record;
        std::thread([&] { APIWrapper::instance()->LoginApp(testbed::kDefaultUser, testbed::kDefaultPassword, &record); })
            .join();
        if (record.result != 0) return false;
        const std::optional<QJsonObject> user = jsonvalue::parseObject(QByteArray::fromStdString(record.text));
        if (!user) return false;
        CurrentUser::getInstance()->setUser(UserRecord::fromJson(*user));
        return true;
    }

    static inline testbed::WebApi* api_ = nullptr;
    static inline testbed::ImageHost* images_ = nullptr;
    static inline bool started_ = false;
};

TEST_F(UserEndToEnd, SignedInUserShownAndSignedOutFromThePanel) {
    QWidget window;
    window.resize(1280, 700);
    auto* panel = new InfoDiag(&window, 870, 44);
    OVUserInfo card;
    auto* menu = new MenuEntry(&window);

    ASSERT_TRUE(signIn());
    EXPECT_TRUE(CurrentUser::getInstance()->isLogin());
    const UserRecord user = CurrentUser::getInstance()->record();
    EXPECT_EQ(user.ext, 150) << "CoreLink writes the balance as text";
    EXPECT_EQ(user.points, 20);
    EXPECT_EQ(user.vipGrade, 2);

    EXPECT_TRUE(serveEventsUntil([&] { return panel->nameLabel()->text() == QStringLiteral("晴舟岚机云..."); }));
    EXPECT_EQ(panel->balanceLabel()->text(), QStringLiteral("150"));
    EXPECT_EQ(panel->vipLabel()->pixmap(Qt::ReturnByValue).toImage(),
              QPixmap(QStringLiteral(":/icons/vipIcon/VIP2.png")).toImage());
    EXPECT_EQ(card.balanceLabel()->text(), QStringLiteral("星贝：150"));
    const QRgb avatarColour = testbed::ImageHost::ColourOf("/avatar/ovuser.png");
    EXPECT_TRUE(serveEventsUntil([&] { return centreColour(card.avatar()->imageButton()) == avatarColour; }));

    // The queue assist the service holds, and a change kept there.
    SwitchButton* assist = menu->queueAssistSwitch();
    EXPECT_TRUE(serveEventsUntil([&] { return assist->isOpen(); }));
    QTest::mouseClick(assist, Qt::LeftButton);
    joinWorkers();
    EXPECT_EQ(api_->Settings(testbed::kDefaultUser).queue_assist, 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(assist->isOpen());

    // The sign-out from the panel.
    api_->ClearRecord();
    panel->slotSwitchDiag();
    whenModalShows<BaseDlg>([](BaseDlg* box) { QTest::mouseClick(box->firstButton(), Qt::LeftButton); });
    QTest::mouseClick(panel->logoutButton(), Qt::LeftButton);
    joinWorkers();
    EXPECT_EQ(api_->RequestsTo(kLogoutPath).size(), 1u);
    ASSERT_TRUE(serveEventsUntil([&] { return !CurrentUser::getInstance()->isLogin(); }));
    EXPECT_TRUE(serveEventsUntil([&] { return panel->nameLabel()->text().isEmpty(); }));
    EXPECT_FALSE(assist->isOpen());

    // CoreLink forgot the user too: signing in again works.
    EXPECT_TRUE(signIn());
    joinWorkers();
    delete menu;
}

// The recharge check refreshes the card from its own thread: the balance the service now holds.
TEST_F(UserEndToEnd, CardRefreshShowsTheNewBalance) {
    OVUserInfo card;
    ASSERT_TRUE(signIn());
    testbed::TestUser user = *api_->User(testbed::kDefaultUser);
    user.profile.ext = "450";
    api_->AddUser(user);
    std::thread([&] { card.refresh(); }).join();
    EXPECT_TRUE(serveEventsUntil([&] { return card.balanceLabel()->text() == QStringLiteral("星贝：450"); }));
    EXPECT_EQ(CurrentUser::getInstance()->record().ext, 450);
}

}  // namespace
