// The sign-in dialog as host of the WeChat and QQ sign-in, offscreen against the scripted
// CoreLink: the service's answer ends an attempt the way the dialog's own sign-ins end, an
// unbound account runs the real binding dialog over the hidden sign-in dialog and where the
// user goes from there decides the sign-in dialog's fate, and one sign-in of any kind runs at
// a time.
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <thread>

#include <gtest/gtest.h>

#include "SignInTestSupport.h"
#include "core/OpenPlatform.h"
#include "signin/BindPhone.h"
#include "signin/Login.h"
#include "signin/OpenPlatformSignIn.h"
#include "widgets/TitleBar.h"

namespace {

using testing_support::serveEventsUntil;

// The profile and user info go into the signals and into the requests built from them; the QQ one
// also goes into qqSignInRequest.
constexpr char kWeChatProfile[] = R"({"nickname":"晴 天","unionid":"wx-union-1"})";
constexpr char kQQUserInfo[] = R"({"gender":"女","is_lost":"0","nickname":"小明"})";

class LoginOpenPlatformTest : public ::testing::Test {
  protected:
    SignInFixture fixture;
    FakeCoreLink& fake = fixture.core.fake;
    // Built after fixture, so the scripted core is in place before the dialog exists.
    std::unique_ptr<Login> login = std::make_unique<Login>();

    // The service's sign-in as the platform's last reply starts it.
    void signInWith(openplatform::Platform platform) {
        // The first argument of each signal is the id the binding later sends as arguments[0]: the
        // union id for WeChat and the open id for QQ.
        if (platform == openplatform::WeChat) {
            emit login->openPlatform()->signalWechartLoginEx(
                "wx-union-1", "wx-open-1", openplatform::wechatSignInRequest("wx-union-1", kWeChatProfile),
                kWeChatProfile);
        } else {
            emit login->openPlatform()->signalQQlogin(
                "QQOPEN1", openplatform::qqSignInRequest("QQOPEN1", "UNIONQQ1", kQQUserInfo), kQQUserInfo);
        }
    }

