// The four dialogs that ask for an SMS code, as one table: what each sends, the human check
// the service may demand, the count-down and typing during it.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

#include "DebugLog.h"
#include "SignInTestSupport.h"
#include "signin/BindPhone.h"
#include "signin/ForgetPasswd.h"
#include "signin/Login.h"
#include "signin/Slider.h"
#include "signin/SmsCode.h"

namespace {

using testing_support::serveEventsUntil;

// One dialog of the family with the widgets the table drives.
struct Member {
    // Owns the dialog only for rows built with fill. In the Login row it stays null and the
    // widgets belong to the test's own Login, so tests show `login` whenever `dialog` is empty.
    std::unique_ptr<QDialog> dialog;
    QLineEdit* phone = nullptr;
    QLineEdit* code = nullptr;
    QPushButton* getCode = nullptr;
    Slider* slider = nullptr;
    // Tests call this object's slots directly and read its countdown timer and seconds left,
    // without going through the dialog.
    SmsCodeRequest* request = nullptr;
    // Reads the text last shown by the dialog's pop-up type: LoginMsgPop for Login and
    // ForgetPasswd, BindMsgPop for the two bind dialogs.
    std::function<QString()> toast;
};

// A row of the table. It holds the factory, the second and fourth arguments each code request must
// carry, the text after the seconds on the counting button, and the toast expected for an empty
// number.
struct Family {
    const char* name;
    // Receives the fixture's Login so the Login row can reuse its widgets instead of building a
    // second Login.
    std::function<Member(Login&)> make;
    const char* kind;
    const char* purpose;
    QString suffix;
    QString emptyNumber;
    // Only the two bind rows set it, so for Login and ForgetPasswd neither debug line may appear.
    bool logsCheck;  // the debug line "********************check：" and the flag before each request
};

// Reads every widget pointer through the dialog before it is moved into the member. The pointers
// stay valid for as long as the member owns the dialog.
template <class Dialog>
Member fill(std::unique_ptr<Dialog> dialog, std::function<QString()> toast) {
    Member member;
    member.phone = dialog->phoneEdit();
    member.code = dialog->codeEdit();
    member.getCode = dialog->getCodeButton();
    member.slider = dialog->slider();
    member.request = dialog->smsCode();
    member.toast = std::move(toast);
    // Moved last because the accessors above need `dialog` to still own the object.
    member.dialog = std::move(dialog);
    return member;
}

// Each row becomes one instance of every test below. The row's name is the suffix of the test
// name.
const Family kFamily[] = {
    {"Login",
     [](Login& login) {
         // No dialog is created here, so `member.dialog` stays null and every pointer refers to
         // the fixture's Login.
         Member member;
         member.phone = login.phoneEdit();
         member.code = login.codeEdit();
         member.getCode = login.getCodeButton();
         member.slider = login.slider();
         member.request = login.smsCode();
         member.toast = toastText<LoginMsgPop>;
         return member;
     },
     "1", "yzm_login", QStringLiteral("s重新发送"), QStringLiteral("手机号不能为空!"), false},
    {"ForgetPasswd", [](Login&) { return fill(std::make_unique<ForgetPasswd>(), toastText<LoginMsgPop>); }, "2",
     "yzm_pwd", QStringLiteral("重新发送"), QStringLiteral("手机号不能为空!"), false},
    {"BindPhone",
     [](Login&) {
         auto dialog = std::make_unique<BindPhone>();
         // The login data is set before fill reads the widgets.
         dialog->setLoginData("union-1", R"({"openid":"union-1"})", "{}");
         return fill(std::move(dialog), toastText<BindMsgPop>);
     },
     "1", "yzm_mobile_check", QStringLiteral("s重新发送"), QStringLiteral("手机号不能为空"), true},
    {"QQBindPhone",
     [](Login&) {
         auto dialog = std::make_unique<QQBindPhone>();
         // Unlike BindPhone, this dialog takes a fourth value besides the open id.
         dialog->setLoginData("open-1", R"({"openid":"open-1"})", "{}", "union-1");
         return fill(std::move(dialog), toastText<BindMsgPop>);
     },
     "1", "yzm_mobile_check", QStringLiteral("s重新发送"), QStringLiteral("手机号不能为空"), true},
};

// Members are initialised in declaration order: fixture and fake first, then login, then member,
// which is made from login. Moving `member` above `login` would hand make an unconstructed Login.
class SmsCodeTest : public ::testing::TestWithParam<Family> {
  protected:
    SignInFixture fixture;
    // A reference into the fixture. It records each call's name and arguments and returns the
    // results scripted with setResult.
    FakeCoreLink& fake = fixture.core.fake;
    Login login;
    // GetParam is usable here because TestWithParam provides the parameter while the fixture is
    // being constructed.
    Member member = GetParam().make(login);

