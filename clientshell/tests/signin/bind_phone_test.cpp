// The phone-binding dialogs and the password reset against the scripted CoreLink, offscreen:
// the binding request, what each failure shows, the already-bound prompt's two answers, a
// binding that ends after its dialog closed, and the reset's checks and outcomes.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

#include "SignInTestSupport.h"
#include "signin/BindPhone.h"
#include "signin/ForgetPasswd.h"
#include "signin/Login.h"
#include "widgets/TitleBar.h"

namespace {

using testing_support::serveEventsUntil;

// The stored WeChat request leaves mobile and yzm_code empty, and its userInfo holds only the
// nickname. The checks below show which parts of the binding request come from here and which come
// from the other arguments of setLoginData.
const QByteArray kWeChatRequest =
    R"({"mobile":"","openid":"wx-union-1","platform":4,"userInfo":"{\"nickname\":\"a b\"}","yzm_code":""})";
const QByteArray kWeChatProfile = R"({"nickname":"a b","unionid":"wx-union-1"})";

// fake is a reference into fixture, so it must stay declared after fixture: members are
// initialised in declaration order, and the fixture's core has to exist first.
class BindPhoneTest : public ::testing::Test {
  protected:
    SignInFixture fixture;
    FakeCoreLink& fake = fixture.core.fake;

    // Returns a shown WeChat binding dialog with a valid-looking number and code already typed, so
    // a test only has to click bind. The caller owns it and may destroy it while a call is still
    // running, as one test below does.
    std::unique_ptr<BindPhone> weChatDialog() {
        auto dialog = std::make_unique<BindPhone>();
        dialog->setLoginData("wx-union-1", kWeChatRequest, kWeChatProfile);
        dialog->show();
        dialog->phoneEdit()->setText("13800000002");
        dialog->codeEdit()->setText("246810");
        return dialog;
    }
};

TEST_F(BindPhoneTest, TheBindingRequestCarriesTheNumberAndCode) {
    std::unique_ptr<BindPhone> weChat = weChatDialog();
    // Built directly rather than through a click, so the JSON can be compared before anything
    // reaches the fake.
    const QJsonObject wx = QJsonDocument::fromJson(weChat->bindingRequest("13800000002", "246810")).object();
    // openid and platform 4 come from the stored request, and mobile and yzm_code from the
    // arguments. userInfo is the whole profile given as setLoginData's third argument, not the
    // stored request's userInfo. Objects compare by key, so key order does not matter.
    EXPECT_EQ(wx, (QJsonObject{{"openid", "wx-union-1"},
                               {"platform", 4},
                               {"mobile", "13800000002"},
                               {"yzm_code", "246810"},
                               {"userInfo", QString::fromUtf8(kWeChatProfile)}}));

    // The QQ dialog takes a fourth argument to setLoginData. Only openid, relation_id and platform
    // are checked, all as the stored request has them, even though the typed values are only "138"
    // and "1".
    QQBindPhone qq;
    qq.setLoginData("qq-open-1", R"({"openid":"qq-open-1","platform":3,"relation_id":"qq-union-1"})",
                    R"({"is_lost":"0","nickname":"ab","gender":"男"})", "qq-union-1");
    const QJsonObject qqRequest = QJsonDocument::fromJson(qq.bindingRequest("138", "1")).object();
    EXPECT_EQ(qqRequest.value("openid").toString(), "qq-open-1");
    EXPECT_EQ(qqRequest.value("relation_id").toString(), "qq-union-1");
    EXPECT_EQ(qqRequest.value("platform").toInt(), 3);

    // A real click must send the same JSON as the direct call: arguments[0] is the id given to
    // setLoginData and arguments[4] is the request text.
    weChat->bindButton()->click();
    ASSERT_TRUE(fake.waitForCalls("WechatQQLogin", 1));
    const auto arguments = fake.calls().back().arguments;
    EXPECT_EQ(arguments[0], "wx-union-1");
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(arguments[4])).object(), wx);

    // A stored request that is no JSON object sends nothing.
    BindPhone broken;
    // This dialog is never shown, and its stored request does not parse as a JSON object. The
    // count stays at 1, the call from the click above, even after pending events have run.
    broken.setLoginData("u", "not json", "{}");
    broken.phoneEdit()->setText("1");
    broken.codeEdit()->setText("2");
    broken.bindButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.count("WechatQQLogin"), 1);
}

