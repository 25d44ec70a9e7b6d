// The sign-in dialog against the scripted CoreLink, offscreen: what each failure shows, the
// empty-field checks, the keys and pages, and how a sign-in ends, also after the dialog closed.
#include "signin/Login.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "SignInTestSupport.h"
#include "core/GlobalMap.h"
#include "core/OpenPlatform.h"
#include "core/PromptActions.h"
#include "pages/MainWindow.h"
#include "session/OnConnGame.h"
#include "session/SessionProduct.h"
#include "signin/BindPhone.h"
#include "signin/OpenPlatformSignIn.h"
#include "widgets/Buttons.h"
#include "widgets/QFlowLabel.h"
#include "widgets/TitleBar.h"

namespace {

using testing_support::serveEventsUntil;

class LoginTest : public ::testing::Test {
  protected:
    SignInFixture fixture;
    FakeCoreLink& fake = fixture.core.fake;
    // Built after fixture, so the scripted core exists first.
    std::unique_ptr<Login> login = std::make_unique<Login>();

    // The defaults are the number and code the MobileLogin checks below expect.
    void typeSmsSignIn(const QString& phone = "13800000001", const QString& code = "123456") {
        login->phoneEdit()->setText(phone);
        login->codeEdit()->setText(code);
    }

    bool userSignedIn() const { return CurrentUser::getInstance()->isLogin(); }
};

TEST_F(LoginTest, EachFailureShowsItsText) {
    // Each row gives CoreLink's last error type and message, and the toast shown. The two type-2
    // rows differ only in message and show different texts, so the shown text depends on the
    // message as well as the type.
    struct Case {
        int type;
        const char* message;
        const char* shown;
    } cases[] = {
        {1, "密码错误", "密码错误"},
        {1, "该手机号未注册，请先注册", "该手机号未注册，请先注册"},
        {1, "验证码无效或已过期", "验证码无效或已过期"},
        {1, "手机格式不正确", "手机格式不正确"},
        {1, "今日次数已用完", "今日次数已用完"},
        {1, "获取验证码太频繁", "获取验证码太频繁"},
        {4, "令牌验证失败", "程序初始化尚未完成，请稍后再试！"},
        {2, "短信登录HTTP请求失败", "网络错误，请稍后再试"},
        // The service's message comes first when it is one the user can act on.
        {2, "验证码无效", "验证码无效"},
        {1, "账号已冻结", "账号已冻结"},
        {1, "", "登录失败"},
        {5, "", "登录失败"},
        // A message is shown as it is, never read as a format.
        {1, "100%完成 %s %n", "100%完成 %s %n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        forgetToast<LoginMsgPop>();
        // Every row fails with -3 and the same error code, so only the type and the message vary.
        fake.setResult("MobileLogin", -3);
        fake.setLastError(c.type, 40011, c.message);
        typeSmsSignIn();
        login->slotLogin();
        // The end of the attempt is awaited through signInRunning, then the toast and button are
        // checked.
        ASSERT_TRUE(serveEventsUntil([&] { return !login->signInRunning(); }));
        EXPECT_EQ(toastText<LoginMsgPop>(), QString::fromUtf8(c.shown));
        EXPECT_TRUE(login->loginButton()->isEnabled());
        EXPECT_FALSE(userSignedIn());
    }
}

// On the SMS page a phone without a code is refused. On the account page an account without a
// password is refused with the account wording. Both answer at once, and none of the three calls
// is sent.
TEST_F(LoginTest, EmptyFieldsSendNothing) {
    login->phoneEdit()->setText("13800000001");
    login->slotLogin();
    EXPECT_EQ(toastText<LoginMsgPop>(), QStringLiteral("手机号或验证码不能为空！"));

    login->slotAccountPasswordClick();
    ASSERT_FALSE(login->onCodePage());
    login->accountEdit()->setText("ovuser");
    login->slotLogin();
    EXPECT_EQ(toastText<LoginMsgPop>(), QStringLiteral("账号或密码不能为空！"));
    EXPECT_FALSE(login->signInRunning());
    EXPECT_EQ(fake.count("MobileLogin") + fake.count("LoginApp") + fake.count("CodeString"), 0);
}

TEST_F(LoginTest, ReturnSignsInButTheKeypadEnterDoesNot) {
    typeSmsSignIn();
    // Enter with the keypad modifier is ignored. processEvents runs first, so a queued start would
    // show up.
    QTest::keyClick(login.get(), Qt::Key_Enter, Qt::KeypadModifier);
    QCoreApplication::processEvents();
    EXPECT_FALSE(login->signInRunning());
    QTest::keyClick(login.get(), Qt::Key_Return);
    ASSERT_TRUE(fake.waitForCalls("MobileLogin", 1));
    // MobileLogin receives the phone, then the code.
    EXPECT_EQ(fake.calls().back().arguments, (std::vector<std::string>{"13800000001", "123456"}));
}

TEST_F(LoginTest, PagesSwitchBackAndForth) {
    login->accountEdit()->setText("ovuser");
    login->passwordEdit()->setText("secret");
    // Fields are filled on both pages before switching, so the test can see what each switch
    // keeps.
    typeSmsSignIn();

    login->slotAccountPasswordClick();
    EXPECT_FALSE(login->onCodePage());
    EXPECT_EQ(login->titleLabel()->text(), QStringLiteral("账号密码登录"));
    // isVisibleTo is used because the dialog is never shown here; it checks the switch buttons
    // relative to the dialog.
    EXPECT_TRUE(login->codeSwitch()->isVisibleTo(login.get()));
    EXPECT_FALSE(login->accountSwitch()->isVisibleTo(login.get()));
    // Not remembered: the first switch empties account and password.
    EXPECT_TRUE(login->accountEdit()->text().isEmpty());
    EXPECT_TRUE(login->passwordEdit()->text().isEmpty());

    login->slotIdentifyCodeClick();
    EXPECT_TRUE(login->onCodePage());
    EXPECT_EQ(login->titleLabel()->text(), QStringLiteral("验证码登录"));
    // Coming back, the phone survives but the code is emptied.
    EXPECT_EQ(login->phoneEdit()->text(), QStringLiteral("13800000001"));
    EXPECT_TRUE(login->codeEdit()->text().isEmpty());

    // Remembered: the fields survive the switch.
    login->savePasswordBox()->setChecked(true);
    login->accountEdit()->setText("ovuser");
    login->passwordEdit()->setText("secret");
    login->slotAccountPasswordClick();
    EXPECT_EQ(login->accountEdit()->text(), QStringLiteral("ovuser"));

    // Back from a phone binding: the SMS-code page whatever was shown.
    login->switchLoginApproachEx();
    EXPECT_TRUE(login->onCodePage());
    EXPECT_TRUE(login->accountPage()->isHidden());
}

TEST_F(LoginTest, TypingShowsTheFieldButtons) {
    login->showDialog();
    // The get-code button starts disabled and is enabled by a single key in the phone field.
    EXPECT_FALSE(login->getCodeButton()->isEnabled());
    QTest::keyClick(login->phoneEdit(), Qt::Key_1);
    EXPECT_TRUE(login->getCodeButton()->isEnabled());

    login->slotAccountPasswordClick();
    // The clear button appears only once the account field has text, and clicking it empties the
    // field.
    EXPECT_FALSE(login->accountClearButton()->isVisible());
    QTest::keyClick(login->accountEdit(), Qt::Key_A);
    EXPECT_TRUE(login->accountClearButton()->isVisible());
    QTest::mouseClick(login->accountClearButton(), Qt::LeftButton);
    EXPECT_TRUE(login->accountEdit()->text().isEmpty());
}

TEST_F(LoginTest, SmsSignInRecordsTheUserAndCloses) {
    fake.setText("MobileLogin", SignInFixture::userText());
    // A second scripted text under a suffixed key. The saved file is checked below not to hold it
    // verbatim.
    fake.setText("MobileLogin.password", "re-sign-in-code-9f");
    login->showDialog();
    typeSmsSignIn();
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(serveEventsUntil([&] { return userSignedIn(); }));

    // The fields come from the default userText record.
    const UserRecord user = CurrentUser::getInstance()->record();
    EXPECT_EQ(user.userName, "ovuser");
    EXPECT_EQ(user.vipGrade, 3);
    EXPECT_EQ(user.points, 7);
    EXPECT_TRUE(user.preSell);
    EXPECT_TRUE(login->closing());
    EXPECT_FALSE(login->isVisible());
    EXPECT_TRUE(login->codeEdit()->text().isEmpty());

    const auto records = fixture.core.events.records();
    // Two records are written: the sign-in record with the user's data, then a page view of the
    // main page.
    ASSERT_EQ(records.size(), 2u);
    const QJsonObject data = records[0].value("data").toObject();
    EXPECT_EQ(records[0].value("astype").toInt(), 2);
    EXPECT_TRUE(records[0].value("login").toBool());
    EXPECT_EQ(data.value("uname").toString(), "ovuser");
    EXPECT_EQ(data.value("phonenumber").toString(), "13800000001");
    EXPECT_EQ(data.value("nickname").toString(), QStringLiteral("晴天"));
    EXPECT_EQ(data.value("$email").toString(), "e@x.cn");
    EXPECT_EQ(data.value("membershiplevel").toString(), "3");
    EXPECT_TRUE(data.value("ismember").toBool());
    EXPECT_EQ(data.value("starshell").toInt(), 120);
    EXPECT_EQ(data.value("integral").toInt(), 7);
    EXPECT_EQ(data.value("newgrowthvalue").toInt(), 9);
    EXPECT_EQ(records[1].value("ev_name").toString(), "PC_pageview_statistics");
    EXPECT_EQ(records[1].value("data").toObject().value("title").toString(), QStringLiteral("主界面"));

    // The close wrote the SMS sign-in at once, its code enciphered.
    QFile identify(fixture.dataFolder.filePath("OVClientShell/cache/identifycode.xml"));
    ASSERT_TRUE(identify.open(QIODevice::ReadOnly));
    const QByteArray saved = identify.readAll();
    EXPECT_TRUE(saved.contains("13800000001"));
    EXPECT_TRUE(saved.contains("saveFlag=\"true\""));
    // The scripted text must not appear as it is in the saved file.
    EXPECT_FALSE(saved.contains("re-sign-in-code-9f"));
}

TEST_F(LoginTest, ANonObjectResultStillClosesWithoutAUser) {
    // Parses as a JSON array, not an object: no user and no event record, yet the dialog still
    // closes.
    fake.setText("MobileLogin", "[1,2]");
    login->showDialog();
    typeSmsSignIn();
    login->slotLogin();
    ASSERT_TRUE(serveEventsUntil([&] { return !login->signInRunning(); }));
    EXPECT_FALSE(userSignedIn());
    EXPECT_TRUE(fixture.core.events.records().empty());
    EXPECT_FALSE(login->isVisible());
}

TEST_F(LoginTest, OneSignInAtATime) {
    fake.setText("MobileLogin", SignInFixture::userText());
    // While the one MobileLogin call is held, none of the later tries may send another: a second
    // slotLogin, Return, autoLogin, and a close followed by a show and slotLogin.
    HeldCall held(fake, "MobileLogin");
    typeSmsSignIn();
    login->slotLogin();
    EXPECT_FALSE(login->loginButton()->isEnabled());
    login->slotLogin();
    QTest::keyClick(login.get(), Qt::Key_Return);
    login->autoLogin();
    // Closing and showing again does not open the way for a second one.
    login->closeDialog();
    login->showDialog();
    EXPECT_FALSE(login->loginButton()->isEnabled());
    login->slotLogin();
    held.release();
    ASSERT_TRUE(serveEventsUntil([&] { return !login->signInRunning(); }));
    // Exactly one call after the release, and the button turns back on.
    EXPECT_EQ(fake.count("MobileLogin"), 1);
    EXPECT_TRUE(login->loginButton()->isEnabled());
}

TEST_F(LoginTest, ALateSuccessRecordsTheUserALateFailureIsDropped) {
    fake.setText("LoginApp", SignInFixture::userText("late"));
    {
        // The first half: a success that arrives after closeDialog still records the user.
        HeldCall held(fake, "LoginApp");
        login->showDialog();
        login->slotAccountPasswordClick();
        login->accountEdit()->setText("late");
        login->passwordEdit()->setText("pw");
        login->slotLogin();
        ASSERT_TRUE(fake.waitForCalls("LoginApp", 1));
        login->closeDialog();
        EXPECT_FALSE(login->isVisible());
    }
    ASSERT_TRUE(serveEventsUntil([&] { return !login->signInRunning(); }));
    EXPECT_EQ(CurrentUser::getInstance()->record().userName, "late");

    CurrentUser::getInstance()->clear();
    forgetToast<LoginMsgPop>();
    // The second half: the same delay, but with a failure whose toast must not appear after the
    // close.
    fake.setResult("LoginApp", -3);
    fake.setLastError(1, 40006, "密码错误");
    {
        HeldCall held(fake, "LoginApp");
        login->showDialog();
        login->accountEdit()->setText("late");
        login->passwordEdit()->setText("pw");
        login->slotLogin();
        // The count includes the first half's call, hence 2.
        ASSERT_TRUE(fake.waitForCalls("LoginApp", 2));
        login->closeDialog();
    }
    ASSERT_TRUE(serveEventsUntil([&] { return !login->signInRunning(); }));
    EXPECT_FALSE(userSignedIn());
    EXPECT_TRUE(toastText<LoginMsgPop>().isEmpty());
}

TEST_F(LoginTest, TheTitleBarFadesOutAndHideDoesNot) {
    login->showDialog();
    ASSERT_TRUE(login->isVisible());
    // hide() takes effect at once and does not set closing().
    login->hide();
    EXPECT_FALSE(login->isVisible());
    EXPECT_FALSE(login->closing());

    login->showDialog();
    // The title bar's close leaves the dialog visible at first. It is hidden later, and closing()
    // is set by then.
    login->titleBar()->close();
    EXPECT_TRUE(login->isVisible());
    ASSERT_TRUE(serveEventsUntil([&] { return !login->isVisible(); }));
    EXPECT_TRUE(login->closing());
}

// The program's wiring: with the main window, every sign-in the service accepts has the
// floating panel ask for the products in use, and a product of the user's still in use
// becomes the session product and brings its return card.
TEST(SignInWiringTest, EverySignInAsksForTheProductsInUseAndAMachineInUseBringsItsCard) {
    // Everything is local here, with a main window wired to the sign-in dialog.
    SignInFixture fixture;
    FakeCoreLink& fake = fixture.core.fake;
    for (const char* name : {"MobileLogin", "LoginApp", "WechatQQLogin"})
        fake.setText(name, SignInFixture::userText());
    // Lets the SMS sign-in be saved with a re-sign-in code. The "saved" case depends on that.
    fake.setText("MobileLogin.password", "re-sign-in-code-9f");
    fake.setText("GetProductInUseService", R"({"status":100,"data":[{"productcode":"G1001"}]})");
    MainWindow window;
    window.show();
    Login login;
    window.setSignInDialog(&login);
    // The session product is process-wide, so it is reset here and again at the end, keeping it
    // from leaking into other tests.
    SessionProduct::instance().resetForTesting();
    // The home page's service images name the product.
    SessionProduct::instance().setServiceTable(
        {{QStringLiteral("G1001"), {QStringLiteral("原神"), QString()}}});

    // Set inside the binding case and checked after the loop.
    int bindingStart = -1;
    struct Case {
        const char* kind;
        std::function<void()> signIn;
    };
    // The cases run in order. "saved" depends on the SMS case having saved its sign-in first.
    const Case cases[] = {
        {"SMS code",
         [&] {
             login.showDialog();
             login.phoneEdit()->setText("13800000001");
             login.codeEdit()->setText("123456");
             QTest::mouseClick(login.loginButton(), Qt::LeftButton);
         }},
        {"password",
         [&] {
             login.showDialog();
             login.slotAccountPasswordClick();
             login.accountEdit()->setText("ovuser");
             login.passwordEdit()->setText("secret-1");
             QTest::mouseClick(login.loginButton(), Qt::LeftButton);
         }},
        // The SMS sign-in above is saved: the home page's request signs in with it.
        {"saved", [] { runAction(actions::kWebAutoLogin); }},
        {"WeChat",
         [&] {
             login.showDialog();
             emit login.openPlatform()->signalWechartLoginEx(
                 "wx-union-1", "wx-open-1", openplatform::wechatSignInRequest("wx-union-1", "{}"), "{}");
         }},
        {"QQ",
         [&] {
             login.showDialog();
             emit login.openPlatform()->signalQQlogin(
                 "QQOPEN1", openplatform::qqSignInRequest("QQOPEN1", "U1", "{}"), "{}");
         }},
        // A WeChat account without a phone: the binding dialog signs the user in.
        {"phone binding",
         [&] {
             // The binding case takes two calls: the refused sign-in, then the binding. The hook
             // turns the result to success on the second call.
             const int before = bindingStart = fake.count("WechatQQLogin");
             fake.setResult("WechatQQLogin", -3);
             fake.setLastError(1, OpenPlatformSignIn::kPhoneNotBound, "请绑定手机号");
             fake.onCall("WechatQQLogin", [&fake, before] {
                 if (fake.count("WechatQQLogin") == before + 2) fake.setResult("WechatQQLogin", 0);
             });
             testing_support::whenModalShows<BindPhoneDialog>([](BindPhoneDialog* dialog) {
                 dialog->phoneEdit()->setText("13800000002");
                 dialog->codeEdit()->setText("246810");
                 QTest::mouseClick(dialog->bindButton(), Qt::LeftButton);
             });
             login.showDialog();
             emit login.openPlatform()->signalWechartLoginEx(
                 "wx-union-2", "wx-open-2", openplatform::wechatSignInRequest("wx-union-2", "{}"), "{}");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CurrentUser::getInstance()->clear();
        // Each case starts signed out, with the return card hidden and no session product, so the
        // card and product seen afterwards are this case's.
        runAction(actions::kHideReturnGame);
        SessionProduct::instance().setProduct(QString(), QString(), "");
        const int queries = fake.count("GetProductInUseService");
        c.signIn();
        // First the sign-in, then the card becoming visible, which follows the products-in-use
        // reply.
        ASSERT_TRUE(serveEventsUntil([&] { return CurrentUser::getInstance()->isLogin(); }));
        ASSERT_TRUE(serveEventsUntil([&] {
            auto* card = window.findChild<OnConnGame*>();
            return card && card->isVisible();
        }));
        // Exactly one products-in-use query per sign-in.
        EXPECT_EQ(fake.count("GetProductInUseService"), queries + 1);
        for (const auto& call : fake.calls()) {
            if (call.name == "GetProductInUseService") {
                // Every such query so far ran off the test thread.
                EXPECT_NE(call.thread, std::this_thread::get_id()) << "the query waits on the network";
            }
        }
        EXPECT_EQ(SessionProduct::instance().product().code, "G1001");
        EXPECT_EQ(window.findChild<OnConnGame*>()->nameLabel()->text(), QStringLiteral("原神"));
        joinWorkers();
    }
    // Only the binding case adds two calls after its start: the refusal, then the bound sign-in.
    EXPECT_EQ(fake.count("WechatQQLogin"), bindingStart + 2) << "the binding's sign-in was refused, then bound";
    SessionProduct::instance().resetForTesting();
}

}  // namespace
