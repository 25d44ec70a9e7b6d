// SMS-code and WeChat/QQ sign-in against the test bed: the code it records is the code typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SignInOnTestBed.h"
#include "core/CodeString.h"
#include "core/LastError.h"
#include "core/Workers.h"
#include "corelink.h"
#include "push/PushChannel.h"
#include "signin/SignIn.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

const std::string kGetCode = "/api/yzm/getCode.php";
const std::string kSmsCtrl = "/api/smsCtrl.php";
const std::string kUserLogin = "/api/userLoginController.php";
constexpr char kPhone[] = "13800000017";

class MobileSignInTest : public SignInOnTestBed {
  protected:
    // Gives the session a machine id and a request token made by CodeStringTransform from the test
    // bed's default app key and partner, joined by a comma, then clears the record so that only
    // requests made by the test itself show up in Paths().
    void SetUp() override {
        SignInOnTestBed::SetUp();
        SessionState& s = Session();
        s.machineId = "0123456789abcdef0123456789abcdef";
        s.requestToken =
            CodeStringTransform(std::string(testbed::kDefaultAppKey) + "," + testbed::kDefaultPartner);
        api_->ClearRecord();
    }

    // Closes the push channel and joins every worker before the base teardown, so background work
    // started by a sign-in is stopped while the test bed still exists.
    void TearDown() override {
        ClosePushChannel();
        Workers::Instance().StopAndJoinAll();
        SignInOnTestBed::TearDown();
    }

    // Lists the path of each recorded request in recorded order, so a test can compare the whole
    // sequence of requests at once.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const testbed::RecordedRequest& r : api_->Requests()) paths.push_back(r.path);
        return paths;
    }

    // Signs in with kPhone and the given code. The reply lands in text_ and length_, and password,
    // when given, is the buffer MobileLogin fills.
    int SmsSignIn(const std::string& code, char* password = nullptr) {
        return MobileLogin(kSessionToken, kPhone, code.c_str(), &text_, &length_, password);
    }

    // The reply text is read as std::string(text_, length_), by its length and not by a
    // terminator.
    const char* text_ = nullptr;
    unsigned int length_ = 0;
};

TEST_F(MobileSignInTest, SmsSignInWithTheCodeTheServiceSent) {
    ClearSignIn();
    // Purpose 1 with proceed 0 still reaches kSmsCtrl here, because the test bed's default code
    // reply does not carry the already-sent status.
    ASSERT_EQ(GetMobileLoginVCode(kSessionToken, kPhone, 1, 0, "yzm_login"), 0) << ReadLastError().message;
    EXPECT_EQ(Paths(), (std::vector<std::string>{kGetCode, kSmsCtrl}));
    const std::optional<testbed::SentSms> sms = api_->LastSms(kPhone);
    ASSERT_TRUE(sms);
    EXPECT_EQ(sms->type, "yzm_login");

    // The buffer starts non-empty, so the check below shows that MobileLogin overwrote it rather
    // than left it alone.
    char password[CORELINK_PASSWORD_BUFFER_SIZE] = "stale";
    ASSERT_EQ(SmsSignIn(sms->code, password), 0) << ReadLastError().message;
    EXPECT_EQ(std::string(password), kScrambledPassword);
    EXPECT_TRUE(Session().signedIn);
    EXPECT_EQ(Session().userName, testbed::kDefaultUser);
    // The reply names the service's user, not the phone number used to sign in.
    EXPECT_NE(std::string(text_, length_).find("\"uname\":\"ovuser\""), std::string::npos);

    // Neither the number with its code nor the password reaches the log.
    const std::string log = LogText();
    EXPECT_EQ(log.find(sms->code), std::string::npos);
    EXPECT_EQ(log.find(kPhone), std::string::npos);
    EXPECT_EQ(log.find(kScrambledPassword), std::string::npos);
}