    // Releases the slider's handle where it stands.
    void release(int value) {
        member.slider->setValue(value);
        QTest::mouseRelease(member.slider, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    }
    // Returns the arguments of the newest recorded call, whatever its name. At least one call must
    // exist, because back() on an empty list is undefined.
    std::vector<std::string> lastRequest() const {
        return fake.calls().back().arguments;
    }
};

// The same block in every dialog: digits only, 11 of the number and 6 of the code, and the
// names the style sheet knows the code field, its button and the slider by.
TEST_P(SmsCodeTest, TheFieldsTakeDigitsUpToTheirLength) {
    // The Login row has no dialog of its own, so the fixture's Login is shown instead.
    member.dialog ? member.dialog->show() : login.show();
    // The 'a' is dropped and input stops at 11 digits. Of 1,3,8,0,0,0,0,0,0,0,1,2,3,4 the first
    // eleven give 13800000001.
    QTest::keyClicks(member.phone, "138a00000001234");
    EXPECT_EQ(member.phone->text(), QStringLiteral("13800000001"));
    // The '-' is dropped, and only the first six of 654321987 are kept: 654321.
    QTest::keyClicks(member.code, "6-54321987");
    EXPECT_EQ(member.code->text(), QStringLiteral("654321"));
    EXPECT_EQ(member.code->objectName(), QStringLiteral("Code"));
    EXPECT_EQ(member.getCode->objectName(), QStringLiteral("GetCode"));
    // The button is a child of the code field, so it sits inside that field.
    EXPECT_EQ(member.getCode->parentWidget(), member.code);
    EXPECT_EQ(member.slider->objectName(), QStringLiteral("Slider"));
    // The slider stays hidden until the service asks for the human check.
    EXPECT_FALSE(member.slider->isVisible());
}

TEST_P(SmsCodeTest, AnEmptyNumberSendsNothing) {
    // Called with no number typed and without showing the dialog, so the phone field is empty.
    member.request->slotOnGetCode();
    EXPECT_EQ(member.toast(), GetParam().emptyNumber);
    // Lets any queued request reach the fake before the calls are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.count("GetMobileLoginVCode"), 0);
}

TEST_P(SmsCodeTest, TheHumanCheckComesBeforeACodeMarkedChecked) {
    const Family& family = GetParam();
    DebugLog log;
    member.dialog ? member.dialog->show() : login.show();
    QTest::keyClicks(member.phone, "13800000001");
    ASSERT_TRUE(member.getCode->isEnabled());

    // The fake answers -6 to the first request, and the dialog answers that by showing the slider.
    fake.setResult("GetMobileLoginVCode", -6);
    member.getCode->click();
    // The button is disabled at once, before the reply is handled.
    EXPECT_FALSE(member.getCode->isEnabled());
    ASSERT_TRUE(serveEventsUntil([&] { return member.slider->isVisible(); }));
    // The third argument "0" marks this request as not yet checked.
    EXPECT_EQ(lastRequest(), (std::vector<std::string>{"13800000001", family.kind, "0", family.purpose}));
    EXPECT_EQ(member.slider->hintLabel()->text(), QStringLiteral("拖动滑块验证"));
    EXPECT_TRUE(member.getCode->isEnabled());

    // Short of the end: the handle goes back and nothing is sent.
    release(60);
    EXPECT_EQ(member.slider->value(), 0);
    EXPECT_EQ(member.slider->hintLabel()->text(), QStringLiteral("拖动滑块验证"));
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.count("GetMobileLoginVCode"), 1);

