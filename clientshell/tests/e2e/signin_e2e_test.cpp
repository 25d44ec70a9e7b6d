// The sign-in dialogs in this process on the real libcorelink.so against the test bed: an SMS
// sign-in with the code the service sent, the human check of a second code within the
// minute, a remembered password, a reset to a six-character password, and a WeChat account
// bound to a phone, then refused for a phone bound elsewhere.
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "e2e/EndToEnd.h"
#include "core/APIWrapper.h"
#include "core/ActionSubmit.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/Workers.h"
#include "platform/DataFolder.h"
#include "signin/BindPhone.h"
#include "signin/ForgetPasswd.h"
#include "signin/Login.h"
#include "signin/Slider.h"
#include "signin/SmsCode.h"
#include "testbed/AnalyticsSink.h"
#include "testbed/WebApi.h"

using testing_support::serveEventsUntil;

namespace {

constexpr char kPhone[] = "13800000029";

class SignInEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        api_ = &e2e::bed().api;
        started_ = e2e::bed().started();
    }

    void SetUp() override {
        ASSERT_TRUE(started_) << APIWrapper::instance()->initError();
        // A fresh minute for the number's codes, and no open account bound.
        api_->ResetStore();
        // Copies the stored default user, gives it kPhone and an avatar and stores it again, so
        // each phone-based flow below finds this account.
        testbed::TestUser user = *api_->User(testbed::kDefaultUser);
        user.profile.phone = kPhone;
        user.profile.avatar = "http://127.0.0.1/avatar/ovuser.png";
        api_->AddUser(user);
    }
    void TearDown() override {
        // Workers are joined and queued events served before the logout, so no sign-in still in
        // flight can set the current user after clear().
        joinWorkers();
        QCoreApplication::processEvents();
        // The token is held in a local so that c_str() points at storage that lives through the
        // LogoutApp call.
        const std::string token = APIWrapper::instance()->token();
        coreLink().LogoutApp(token.c_str());
        CurrentUser::getInstance()->clear();
    }

    // Asks for a code the way the user does and returns the one the service sent.
    static std::string requestCode(QLineEdit* phone, QPushButton* getCode, SmsCodeRequest* request,
                                   const char* type) {
        phone->setText(kPhone);
        request->phoneTyped();
        getCode->click();
        // A running countdown shows the service accepted the request. Only EXPECT is used in this
        // helper because gtest's fatal assertions need a void function.
        EXPECT_TRUE(serveEventsUntil([&] { return request->countdownTimer()->isActive(); }));
        const std::optional<testbed::SentSms> sms = api_->LastSms(kPhone);
        EXPECT_TRUE(sms);
        // With no SMS recorded, an empty code is returned, and the caller fails later instead of
        // dereferencing an empty optional.
        if (!sms) return "";
        // type is the purpose the service logged: "yzm_login" for sign-in, "yzm_pwd" for the
        // reset, "yzm_mobile_check" for binding.
        EXPECT_EQ(sms->type, type);
        return sms->code;
    }

    static std::string signedInName() { return CurrentUser::getInstance()->record().userName; }

    static QString cacheFile(const char* name) { return QDir(cacheFolderPath()).filePath(QString::fromLatin1(name)); }

    // Static inline, so SetUpTestSuite and the static requestCode reach them without a fixture
    // instance.
    static inline testbed::WebApi* api_ = nullptr;
    static inline bool started_ = false;
};