    bool signedIn() const { return CurrentUser::getInstance()->isLogin(); }
};

TEST_F(LoginOpenPlatformTest, TheServicesAnswerEndsTheAttemptAsTheDialogsOwnSignInsEnd) {
    // Result 0 signs in as "wxuser". A failure shows the message as it is, the network text for
    // type 2, or "登录失败" when the message is empty.
    struct Case {
        int result;
        int type;
        const char* message;
        const char* toast;  // nullptr: signed in
    } cases[] = {
        {0, 0, "", nullptr},
        {-3, 1, "验证码无效 100%", "验证码无效 100%"},
        {-2, 2, "HTTP请求失败", "网络错误，请稍后再试"},
        {-4, 1, "", "登录失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts signed out, with no toast and with the dialog shown again, since a
        // success closes it.
        CurrentUser::getInstance()->clear();
        forgetToast<LoginMsgPop>();
        login->showDialog();
        fake.setResult("WechatQQLogin", c.result);
        fake.setText("WechatQQLogin", SignInFixture::userText("wxuser"));
        fake.setLastError(c.type, 40011, c.message);
        // Counting first lets the wait tell this case's call apart from the calls of earlier
        // cases.
        const int before = fake.count("WechatQQLogin");
        signInWith(openplatform::WeChat);
        ASSERT_TRUE(serveEventsUntil([&] { return fake.count("WechatQQLogin") > before && !login->signInRunning(); }));
        // The service call runs on a thread other than the test's.
        EXPECT_NE(fake.calls().back().thread, std::this_thread::get_id());
        EXPECT_TRUE(login->loginButton()->isEnabled());
        if (!c.toast) {
            EXPECT_EQ(CurrentUser::getInstance()->record().userName, "wxuser");
            EXPECT_FALSE(login->isVisible());
            // Success hides the dialog and leaves closing() set.
            EXPECT_TRUE(login->closing());
        } else {
            EXPECT_FALSE(signedIn());
            EXPECT_TRUE(login->isVisible());
            EXPECT_EQ(toastText<LoginMsgPop>(), QString::fromUtf8(c.toast));
        }
    }
}

TEST_F(LoginOpenPlatformTest, AnUnboundAccountBindsInTheBindingDialogAndTheUsersChoiceDecides) {
    // Bind succeeds, BoundElsewhereYes hits the bound-elsewhere error and accepts the prompt, and
    // CloseButton closes the binding dialog without binding.
    enum class Step { Bind, BoundElsewhereYes, CloseButton };
    struct Case {
        const char* what;
        openplatform::Platform platform;
        Step step;
    } cases[] = {
        {"WeChat bound", openplatform::WeChat, Step::Bind},
        {"WeChat phone of another account, yes", openplatform::WeChat, Step::BoundElsewhereYes},
        {"WeChat binding closed", openplatform::WeChat, Step::CloseButton},
        {"QQ bound", openplatform::QQ, Step::Bind},
        {"QQ phone of another account, yes", openplatform::QQ, Step::BoundElsewhereYes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CurrentUser::getInstance()->clear();
        login->showDialog();
        login->slotAccountPasswordClick();
        const int before = fake.count("WechatQQLogin");
        fake.setResult("WechatQQLogin", -3);
        // The refusal with kPhoneNotBound is what makes the sign-in dialog open the binding
        // dialog.
        fake.setLastError(1, OpenPlatformSignIn::kPhoneNotBound, "请绑定手机号");
        // The first call is the refused sign-in; the second is the binding's, answered as the case says.
        fake.onCall("WechatQQLogin", [this, before, step = c.step] {
            // The hook runs on every call. From the second call of this case on, the reply is
            // rescripted: success with a user for Bind, otherwise the bound-elsewhere error under
            // the -3 result.
            if (fake.count("WechatQQLogin") < before + 2) return;
            if (step == Step::Bind) {
                fake.setResult("WechatQQLogin", 0);
                fake.setText("WechatQQLogin", SignInFixture::userText("bound"));
            } else {
                fake.setLastError(1, 10006, "该手机号已绑定其他账号");
            }
        });
        QString shownClass;
        bool loginHiddenMeanwhile = false;
        // Runs once the binding dialog shows modally. It records the dialog's object name and
        // whether the sign-in dialog was hidden at that moment.
        testing_support::whenModalShows<BindPhoneDialog>([&, step = c.step](BindPhoneDialog* dialog) {
            shownClass = dialog->objectName();
            loginHiddenMeanwhile = !login->isVisible();
            if (step == Step::CloseButton) {
                dialog->titleBar()->closeButton()->click();
                return;
            }
            if (step == Step::BoundElsewhereYes) {
                // The prompt appears while the binding's reply is handled, so its answer must be
                // armed before the click.
                answerMessageBox([](QWidget* box) { box->findChild<QPushButton*>("FirstButton")->click(); });
            }
            dialog->phoneEdit()->setText("13800000002");
            dialog->codeEdit()->setText("246810");
            dialog->bindButton()->click();
        });
        signInWith(c.platform);
        // Done once the handler has run and the sign-in dialog no longer holds a binding dialog.
        ASSERT_TRUE(serveEventsUntil([&] { return !shownClass.isEmpty() && !login->bindDialog(); }));

        const bool qq = c.platform == openplatform::QQ;
        // The object name separates the QQ dialog from the WeChat one.
        EXPECT_EQ(shownClass, qq ? "QQBindPhone" : "BindPhone");
        EXPECT_TRUE(loginHiddenMeanwhile);
        if (c.step != Step::CloseButton) {
            // Exactly two calls: the refused sign-in, then the binding. A closed binding sends no
            // second call, so that case skips these checks.
            ASSERT_EQ(fake.count("WechatQQLogin"), before + 2);
            const auto binding = fake.calls().back();
            EXPECT_EQ(binding.arguments.at(0), qq ? "QQOPEN1" : "wx-union-1");
            const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(binding.arguments.at(4))).object();
            EXPECT_EQ(request.value("openid").toString(), qq ? "QQOPEN1" : "wx-union-1");
            // The binding request keeps the platform number of the original request: 3 for QQ, 4
            // for WeChat.
            EXPECT_EQ(request.value("platform").toInt(), qq ? 3 : 4);
            EXPECT_EQ(request.value("mobile").toString(), "13800000002");
            EXPECT_EQ(request.value("yzm_code").toString(), "246810");
        }
        switch (c.step) {
            case Step::Bind:
                EXPECT_EQ(CurrentUser::getInstance()->record().userName, "bound");
                EXPECT_FALSE(login->isVisible());
                EXPECT_TRUE(login->closing());
                break;
            case Step::BoundElsewhereYes:
                // Back on the SMS-code page, whichever page was shown before.
                EXPECT_FALSE(signedIn());
                EXPECT_TRUE(login->isVisible());
                EXPECT_TRUE(login->onCodePage());
                EXPECT_EQ(login->titleLabel()->text(), QStringLiteral("验证码登录"));
                break;
            case Step::CloseButton:
                // Closing the binding dialog closes the sign-in dialog too, without signing in.
                EXPECT_FALSE(signedIn());
                EXPECT_FALSE(login->isVisible());
                EXPECT_TRUE(login->closing());
                break;
        }
        // Every path ends with the sign-in button usable again.
        EXPECT_TRUE(login->loginButton()->isEnabled());
    }
}

TEST_F(LoginOpenPlatformTest, OneSignInRunsAtATimeWhateverItsKind) {
    login->showDialog();
    {
        // An SMS sign-in under way: the WeChat sign-in sends nothing.
        HeldCall held(fake, "MobileLogin");
        login->phoneEdit()->setText("13800000001");
        login->codeEdit()->setText("123456");
        login->slotLogin();
        ASSERT_TRUE(fake.waitForCalls("MobileLogin", 1));
        // Emitted while the SMS call is held.
        signInWith(openplatform::WeChat);
        // Ten short event rounds give a queued call time to arrive. There is no condition to wait
        // for, because the expected outcome is that nothing happens.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(fake.count("WechatQQLogin"), 0);
    }
    ASSERT_TRUE(serveEventsUntil([&] { return !login->signInRunning(); }));

    // A QQ sign-in under way: "登录" stays off and sends nothing.
    fake.setResult("WechatQQLogin", -3);
    HeldCall held(fake, "WechatQQLogin");
    signInWith(openplatform::QQ);
    ASSERT_TRUE(fake.waitForCalls("WechatQQLogin", 1));
    EXPECT_FALSE(login->loginButton()->isEnabled());
    login->slotLogin();
    // Still 1: only the earlier SMS call, so the blocked button did not send a second one.
    EXPECT_EQ(fake.count("MobileLogin"), 1);
    // Release lets the QQ call finish. held stays in scope until the test ends.
    held.release();
    ASSERT_TRUE(serveEventsUntil([&] { return !login->signInRunning(); }));
    EXPECT_TRUE(login->loginButton()->isEnabled());
}

}  // namespace