TEST_F(BindPhoneTest, EmptyFieldsAndFailuresShowInTheBindingToast) {
    std::unique_ptr<BindPhone> dialog = weChatDialog();
    // With the code cleared, the empty-field check answers at once. The toast is read without
    // serving events, the button never turns off, and the fake sees no call.
    dialog->codeEdit()->clear();
    dialog->bindButton()->click();
    EXPECT_EQ(toastText<BindMsgPop>(), QStringLiteral("手机号或验证码不能为空！"));
    EXPECT_TRUE(dialog->bindButton()->isEnabled());
    EXPECT_EQ(fake.count("WechatQQLogin"), 0);

    // Each case gives CoreLink's last error type, code and message, and the toast the user should
    // see. A type-1 message is shown as it is. The type-2 row shows the fixed network text
    // instead. An empty message falls back to "登录失败", and percent signs pass through untouched.
    struct Case {
        int type, code;
        const char* message;
        const char* shown;
    } cases[] = {
        {1, 40011, "验证码无效", "验证码无效"},
        {2, 7, "QQ微信登陆HTTP请求失败", "网络错误，请稍后再试"},
        {1, 10009, "", "登录失败"},
        {1, 10009, "5% off %d", "5% off %d"},
    };
    // -3 makes every click end through the last-error path.
    fake.setResult("WechatQQLogin", -3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Clears the previous case's toast, so a text left over from an earlier case cannot make
        // this one pass.
        forgetToast<BindMsgPop>();
        fake.setLastError(c.type, c.code, c.message);
        // The code is typed again before each click, so the empty-field check never ends an
        // attempt before it reaches the fake.
        dialog->codeEdit()->setText("246810");
        dialog->bindButton()->click();
        // The button stays off while the call runs. Its coming back on marks the end of the
        // attempt, and the wait below relies on that.
        EXPECT_FALSE(dialog->bindButton()->isEnabled());
        ASSERT_TRUE(serveEventsUntil([&] { return dialog->bindButton()->isEnabled(); }));
        EXPECT_EQ(toastText<BindMsgPop>(), QString::fromUtf8(c.shown));
        // A failure leaves the dialog open for another try.
        EXPECT_TRUE(dialog->isVisible());
    }
}

TEST_F(BindPhoneTest, ANumberBoundElsewhereOffersTheSmsSignIn) {
    // With this error the dialog asks whether to sign in directly with the number.
    fake.setResult("WechatQQLogin", -3);
    fake.setLastError(1, 10006, "该手机号已绑定");
    // "SecondButton" declines and "FirstButton" accepts. Each answer gets a fresh dialog and a
    // fresh spy.
    for (const char* answer : {"SecondButton", "FirstButton"}) {
        SCOPED_TRACE(answer);
        std::unique_ptr<BindPhone> dialog = weChatDialog();
        QSignalSpy back(dialog.get(), &BindPhoneDialog::sigShowLogin);
        QString prompt;
        // The handler runs when the message box appears. It keeps the box's text and clicks the
        // chosen button. prompt is captured by reference and stays in scope through the wait
        // below.
        answerMessageBox([answer, &prompt](QWidget* box) {
            prompt = box->findChild<QLabel*>("MessageText")->text();
            box->findChild<QPushButton*>(answer)->click();
        });
        dialog->bindButton()->click();
        const bool yes = std::string(answer) == "FirstButton";
        // Waits until the prompt has been seen and the dialog's visibility matches the answer:
        // accepting hides the dialog, declining keeps it shown.
        ASSERT_TRUE(serveEventsUntil([&] { return !prompt.isEmpty() && dialog->isVisible() != yes; }));
        EXPECT_EQ(prompt, QStringLiteral("该手机号已绑定其他微信,是否使用当前手机号直接登录"));
        EXPECT_EQ(dialog->wantsSignInBack(), yes);
        if (yes) {
            ASSERT_EQ(back.count(), 1);
            // Accepting emits sigShowLogin exactly once, with true.
            EXPECT_TRUE(back[0][0].toBool());
        } else {
            EXPECT_EQ(back.count(), 0);
            // Declining emits nothing and empties both fields for a new number.
            EXPECT_TRUE(dialog->phoneEdit()->text().isEmpty());
            EXPECT_TRUE(dialog->codeEdit()->text().isEmpty());
        }
    }
}