TEST_F(SignInEndToEnd, AnSmsCodeSignsInAndASecondCodeWaitsForTheCheck) {
    Login login;
    login.showDialog();
    const std::string code =
        requestCode(login.phoneEdit(), login.getCodeButton(), login.smsCode(), "yzm_login");
    login.codeEdit()->setText(QString::fromStdString(code));
    login.loginButton()->click();
    // The sign-in finishes on a worker, so events are served until the current user reports a
    // login.
    ASSERT_TRUE(serveEventsUntil([] { return CurrentUser::getInstance()->isLogin(); }));
    EXPECT_EQ(signedInName(), testbed::kDefaultUser);
    EXPECT_FALSE(login.isVisible());
    QFile saved(cacheFile("identifycode.xml"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains(kPhone));
    // The dialog keeps the phone in identifycode.xml, but the code itself must never be written
    // there.
    EXPECT_FALSE(text.contains(QByteArray::fromStdString(code)));

    // Within the minute the service wants the human check before another code.
    Login again;
    again.showDialog();
    again.phoneEdit()->setText(kPhone);
    again.smsCode()->phoneTyped();
    again.getCodeButton()->click();
    ASSERT_TRUE(serveEventsUntil([&] { return again.slider()->isVisible(); }));
    // The handle is set to its end and a release is sent at (5, 5), as a finished drag ends. Only
    // after that must a countdown start and the slider hide.
    again.slider()->setValue(again.slider()->maximum());
    QTest::mouseRelease(again.slider(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(serveEventsUntil([&] { return again.smsCode()->countdownTimer()->isActive(); }));
    EXPECT_FALSE(again.slider()->isVisible());
    ASSERT_TRUE(api_->LastSms(kPhone));
    // A second SMS was sent, and it carries a different code from the first.
    EXPECT_NE(api_->LastSms(kPhone)->code, code);
}

TEST_F(SignInEndToEnd, ARememberedPasswordSignsInAndIsKeptEnciphered) {
    Login login;
    login.showDialog();
    // Switches the dialog to account and password entry before its fields are filled.
    login.slotAccountPasswordClick();
    login.accountEdit()->setText(testbed::kDefaultUser);
    login.passwordEdit()->setText(testbed::kDefaultPassword);
    login.savePasswordBox()->setChecked(true);
    // Return is sent to the dialog itself rather than clicking the button, so the key path
    // submits.
    QTest::keyClick(&login, Qt::Key_Return);
    ASSERT_TRUE(serveEventsUntil([] { return CurrentUser::getInstance()->isLogin(); }));
    EXPECT_EQ(signedInName(), testbed::kDefaultUser);
    QFile saved(cacheFile("history.xml"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains("savePassword=\"true\""));
    EXPECT_FALSE(text.contains(testbed::kDefaultPassword));
    struct stat status {};
    ASSERT_EQ(::stat(qPrintable(cacheFile("history.xml")), &status), 0);
    // Masking with 0777 drops the file-type bits, leaving 0600: owner read and write only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// The sign-in record reaches the analytics tool as the tool reads it: the user's nickname and
// e-mail under "phonenumber" and "nickname", and a balance, growth and points beyond 2^53
// whole, from the service's profile through CoreLink, the dialog and the pipe.
TEST_F(SignInEndToEnd, TheSignInRecordReachesTheAnalyticsToolWithItsNumbersWhole) {
    testbed::TestUser user = *api_->User(testbed::kDefaultUser);
    user.profile.nickname = "晴天";
    user.profile.email = "qing@example.net";
    user.profile.ext = "120555555555555555";
    // 9007199254740993 is 2^53 + 1. The nearest double is 9007199254740992, so a value that passed
    // through a double would break the exact string match below.
    user.profile.growUpValue = "9007199254740993";
    user.profile.points = "-9007199254740993";
    api_->AddUser(user);
    ActionSubmit::Settings settings;
    settings.toolPath = "/bin/true";  // the tool's side of the pipe is read here
    settings.pauseMs = 1;
    ActionSubmit reporter(settings);
    // startPipe must return 0 before the reporter is installed as the analytics target.
    ASSERT_EQ(reporter.startPipe(), 0);
    installAnalytics(&reporter);
    testbed::AnalyticsSink tool;
    tool.Start();

    Login login;
    login.showDialog();
    login.slotAccountPasswordClick();
    login.accountEdit()->setText(testbed::kDefaultUser);
    login.passwordEdit()->setText(testbed::kDefaultPassword);
    login.loginButton()->click();
    std::string record;
    ASSERT_TRUE(serveEventsUntil([&] {
        for (const std::string& text : tool.Records()) {
            // rfind with position 0 is a prefix test. The loop keeps the last record of astype 2
            // seen so far.
            if (text.rfind(R"({"astype":2,"data":)", 0) == 0) record = text;
        }
        return !record.empty();
    })) << tool.Records().size();
    // Teardown runs in the reverse order of setup: analytics uninstalled, reporter finished, then
    // the sink stopped.
    installAnalytics(nullptr);
    reporter.finish(0);
    tool.Stop();
    // membershiplevel is a quoted string built from vipGrade, while integral, newgrowthvalue and
    // starshell must appear as bare, unrounded numbers.
    EXPECT_EQ(record, R"({"astype":2,"data":{"$email":"qing@example.net","integral":-9007199254740993,)"
                      R"("ismember":false,"membershiplevel":")" + std::to_string(user.vipGrade) +
                          R"(","newgrowthvalue":9007199254740993,"nickname":"qing@example.net",)"
                          R"("phonenumber":"晴天","starshell":120555555555555555,"uname":"ovuser"},"login":true})");
    EXPECT_TRUE(tool.Problems().empty());
}

TEST_F(SignInEndToEnd, AResetSetsASixCharacterPassword) {
    Login login;  // the reset's toasts show over it
    ForgetPasswd reset;
    reset.show();
    const std::string code = requestCode(reset.phoneEdit(), reset.getCodeButton(), reset.smsCode(), "yzm_pwd");
    reset.codeEdit()->setText(QString::fromStdString(code));
    reset.newPasswordEdit()->setText("abc123");
    reset.confirmEdit()->setText("abc123");
    reset.commitButton()->click();
    // The reset dialog hides itself once the service has accepted the new password.
    ASSERT_TRUE(serveEventsUntil([&] { return !reset.isVisible(); }));
    EXPECT_EQ(api_->User(testbed::kDefaultUser)->password, "abc123");
    WorkerResult result;
    // A direct LoginApp returning 0 with "abc123" proves the service accepts the six-character
    // password.
    EXPECT_EQ(APIWrapper::instance()->LoginApp(testbed::kDefaultUser, "abc123", &result), 0);
}

TEST_F(SignInEndToEnd, AWeChatAccountBindsAPhoneOnceOnly) {
    // Empty mobile and yzm_code: this WeChat openid arrives with no phone.
    const QByteArray request = R"({"mobile":"","openid":"wx-union-e2e","platform":4,"userInfo":"{}","yzm_code":""})";
    WorkerResult refused;
    APIWrapper::instance()->WechatQQLogin("wx-union-e2e", request, "", "", &refused);
    // The first login of the unbound openid must return result -3 before the binding dialog is
    // tried.
    ASSERT_EQ(refused.result, -3);

    {
        // Scoped so the binding dialog is destroyed before the logout below.
        BindPhone binding;
        binding.setLoginData("wx-union-e2e", request, "{}");
        binding.show();
        const std::string code =
            requestCode(binding.phoneEdit(), binding.getCodeButton(), binding.smsCode(), "yzm_mobile_check");
        binding.codeEdit()->setText(QString::fromStdString(code));
        binding.bindButton()->click();
        ASSERT_TRUE(serveEventsUntil([&] { return !binding.isVisible(); }));
        EXPECT_EQ(signedInName(), testbed::kDefaultUser);
        // false here means the binding signed in directly, with no fall back to the sign-in
        // dialog.
        EXPECT_FALSE(binding.wantsSignInBack());
    }
    // Logs out by hand so the second openid starts with nobody signed in.
    coreLink().LogoutApp(APIWrapper::instance()->token().c_str());
    CurrentUser::getInstance()->clear();

    // Another WeChat account with the same phone: offered the SMS sign-in instead.
    const QByteArray other = R"({"mobile":"","openid":"wx-union-other","platform":4,"userInfo":"{}","yzm_code":""})";
    BindPhone second;
    second.setLoginData("wx-union-other", other, "{}");
    second.show();
    // The MsgBox is modal and runs its own loop, so only a timer firing inside that loop can press
    // it. It checks every 5 ms, clicks "FirstButton" once and deletes itself with deleteLater.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || box->objectName() != QLatin1String("MsgBox") || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        box->findChild<QPushButton*>("FirstButton")->click();
    });
    poll->start(5);
    // The code was asked within the minute: past the human check first.
    second.phoneEdit()->setText(kPhone);
    second.smsCode()->phoneTyped();
    second.getCodeButton()->click();
    ASSERT_TRUE(serveEventsUntil([&] { return second.slider()->isVisible(); }));
    second.slider()->setValue(second.slider()->maximum());
    QTest::mouseRelease(second.slider(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(serveEventsUntil([&] { return second.smsCode()->countdownTimer()->isActive(); }));
    // The code is read after the countdown starts, so it is the one sent past the human check.
    second.codeEdit()->setText(QString::fromStdString(api_->LastSms(kPhone)->code));
    second.bindButton()->click();
    ASSERT_TRUE(serveEventsUntil([&] { return !second.isVisible(); }));
    // The phone already belongs to the first account. The dialog asks to go back to sign-in, and
    // nobody is logged in.
    EXPECT_TRUE(second.wantsSignInBack());
    EXPECT_FALSE(CurrentUser::getInstance()->isLogin());
}

}  // namespace