TEST_F(MobileSignInTest, EachFailureOfTheCodeRequest) {
    struct Case {
        const char* label;
        int purpose, proceed;
        std::vector<std::pair<std::string, ScriptedReply>> scripts;
        int result, category, code;
        std::string message;
        std::vector<std::string> paths;
    };
    // Success with status 10001 means a code was already sent. With proceed 0 the call stops with
    // -6; with proceed 1 it goes on to kSmsCtrl.
    const std::string alreadySent = R"({"success":true,"msg":"v1","status":10001})";
    // A purpose of 3 is rejected with -7 before any request and sets no error. In the last case
    // kSmsCtrl is not scripted, so the refusal comes from the test bed's own reply after the
    // already-sent status.
    const std::vector<Case> cases = {
        {"unknown purpose", 3, 0, {}, -7, kCategoryNone, 0, "", {}},
        {"code transport",
         1,
         0,
         {{kGetCode, ScriptedReply::Drop()}},
         -2,
         kCategoryTransport,
         52,
         ErrorMessage(kTextGetCode),
         {kGetCode}},
        {"code refused",
         2,
         0,
         {{kGetCode, ScriptedReply::Refuse(40020, "发送太频繁")}},
         -3,
         kCategoryService,
         40020,
         "发送太频繁",
         {kGetCode}},
        {"code not JSON",
         1,
         0,
         {{kGetCode, ScriptedReply::NonJson()}},
         -3,
         kCategoryService,
         0,
         "",
         {kGetCode}},
        {"already sent",
         1,
         0,
         {{kGetCode, ScriptedReply::Json(alreadySent)}},
         -6,
         kCategoryService,
         10001,
         "",
         {kGetCode}},
        {"sms transport",
         1,
         1,
         {{kGetCode, ScriptedReply::Json(alreadySent)}, {kSmsCtrl, ScriptedReply::Drop()}},
         -4,
         kCategoryTransport,
         52,
         ErrorMessage(kTextSmsCtrl),
         {kGetCode, kSmsCtrl}},
        {"sms refused",
         1,
         1,
         {{kGetCode, ScriptedReply::Json(alreadySent)}},
         -5,
         kCategoryService,
         kErrSmsRefused,
         "验证失败",
         {kGetCode, kSmsCtrl}},
    };
    // Error, scripts and record are reset for each case, so no case sees what an earlier one left
    // behind.
    for (const Case& c : cases) {
        ResetLastErrorForTesting();
        api_->ClearScripts();
        api_->ClearRecord();
        // Each script is used for one request only, and unscripted paths get the test bed's normal
        // replies.
        for (const auto& [path, reply] : c.scripts) api_->Script(path, reply, 1);
        EXPECT_EQ(GetMobileLoginVCode(kSessionToken, kPhone, c.purpose, c.proceed, "yzm_login"), c.result)
            << c.label;
        ExpectLastError(c.label, c.category, c.code, c.message);
        EXPECT_EQ(Paths(), c.paths) << c.label;
    }
    // A session token other than kSessionToken fails with -1 and a token-category error.
    EXPECT_EQ(GetMobileLoginVCode("not-the-token", kPhone, 1, 0, "yzm_login"), -1);
    ExpectLastError("token", kCategoryToken, kErrToken, ErrorMessage(kTextToken));
}

TEST_F(MobileSignInTest, FailedSmsSignInsLeaveNobodySignedIn) {
    // A wrong code is refused by the service; a signed-in user makes LoginApp refuse.
    ClearSignIn();
    EXPECT_EQ(SmsSignIn("000000"), -3);
    ExpectLastError("wrong code", kCategoryService, 40011, "验证码错误");
    EXPECT_FALSE(Session().signedIn);

    // Success with an empty user name is treated as a token failure (-4). This script has no
    // count, so it holds until ClearScripts below.
    api_->Script(kUserLogin,
                 ScriptedReply::Json(R"({"success":true,"code":0,"msg":"","data":{"username":""}})"));
    EXPECT_EQ(SmsSignIn("1"), -4);
    ExpectLastError("empty name", kCategoryToken, kErrToken, ErrorMessage(kTextToken));
    EXPECT_FALSE(Session().signedIn);
    api_->ClearScripts();

    // The code request still succeeds while signed in. Only MobileLogin refuses, with -4 and a
    // local-category error.
    Session().signedIn = true;
    ASSERT_EQ(GetMobileLoginVCode(kSessionToken, kPhone, 1, 0, "yzm_login"), 0);
    EXPECT_EQ(SmsSignIn(api_->LastSms(kPhone)->code), -4);
    ExpectLastError("signed in", kCategoryLocal, kErrSignedIn, ErrorMessage(kTextAlreadySignedIn));

    // signedIn is still true here, yet the dropped request reports -2, so a transport failure is
    // reported before the signed-in refusal.
    api_->Script(kUserLogin, ScriptedReply::Drop(), 1);
    EXPECT_EQ(SmsSignIn("1"), -2);
    ExpectLastError("transport", kCategoryTransport, 52, ErrorMessage(kTextMobileLogin));
}