TEST_F(BindPhoneTest, ABindingSignsInAndCloses) {
    // The fake answers with a user record named "bound", so the binding is also the sign-in.
    fake.setText("WechatQQLogin", SignInFixture::userText("bound"));
    std::unique_ptr<BindPhone> dialog = weChatDialog();
    QSignalSpy back(dialog.get(), &BindPhoneDialog::sigShowLogin);
    dialog->bindButton()->click();
    ASSERT_TRUE(serveEventsUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(CurrentUser::getInstance()->record().userName, "bound");
    ASSERT_EQ(back.count(), 1);
    // A bound-and-signed-in dialog still emits sigShowLogin, but with false. wantsSignInBack stays
    // false, and exactly one event record is written.
    EXPECT_FALSE(back[0][0].toBool());
    EXPECT_FALSE(dialog->wantsSignInBack());
    EXPECT_EQ(fixture.core.events.records().size(), 1u);
}

TEST_F(BindPhoneTest, ABindingEndingAfterItsDialogIsGoneStillSignsIn) {
    fake.setText("WechatQQLogin", SignInFixture::userText("late"));
    {
        // The call is held inside this block. It can only finish after the dialog has been closed
        // and destroyed below.
        HeldCall held(fake, "WechatQQLogin");
        std::unique_ptr<BindPhone> dialog = weChatDialog();
        dialog->bindButton()->click();
        ASSERT_TRUE(fake.waitForCalls("WechatQQLogin", 1));
        // Closing through the title bar hides the dialog at once, while the binding call is still
        // outstanding.
        dialog->titleBar()->close();
        EXPECT_FALSE(dialog->isVisible());
        // The dialog is destroyed before the reply arrives, yet the reply must still reach
        // CurrentUser.
        dialog.reset();
    }
    // The predicate captures nothing, because the dialog no longer exists.
    ASSERT_TRUE(serveEventsUntil([] { return CurrentUser::getInstance()->isLogin(); }));
    EXPECT_EQ(CurrentUser::getInstance()->record().userName, "late");
}

class ForgetPasswdTest : public ::testing::Test {
  protected:
    SignInFixture fixture;
    FakeCoreLink& fake = fixture.core.fake;
    // Members are built in declaration order and destroyed in reverse, so the fixture's core
    // exists before login and dialog are built and outlives both.
    Login login;  // its toast is the reset's
    ForgetPasswd dialog;

    void fill(const QString& phone, const QString& code, const QString& password, const QString& confirm) {
        dialog.phoneEdit()->setText(phone);
        dialog.codeEdit()->setText(code);
        dialog.newPasswordEdit()->setText(password);
        dialog.confirmEdit()->setText(confirm);
    }
    // ASSERT inside a void helper only returns from commit. A failed wait is recorded, but the
    // calling test goes on.
    void commit() {
        dialog.commitButton()->click();
        ASSERT_TRUE(serveEventsUntil([&] { return dialog.commitButton()->isEnabled(); }));
    }
};

TEST_F(ForgetPasswdTest, IncompleteOrUnequalFieldsSendNothing) {
    // The cases are: both fields empty, the code empty, the confirmation empty, and a confirmation
    // differing only in letter case. Each is refused before any call.
    struct Case {
        const char *phone, *code, *password, *confirm, *shown;
    } cases[] = {
        {"", "", "", "", "手机号或验证码不能为空！"},
        {"13800000001", "", "abc1234", "abc1234", "手机号或验证码不能为空！"},
        {"13800000001", "123456", "abc1234", "", "密码或者确认密码不能为空！"},
        {"13800000001", "123456", "abc1234", "Abc1234", "两次密码输入不一致！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // All four fields are overwritten in every case, so nothing carries over from the case
        // before.
        fill(c.phone, c.code, c.password, c.confirm);
        // Calling the slot directly shows that the checks answer synchronously: the toast is read
        // without serving events.
        dialog.slotCommitData();
        EXPECT_EQ(toastText<LoginMsgPop>(), QString::fromUtf8(c.shown));
    }
    // Pending events run once before counting, so a queued call would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.count("ClientForgotPasswordGetKey"), 0);
}

TEST_F(ForgetPasswdTest, AResetSendsTheTypedPasswordAndCloses) {
    // The key step's text becomes the last argument of the reset call that follows.
    fake.setText("ClientForgotPasswordGetKey", "reset-key-1");
    dialog.show();
    fill("13800000001", "123456", "abc123", "abc123");
    commit();
    EXPECT_FALSE(dialog.isVisible());
    const auto calls = fake.calls();
    ASSERT_GE(calls.size(), 2u);
    // The last two calls are the key request with phone and code, then the reset with phone,
    // password, confirmation and the key. Earlier calls, if any, are not checked.
    EXPECT_EQ(calls[calls.size() - 2].arguments, (std::vector<std::string>{"13800000001", "123456"}));
    EXPECT_EQ(calls.back().arguments, (std::vector<std::string>{"13800000001", "abc123", "abc123", "reset-key-1"}));
}

TEST_F(ForgetPasswdTest, AFailedStepShowsCoreLinksMessage) {
    dialog.show();
    fill("13800000001", "123456", "abc123", "abc123");
    fake.setResult("ClientForgotPasswordGetKey", -3);
    // The first step fails, so the reset step must never be sent.
    fake.setLastError(1, 40011, "验证码无效");
    commit();
    EXPECT_EQ(toastText<LoginMsgPop>(), QStringLiteral("验证码无效"));
    EXPECT_EQ(fake.count("ClientForgotPasswordResetPasswd"), 0);

    // Results stay scripted until changed, so the key step is set back to success before the reset
    // step is made to fail.
    fake.setResult("ClientForgotPasswordGetKey", 0);
    fake.setResult("ClientForgotPasswordResetPasswd", -2);
    fake.setLastError(2, 28, "找回密码HTTP请求失败");
    commit();
    EXPECT_EQ(toastText<LoginMsgPop>(), QStringLiteral("网络错误，请稍后再试"));
    // A failed reset keeps the dialog open.
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ForgetPasswdTest, EyeButtonsShowAndHideThePassword) {
    dialog.show();
    // One key in the new-password field shows its eye button. The confirmation field is still
    // empty, so its eye button stays hidden.
    QTest::keyClick(dialog.newPasswordEdit(), Qt::Key_A);
    ASSERT_TRUE(dialog.passwordEyeButton()->isVisible());
    EXPECT_FALSE(dialog.confirmEyeButton()->isVisible());
    // Each click flips the echo mode, from Password to Normal and back.
    dialog.passwordEyeButton()->click();
    EXPECT_EQ(dialog.newPasswordEdit()->echoMode(), QLineEdit::Normal);
    dialog.passwordEyeButton()->click();
    EXPECT_EQ(dialog.newPasswordEdit()->echoMode(), QLineEdit::Password);
    // A single digit in the phone field is enough to show its clear button and enable the get-code
    // button.
    QTest::keyClick(dialog.phoneEdit(), Qt::Key_1);
    EXPECT_TRUE(dialog.phoneClearButton()->isVisible());
    EXPECT_TRUE(dialog.getCodeButton()->isEnabled());
}

}  // namespace
