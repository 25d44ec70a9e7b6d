// The SMS sign-in typed on a real X display through the real libcorelink.so against the test
// bed: once the code's count-down has ended, Return signs in with the code the user typed and
// asks the service for no second code, wherever the keyboard focus was left.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <optional>
#include <string>

#include "EventLoop.h"
#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/Workers.h"
#include "e2e/EndToEnd.h"
#include "signin/Login.h"
#include "signin/SmsCode.h"
#include "testbed/Desk.h"
#include "testbed/WebApi.h"

using testing_support::serveEventsUntil;

namespace {

constexpr char kPhone[] = "13800000031";

// Every request that has the service send a code.
size_t codeRequests(const testbed::WebApi& api) {
    return api.RequestsTo("/api/yzm/getCode.php").size() + api.RequestsTo("/api/smsCtrl.php").size();
}

class SignInKeysOnTheDesk : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::bed().started()) << APIWrapper::instance()->initError();
        ASSERT_TRUE(user_.Connected());
    }
    void TearDown() override { signOut(); }

    // A fresh minute for the number's codes, and nobody signed in.
    static void freshStart() {
        signOut();
        e2e::bed().api.ResetStore();
        testbed::TestUser user = *e2e::bed().api.User(testbed::kDefaultUser);
        user.profile.phone = kPhone;
        e2e::bed().api.AddUser(user);
    }
    static void signOut() {
        joinWorkers();
        reopenWorkersForTesting();
        QCoreApplication::processEvents();
        const std::string token = APIWrapper::instance()->token();
        coreLink().LogoutApp(token.c_str());
        CurrentUser::getInstance()->clear();
    }

    void click(QWidget* widget) {
        const QPoint middle = widget->mapToGlobal(widget->rect().center());
        user_.ClickAt(middle.x(), middle.y());
        serveEventsUntil([&] { return QApplication::focusWidget() != nullptr; });
    }

    testbed::DesktopUser user_{qEnvironmentVariable("DISPLAY").toStdString()};
};

TEST_F(SignInKeysOnTheDesk, ReturnAfterTheCountDownSignsInAndAsksForNoSecondCode) {
    // Where the user left the keyboard: in the code just typed, or on "获取验证码" pressed again
    // by mouse once it came back.
    for (const bool focusOnTheCodeButton : {false, true}) {
        SCOPED_TRACE(focusOnTheCodeButton ? "focus on the code button" : "focus in the code field");
        freshStart();
        Login login;
        login.showDialog();
        ASSERT_TRUE(serveEventsUntil([&] { return login.isActiveWindow(); }));
        click(login.phoneEdit());
        user_.Type(kPhone);
        ASSERT_TRUE(serveEventsUntil(
            [&] { return login.phoneEdit()->text() == kPhone && login.getCodeButton()->isEnabled(); }));
        click(login.getCodeButton());
        ASSERT_TRUE(serveEventsUntil([&] { return login.smsCode()->countdownTimer()->isActive(); }));
        const std::optional<testbed::SentSms> sent = e2e::bed().api.LastSms(kPhone);
        ASSERT_TRUE(sent);
        click(login.codeEdit());
        user_.Type(sent->code);
        ASSERT_TRUE(
            serveEventsUntil([&] { return login.codeEdit()->text() == QString::fromStdString(sent->code); }));

        // The minute passes; the button offers a new code.
        login.smsCode()->countdownTimer()->setInterval(1);
        ASSERT_TRUE(serveEventsUntil([&] { return login.getCodeButton()->isEnabled(); }));
        // Tab walks the dialog's focus chain until it reaches the button.
        for (int tabs = 0; focusOnTheCodeButton && !login.getCodeButton()->hasFocus() && tabs < 12; ++tabs) {
            QWidget* const before = QApplication::focusWidget();
            user_.PressKey(XK_Tab);
            user_.ReleaseKey(XK_Tab);
            ASSERT_TRUE(serveEventsUntil([before] { return QApplication::focusWidget() != before; }))
                << "Tab moved the focus on";
        }
        ASSERT_EQ(login.getCodeButton()->hasFocus(), focusOnTheCodeButton);
        const size_t codesBefore = codeRequests(e2e::bed().api);
        user_.PressKey(XK_Return);
        user_.ReleaseKey(XK_Return);
        EXPECT_TRUE(serveEventsUntil([] { return CurrentUser::getInstance()->isLogin(); })) << "signed in";
        joinWorkers();
        EXPECT_EQ(codeRequests(e2e::bed().api), codesBefore) << "Return asked for another code";
        EXPECT_FALSE(login.isVisible());
    }
}

}  // namespace