TEST_F(MobileSignInTest, APasswordThatDoesNotFitIsNotHandedOut) {
    ClearSignIn();
    // A password of CORELINK_PASSWORD_BUFFER_SIZE characters needs one byte more than that for its
    // terminator, so it cannot fit the caller's buffer.
    const std::string longPwd(CORELINK_PASSWORD_BUFFER_SIZE, 'p');
    api_->Script(kUserLogin,
                 ScriptedReply::Json(R"({"success":true,"code":1,"msg":"","data":{"username":"","pwd":")" +
                                     longPwd + "\"}}"));
    char password[CORELINK_PASSWORD_BUFFER_SIZE + 1];
    // Sentinel one byte past the size MobileLogin may use. It must still read 'x' afterwards,
    // proving nothing was written beyond the buffer.
    password[CORELINK_PASSWORD_BUFFER_SIZE] = 'x';
    EXPECT_EQ(SmsSignIn("1", password), -4);
    // On this failure the password buffer is left empty rather than holding a truncated password.
    EXPECT_EQ(password[0], '\0');
    EXPECT_EQ(password[CORELINK_PASSWORD_BUFFER_SIZE], 'x');
}

TEST_F(MobileSignInTest, WechatQQExchangesTheAccountData) {
    ClearSignIn();
    const std::string account = R"({"unionid":"u-42","nickname":"小明"})";
    const auto signIn = [&] {
        return WechatQQLogin(kSessionToken, "u-42", 4, "", "", account.c_str(), &text_, &length_);
    };
    // Not bound yet: success with code 10001 is still a refusal.
    EXPECT_EQ(signIn(), -3);
    ExpectLastError("unbound", kCategoryService, 10001, "账号未绑定");
    EXPECT_FALSE(Session().signedIn);

    api_->BindOpenAccount("u-42", testbed::kDefaultUser);
    api_->ClearRecord();
    // After binding, the same call succeeds, and the record holds only this sign-in's requests.
    ASSERT_EQ(signIn(), 0) << ReadLastError().message;
    EXPECT_TRUE(Session().signedIn);
    const testbed::RecordedRequest sent = api_->RequestsTo(kUserLogin).at(0);
    EXPECT_EQ(sent.authVerdict, "ok");
    std::vector<std::string> names;
    for (const auto& [name, value] : sent.form) names.push_back(name);
    // The form fields go out in this order with auth last, and the test bed verifies the auth.
    EXPECT_EQ(names, (std::vector<std::string>{"channel_code", "data", "event", "imei", "mark", "token",
                                               "udid", "version", "auth"}));
    // The second field, data, carries the account JSON exactly as passed in.
    EXPECT_EQ(sent.form[1].second, account);

    api_->Script(kUserLogin, ScriptedReply::Drop(), 1);
    EXPECT_EQ(signIn(), -2);
    ExpectLastError("transport", kCategoryTransport, 52, ErrorMessage(kTextWechatQQLogin));
    // The sign-in above left the session signed in, so a further attempt is refused locally with
    // -4 once transport works again.
    EXPECT_EQ(signIn(), -4);
    ExpectLastError("signed in", kCategoryLocal, kErrSignedIn, ErrorMessage(kTextAlreadySignedIn));
}

}  // namespace
}  // namespace corelink