    // At the end: passed, and the request goes again marked checked.
    fake.setResult("GetMobileLoginVCode", 0);
    release(member.slider->maximum());
    EXPECT_EQ(member.slider->hintLabel()->text(), QStringLiteral("验证成功"));
    ASSERT_TRUE(fake.waitForCalls("GetMobileLoginVCode", 2));
    EXPECT_EQ(lastRequest(), (std::vector<std::string>{"13800000001", family.kind, "1", family.purpose}));
    // Once the count-down runs, the slider is hidden and its handle is back at 0.
    ASSERT_TRUE(serveEventsUntil([&] { return member.request->countdownTimer()->isActive(); }));
    EXPECT_FALSE(member.slider->isVisible());
    EXPECT_EQ(member.slider->value(), 0);
    EXPECT_EQ(member.toast(), QStringLiteral("验证码已发送，请注意查收！"));

    // Both lines are matched exactly, newline included. For the bind rows each must appear once,
    // with the unchecked one first.
    const QString unchecked = QStringLiteral("********************check： 0\n");
    const QString checked = QStringLiteral("********************check： 1\n");
    EXPECT_EQ(log.text().count(unchecked), family.logsCheck ? 1 : 0);
    EXPECT_EQ(log.text().count(checked), family.logsCheck ? 1 : 0);
    if (family.logsCheck) {
        EXPECT_LT(log.text().indexOf(unchecked), log.text().indexOf(checked));
    }
}

TEST_P(SmsCodeTest, TheCountdownHoldsTheButtonOffWhileTyping) {
    const Family& family = GetParam();
    member.dialog ? member.dialog->show() : login.show();
    QTest::keyClicks(member.phone, "13800000001");
    member.getCode->click();
    ASSERT_TRUE(serveEventsUntil([&] { return member.request->countdownTimer()->isActive(); }));
    // Ticks once a second.
    EXPECT_EQ(member.request->countdownTimer()->interval(), 1000);
    EXPECT_FALSE(member.getCode->isEnabled());

    // Calling refreshGetCode stands in for one timer tick. After one tick the label reads 59, so
    // counting starts from 60.
    member.request->refreshGetCode();
    EXPECT_EQ(member.getCode->text(), QStringLiteral("59") + family.suffix);
    // The number is still 11 digits after this edit, yet typing must not re-enable the button
    // while counting.
    QTest::keyClick(member.phone, Qt::Key_Backspace);
    QTest::keyClick(member.phone, Qt::Key_2);
    EXPECT_FALSE(member.getCode->isEnabled());

    // 59 more ticks take 59 down to 0. The label shows 0 and the button stays off until one more
    // tick.
    for (int tick = 0; tick < 59; ++tick) member.request->refreshGetCode();
    EXPECT_EQ(member.getCode->text(), QStringLiteral("0") + family.suffix);
    EXPECT_FALSE(member.getCode->isEnabled());
    // That further tick restores the label, enables the button, stops the timer and resets the
    // seconds to 60 for the next request.
    member.request->refreshGetCode();
    EXPECT_EQ(member.getCode->text(), QStringLiteral("获取验证码"));
    EXPECT_TRUE(member.getCode->isEnabled());
    EXPECT_FALSE(member.request->countdownTimer()->isActive());
    EXPECT_EQ(member.request->secondsLeft(), 60);
}

TEST_P(SmsCodeTest, AFailureShowsCoreLinksMessageAndFreesTheButton) {
    member.dialog ? member.dialog->show() : login.show();
    QTest::keyClicks(member.phone, "13800000001");
    // With result -3, the toast must show the fake's last-error message rather than a text of the
    // dialog's own.
    fake.setResult("GetMobileLoginVCode", -3);
    fake.setLastError(1, 40010, "获取验证码太频繁");
    member.getCode->click();
    // The button coming back on is the sign that the failure reply has been handled.
    ASSERT_TRUE(serveEventsUntil([&] { return member.getCode->isEnabled(); }));
    EXPECT_EQ(member.toast(), QStringLiteral("获取验证码太频繁"));
    EXPECT_FALSE(member.request->countdownTimer()->isActive());
}

// Produces names such as FourDialogs/SmsCodeTest.AnEmptyNumberSendsNothing/Login.
INSTANTIATE_TEST_SUITE_P(FourDialogs, SmsCodeTest, ::testing::ValuesIn(kFamily),
                         [](const ::testing::TestParamInfo<Family>& param) { return std::string(param.param.name); });

}  // namespace
