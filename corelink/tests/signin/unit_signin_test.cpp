// The steps of the own-app sign-in with the failure each one reports, and what LoginApp
// leaves in the session.
#include <gtest/gtest.h>

#include <optional>

#include "SignInOnTestBed.h"
#include "core/Workers.h"
#include "corelink.h"
#include "push/PushChannel.h"
#include "signin/SignIn.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

class SignInTest : public SignInOnTestBed {
  protected:
    void TearDown() override {
        ClosePushChannel();
        Workers::Instance().StopAndJoinAll();
        SignInOnTestBed::TearDown();
    }
};

TEST_F(SignInTest, OwnAppSignInFillsTheSession) {
    ClearSignIn();
    Session().vipGrade = 0;
    std::string details;
    ASSERT_EQ(LoginOwnApp("13800000017", kScrambledPassword, details), 0) << ReadLastError().message;

    const testbed::TestUser user = *api_->User(testbed::kDefaultUser);
    const SessionState& s = Session();
    EXPECT_EQ(s.userName, "ovuser");  // the service's name, not the phone signed in with
    EXPECT_EQ(s.password, kScrambledPassword);
    EXPECT_NE(user.userToken, kUserToken);
    EXPECT_EQ(s.userToken, user.userToken);
    EXPECT_EQ(s.wssToken, user.wssToken);
    EXPECT_EQ(s.vipGrade, 3);
    EXPECT_TRUE(s.signedIn);
    EXPECT_NE(details.find(R"({"uname":"ovuser","phone":"13800000017",)"), std::string::npos) << details;
}

TEST_F(SignInTest, EachStepReportsItsOwnFailure) {
    struct Case {
        const char* label;
        const char* path;  // scripted once; null: none
        std::optional<ScriptedReply> reply;
        std::string password;
        int result;
        int category;
        int code;
        std::string message;
    } cases[] = {
        {"sign-in refused", nullptr, std::nullopt, "wrong", -3, 1, 4098, "用户名或密码错误"},
        {"sign-in transport", "/api/index.php/user/login_app", ScriptedReply::Drop(), kScrambledPassword, -2,
         2, 52, "登陆HTTP请求失败"},
        {"details transport", "/api/tech/userdetail.php", ScriptedReply::Drop(), kScrambledPassword, -4, 2,
         52, "获取用户信息HTTP请求失败"},
        {"details refused", "/api/tech/userdetail.php", ScriptedReply::Refuse(40009, "账号已冻结"),
         kScrambledPassword, -5, 1, 40009, "账号已冻结"},
        {"client login transport", "/api/apk/client_login.php", ScriptedReply::Drop(), kScrambledPassword,
         -12, 2, 52, "登陆HTTP请求失败"},
        {"client login refused", "/api/apk/client_login.php",
         ScriptedReply::Json(R"({"en_w":"","data":{"success":false,"status":"40010","msg":"客户端受限"}})"),
         kScrambledPassword, -3, 1, 40010, "客户端受限"},
        {"client login status not a number", "/api/apk/client_login.php",
         ScriptedReply::Json(R"({"en_w":"","data":{"success":false,"status":"40x","msg":"受限"}})"),
         kScrambledPassword, -3, 1, 0, "受限"},
        {"client login reply without data", "/api/apk/client_login.php",
         ScriptedReply::Json(R"({"en_w":""})"), kScrambledPassword, -3, 1, 0, ""},
    };
    for (const Case& c : cases) {
        api_->ClearScripts();
        if (c.path) api_->Script(c.path, *c.reply, 1);
        ClearSignIn();
        std::string details;
        EXPECT_EQ(LoginOwnApp("ovuser", c.password, details), c.result) << c.label;
        ExpectLastError(c.label, c.category, c.code, c.message);
    }
}

// LoginApp white-box: what it leaves in the session besides what the front end sees.
TEST_F(SignInTest, SignInReadsTheSpeedModeAndAFailureLeavesNothingBehind) {
    const char* text = nullptr;
    unsigned int length = 0;
    testbed::TestUser user = *api_->User(testbed::kDefaultUser);
    user.speedMode = 2;
    api_->AddUser(user);
    ClearSignIn();
    Session().speedMode = 1;
    ASSERT_EQ(LoginApp(kSessionToken, "ovuser", kScrambledPassword.c_str(), "", "", "st-1", &text, &length),
              0)
        << ReadLastError().message;
    EXPECT_EQ(Session().speedMode, 2);
    EXPECT_EQ(Session().signToken, "st-1");

    // A refused speed-mode question counts as manual selection; the sign-in stands.
    ASSERT_EQ(LogoutApp(kSessionToken), 0);
    api_->Script("/api/index.php/user/user_speed_mode", ScriptedReply::Refuse(500, "x"), 1);
    ASSERT_EQ(LoginApp(kSessionToken, "ovuser", kScrambledPassword.c_str(), "", "", nullptr, &text, &length),
              0);
    EXPECT_EQ(Session().speedMode, 1);
    ExpectLastError("speed mode", 1, kErrUserSpeedModeRefused, "x");
    ASSERT_EQ(LogoutApp(kSessionToken), 0);

    // Signed in half-way (details read), then the client login failed.
    api_->Script("/api/apk/client_login.php", ScriptedReply::Drop(), 1);
    Session().vipGrade = 0;
    Session().speedMode = 2;
    EXPECT_EQ(LoginApp(kSessionToken, "ovuser", kScrambledPassword.c_str(), "", "", "st-2", &text, &length),
              -3);
    const SessionState& s = Session();
    EXPECT_FALSE(s.signedIn);
    for (const std::string* field : {&s.userToken, &s.userName, &s.password, &s.signToken, &s.wssToken}) {
        EXPECT_EQ(*field, "");
    }
    EXPECT_EQ(s.vipGrade, 3);  // the grade and the speed mode are not part of the sign-in
    EXPECT_EQ(s.speedMode, 2);
}

// The partner path is tested with its own tests; here only that its failure signs nobody in.
TEST_F(SignInTest, FailedPartnerSignInLeavesTheUserSignedOut) {
    ClearSignIn();
    Session().mode = 2;
    const char* text = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(LoginApp(kSessionToken, "ovuser", kScrambledPassword.c_str(), "", "", "st", &text, &length),
              -3);
    ExpectLastError("partner", 1, 40001, "商户验证失败");  // this session names no partner
    EXPECT_FALSE(Session().signedIn);
    EXPECT_EQ(Session().signToken, "");
    EXPECT_EQ(Session().partnerAccount, "ovuser");  // kept for the partner's later requests
    ASSERT_EQ(api_->Requests().size(), 1u);
    EXPECT_EQ(api_->Requests()[0].path, "/api/partners/PartnerLoginApi.php");
}

}  // namespace
}  // namespace corelink
