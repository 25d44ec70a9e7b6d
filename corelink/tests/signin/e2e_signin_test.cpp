// Signing in and out through CoreLink's C interface against the test bed: what the front end
// is handed, what the service is told, every failure with its last error, and that no failure
// leaves a user half signed in.
#include <rapidjson/document.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CoreLinkFixture.h"

namespace {

using namespace std::chrono_literals;
using testbed::ScriptedReply;

// Signs in and out through LoginApp, LogoutApp, GetUserInfo, GetWssKey and CloseCoreLink against
// the test bed. Each test checks what the front end is handed, which requests reached the service
// with auth passed, and the last error of each failure. A successful sign-in passes the login,
// user-detail and client-login paths, then reads the speed mode and reports the sign-in to the
// login log. After each failure the tests check that signing out sends nothing and that a fresh
// sign-in succeeds. The log must hold secrets only as ***.
const std::string kLoginPath = "/api/index.php/user/login_app";
const std::string kDetailPath = "/api/tech/userdetail.php";
const std::string kClientLoginPath = "/api/apk/client_login.php";
const std::string kLogoutPath = "/api/index.php/user/login_out";
const std::string kLoginLogPath = "/api/v1/pcloginlog";

// Returns the first field with that name. "<missing>" keeps an absent field apart from an empty
// value, which several checks expect.
std::string FormValue(const testbed::RecordedRequest& request, const std::string& name) {
    for (const auto& [n, v] : request.form) {
        if (n == name) return v;
    }
    return "<missing>";
}

class SignInTest : public CoreLinkTest {
  protected:
    // Signs in as the front end does: the typed password goes through CodeString first.
    int SignIn(const std::string& name = testbed::kDefaultUser,
               const std::string& password = testbed::kDefaultPassword) {
        const char* scrambled = nullptr;
        unsigned int scrambledLength = 0;
        // 100 marks a failure of CodeString itself, a value that no LoginApp result in these tests
        // takes.
        if (CodeString(token_.c_str(), password.c_str(), &scrambled, &scrambledLength) != 0) return 100;
        const std::string typed(scrambled, scrambledLength);
        // Both are reset, so a failed sign-in that hands out nothing shows as a null pointer.
        text_ = nullptr;
        length_ = 0;
        return LoginApp(token_.c_str(), name.c_str(), typed.c_str(), "", "", "", &text_, &length_);
    }

    testbed::TestUser TestBedUser() const { return *api_->User(testbed::kDefaultUser); }

    const char* text_ = nullptr;
    unsigned int length_ = 0;
};

TEST_F(SignInTest, SignInHandsOutTheProfileAndStartsTheSession) {
    testbed::TestUser user = TestBedUser();
    user.vipGrade = 3;
    user.profile.uid = "20417";
    user.profile.phone = "13800000017";
    user.profile.ext = "{}";
    user.profile.preSell = 1;
    user.profile.nickname = "小欧";
    user.profile.qq_bind = 1;
    api_->AddUser(user);
    StartSettled();

    // By phone: from here on the session goes by the name the service returned.
    ASSERT_EQ(SignIn("13800000017"), 0) << LastError().message;
    ASSERT_NE(text_, nullptr);
    // The length equals strlen, so the text is NUL-terminated and holds no embedded NUL.
    ASSERT_EQ(std::strlen(text_), length_);
    rapidjson::Document json;
    ASSERT_FALSE(json.Parse(text_).HasParseError()) << text_;
    std::vector<std::string> keys;
    for (const auto& member : json.GetObject()) keys.push_back(member.name.GetString());
    // The profile keys come out in this fixed order, sixteen in all.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"uname", "phone", "email", "invitecode", "ext", "points", "vipGrade",
                                        "growUpValue", "preSell", "avatar", "uid", "nickname", "qq_bind",
                                        "wx_bind", "qq_nickname", "wx_nickname"}));
    EXPECT_STREQ(json["uname"].GetString(), "ovuser");
    EXPECT_STREQ(json["uid"].GetString(), "20417");
    EXPECT_STREQ(json["nickname"].GetString(), "小欧");
    EXPECT_EQ(json["vipGrade"].GetInt(), 3);  // sent as text
    EXPECT_EQ(json["qq_bind"].GetInt(), 1);   // sent as text
    EXPECT_EQ(json["preSell"].GetInt(), 1);
    EXPECT_STREQ(json["ext"].GetString(), "{}");

    // The tokens the test bed issued are the session's.
    const testbed::TestUser signedIn = TestBedUser();
    EXPECT_FALSE(signedIn.userToken.empty());
    // The sign-in replaced the test bed's default wss token, and the library now holds the newly
    // issued one.
    EXPECT_NE(signedIn.wssToken, testbed::kDefaultWssToken);
    EXPECT_EQ(WssKey(), signedIn.wssToken);

    // The three sign-in requests passed the test bed's checks, then the speed mode was read
    // and the sign-in reported to the statistics server.
    for (const std::string& path : {kLoginPath, kDetailPath}) {
        const auto request = api_->WaitForRequest(path, 1s);
        ASSERT_TRUE(request) << path;
        EXPECT_EQ(request->authVerdict, "ok") << path;
    }
    EXPECT_TRUE(api_->WaitForRequest(kClientLoginPath, 1s));
    const auto speedMode = api_->WaitForRequest("/api/index.php/user/user_speed_mode", 1s);
    ASSERT_TRUE(speedMode);
    EXPECT_EQ(FormValue(*speedMode, "uname"), "ovuser");
    std::optional<testbed::RecordedRequest> report;
    // Up to two login-log requests are examined, waiting up to 5 s for each. The first with type 2
    // is the sign-in report, since another login-log request may arrive first.
    for (size_t i = 0; i < 2 && !report; ++i) {
        const auto request = api_->WaitForRequest(kLoginLogPath, 5s, i);
        if (request && FormValue(*request, "type") == "2") report = request;
    }
    ASSERT_TRUE(report);
    EXPECT_EQ(FormValue(*report, "uname"), "ovuser");
    EXPECT_EQ(report->authVerdict, "ok");

    // Read again, through the same buffer.
    const char* again = nullptr;
    unsigned int againLength = 0;
    const std::string first(text_, length_);
    ASSERT_EQ(GetUserInfo(token_.c_str(), &again, &againLength), 0) << LastError().message;
    // The same pointer comes back, because GetUserInfo writes into the buffer LoginApp used.
    EXPECT_EQ(again, text_);
    EXPECT_EQ(std::string(again, againLength), first);
}

// Local refusals send nothing. An empty name and a wrong token both give -1 with category 4 and
// code 4097. Signing out with nobody signed in gives -2 with an empty error. A second sign-in
// gives -2 with code 4098, hands out nothing, and adds no second login request.
TEST_F(SignInTest, RefusalsAndArgumentsBeforeAnythingIsSent) {
    StartSettled();
    api_->ClearRecord();
    EXPECT_EQ(SignIn(""), -1);
    ExpectLastError("empty name", 4, 4097, "SDK令牌校验失败");
    EXPECT_EQ(LoginApp("not-the-token", "ovuser", "p", "", "", "", &text_, &length_), -1);
    ExpectLastError("wrong token", 4, 4097, "SDK令牌校验失败");
    EXPECT_EQ(LogoutApp(token_.c_str()), -2);
    ExpectLastError("signed out", 1, 0, "");
    EXPECT_TRUE(api_->RequestsTo(kLoginPath).empty());
    EXPECT_TRUE(api_->RequestsTo(kLogoutPath).empty());

    ASSERT_EQ(SignIn(), 0) << LastError().message;
    const std::string wss = WssKey();
    EXPECT_EQ(SignIn(), -2);
    ExpectLastError("twice", 5, 4098, "已经有账户登录中");
    EXPECT_EQ(text_, nullptr);
    EXPECT_EQ(api_->RequestsTo(kLoginPath).size(), 1u);
    // The refused second sign-in leaves the first session's wss key untouched.
    EXPECT_EQ(WssKey(), wss);
}

// Whatever step fails, the user is not signed in afterwards: signing out sends nothing and
// the next sign-in goes through.
TEST_F(SignInTest, AFailedSignInLeavesNobodySignedIn) {
    struct Case {
        const char* label;
        // A pointer to one of the path constants, so a null pointer can mean that no reply is
        // scripted.
        const std::string* path;  // scripted once; null: none
        std::optional<ScriptedReply> reply;
        std::string password;
        int category;
        int code;
        std::string message;
    } cases[] = {
        {"wrong password", nullptr, std::nullopt, "wrong", 1, 4098, "用户名或密码错误"},
        {"details refused", &kDetailPath, ScriptedReply::Refuse(40009, "账号已冻结"),
         testbed::kDefaultPassword, 1, 40009, "账号已冻结"},
        {"client login refused", &kClientLoginPath,
         ScriptedReply::Json(R"({"en_w":"","data":{"success":false,"status":"40010","msg":"客户端受限"}})"),
         testbed::kDefaultPassword, 1, 40010, "客户端受限"},
        {"client login status not a number", &kClientLoginPath,
         ScriptedReply::Json(R"({"en_w":"","data":{"success":false,"status":"E1","msg":"受限"}})"),
         testbed::kDefaultPassword, 1, 0, "受限"},
        {"client login transport", &kClientLoginPath, ScriptedReply::Drop(), testbed::kDefaultPassword, 2, 52,
         "登陆HTTP请求失败"},
    };
    StartSettled();
    for (const Case& c : cases) {
        api_->ClearRecord();
        // The reply replaces the service's answer only for the named step; every other step is
        // answered normally.
        if (c.path) api_->Script(*c.path, *c.reply, 1);
        // Each failing step returns -3. Service refusals are category 1, and a dropped reply is
        // category 2 with libcurl's code 52 for an empty reply. A client-login status that is not
        // a number leaves code 0.
        EXPECT_EQ(SignIn(testbed::kDefaultUser, c.password), -3) << c.label;
        ExpectLastError(c.label, c.category, c.code, c.message);
        EXPECT_EQ(text_, nullptr) << c.label;
        EXPECT_EQ(WssKey(), "") << c.label;

        // Proves nobody is signed in: the logout fails locally with -2 and sends nothing. The
        // sign-in and logout that follow must succeed, which also leaves the next case signed out.
        EXPECT_EQ(LogoutApp(token_.c_str()), -2) << c.label;
        ExpectLastError(c.label, 1, 0, "");
        EXPECT_TRUE(api_->RequestsTo(kLogoutPath).empty()) << c.label;
        ASSERT_EQ(SignIn(), 0) << c.label << ": " << LastError().message;
        ASSERT_EQ(LogoutApp(token_.c_str()), 0) << c.label;
    }
}

// The service signed the user in, but the client could not finish: still nobody signed in.
TEST_F(SignInTest, DetailsTooLongOrNoPushChannelLeaveNobodySignedIn) {
    testbed::DeploymentOptions noPush;
    noPush.baseOverrides = {{"productionPush", "not an address"}};
    // An invalid push base lets the service accept the sign-in but makes the push channel fail.
    // The result is -5 with category 5 and code -1, and no wss key is kept.
    UseDeployment(noPush);
    StartSettled();
    EXPECT_EQ(SignIn(), -5);
    ExpectLastError("push channel", 5, -1, "websocket连接失败");
    EXPECT_NE(text_, nullptr);  // the details were handed out before the channel failed
    EXPECT_EQ(WssKey(), "");
    EXPECT_EQ(LogoutApp(token_.c_str()), -2);

    testbed::TestUser user = TestBedUser();
    // A 131072-character nickname makes the details too large for the result buffer. The call
    // returns -4 with code 4100 and leaves text_ null, while length_ still reports a size above
    // 131072.
    user.profile.nickname = std::string(131072, 'n');
    api_->AddUser(user);
    EXPECT_EQ(SignIn(), -4);
    ExpectLastError("too long", 5, 4100, "内存申请失败");
    EXPECT_EQ(text_, nullptr);
    EXPECT_GT(length_, 131072u);
    EXPECT_EQ(WssKey(), "");
    EXPECT_EQ(LogoutApp(token_.c_str()), -2);
    // Neither of the two failures left a session that needed a logout request.
    EXPECT_TRUE(api_->RequestsTo(kLogoutPath).empty());
}

TEST_F(SignInTest, TransportFailureOfTheSignIn) {
    testbed::DeploymentOptions closed;
    // Port 1 on loopback serves as an address that refuses connections. The login request fails
    // with libcurl's code 7, could not connect.
    closed.baseOverrides = {{"productionApi", "http://127.0.0.1:1"}};
    UseDeployment(closed);
    StartUnreachable();
    EXPECT_EQ(SignIn(), -3);
    ExpectLastError("transport", 2, 7, "登陆HTTP请求失败");
}

// The local session ends whatever the service answers; only a success is 0.
TEST_F(SignInTest, SignOutClearsTheSessionWhateverTheServiceSays) {
    struct Case {
        const char* label;
        std::optional<ScriptedReply> reply;
        int result;
        int category;
        int code;
        std::string message;
    } cases[] = {
        {"accepted", std::nullopt, 0, 0, 0, ""},
        {"refused", ScriptedReply::Refuse(40007, "登录已失效"), -2, 1, 40007, "登录已失效"},
        {"not JSON", ScriptedReply::NonJson(), -2, 1, 0, ""},
        {"transport", ScriptedReply::Drop(), -3, 2, 52, "注销HTTP请求失败"},
    };
    StartSettled();
    for (const Case& c : cases) {
        ASSERT_EQ(SignIn(), 0) << c.label << ": " << LastError().message;
        const std::string issued = TestBedUser().userToken;
        api_->ClearRecord();
        if (c.reply) api_->Script(kLogoutPath, *c.reply, 1);
        EXPECT_EQ(LogoutApp(token_.c_str()), c.result) << c.label;
        // Only a non-zero result leaves a last error to check.
        if (c.result != 0) ExpectLastError(c.label, c.category, c.code, c.message);

        const auto request = api_->WaitForRequest(kLogoutPath, 1s);
        ASSERT_TRUE(request) << c.label;
        EXPECT_EQ(FormValue(*request, "token"), issued) << c.label;
        EXPECT_EQ(FormValue(*request, "uname"), "ovuser") << c.label;
        EXPECT_EQ(request->authVerdict, "ok") << c.label;
        // The test bed drops the issued token only when its own answer handled the logout. With a
        // scripted reply the token stays issued, yet the local session still ends.
        EXPECT_EQ(TestBedUser().userToken, c.reply ? issued : "") << c.label;

        // Nobody is signed in here any more: the details are asked for nobody, the push
        // token is gone, and signing out again sends nothing.
        EXPECT_EQ(GetUserInfo(token_.c_str(), &text_, &length_), -3) << c.label;
        ExpectLastError(c.label, 1, 40004, "用户不存在");
        const auto detail = api_->WaitForRequest(kDetailPath, 1s);
        ASSERT_TRUE(detail) << c.label;
        EXPECT_EQ(FormValue(*detail, "uname"), "") << c.label;
        EXPECT_EQ(FormValue(*detail, "pwd"), "") << c.label;
        EXPECT_EQ(WssKey(), "") << c.label;
        EXPECT_EQ(LogoutApp(token_.c_str()), -2) << c.label;
        // Still only the one logout request from above.
        EXPECT_EQ(api_->RequestsTo(kLogoutPath).size(), 1u) << c.label;
    }
}

TEST_F(SignInTest, WssKeyFitsTheCallersBufferOrNothingIsWritten) {
    StartSettled();
    char one[1] = {'x'};
    // With nobody signed in, the key is the empty text, so one byte is enough for its terminator.
    EXPECT_EQ(GetWssKey(token_.c_str(), one, sizeof one), 0);  // nobody signed in: the empty text
    EXPECT_EQ(one[0], '\0');

    ASSERT_EQ(SignIn(), 0) << LastError().message;
    const std::string wss = TestBedUser().wssToken;
    struct Case {
        int length;
        int result;
    } cases[] = {
        {static_cast<int>(wss.size()) + 1, 0}, {static_cast<int>(wss.size()), -4}, {0, -4}, {-1, -4}};
    for (const Case& c : cases) {
        // Eight spare 'x' bytes make any write visible, whether past the terminator or on a failed
        // call.
        std::vector<char> buffer(wss.size() + 8, 'x');
        EXPECT_EQ(GetWssKey(token_.c_str(), buffer.data(), c.length), c.result) << c.length;
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer.data()), wss);
        } else {
            ExpectLastError(std::to_string(c.length), 5, 4100, "内存申请失败");
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), 'x')) << c.length;
        }
    }
    // A null buffer is refused like a buffer that is too small.
    EXPECT_EQ(GetWssKey(token_.c_str(), nullptr, 64), -4);
    char buffer[64] = {};
    EXPECT_EQ(GetWssKey("not-the-token", buffer, sizeof buffer), -1);
    ExpectLastError("token", 4, 4097, "SDK令牌校验失败");
}

TEST_F(SignInTest, CloseSignsTheUserOutAtTheService) {
    StartSettled();
    ASSERT_EQ(SignIn(), 0) << LastError().message;
    const std::string issued = TestBedUser().userToken;
    ASSERT_FALSE(issued.empty());
    // Closing while signed in sends the logout for the issued token.
    EXPECT_EQ(CloseCoreLink(token_.c_str()), 0);
    // token_ no longer names an open library session after CloseCoreLink.
    token_.clear();

    const auto request = api_->WaitForRequest(kLogoutPath, 1s);
    ASSERT_TRUE(request);
    EXPECT_EQ(FormValue(*request, "token"), issued);
    EXPECT_EQ(request->authVerdict, "ok");
    EXPECT_EQ(TestBedUser().userToken, "");

    // A new library session starts signed out.
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(SignIn(), 0) << LastError().message;
}

TEST_F(SignInTest, TheLogKeepsNoSecret) {
    StartSettled();
    const char* scrambled = nullptr;
    unsigned int scrambledLength = 0;
    ASSERT_EQ(CodeString(token_.c_str(), testbed::kDefaultPassword, &scrambled, &scrambledLength), 0);
    const std::string sent(scrambled, scrambledLength);

    EXPECT_EQ(SignIn(testbed::kDefaultUser, "wrong"), -3);
    // A failed sign-in runs first, so its log lines are checked as well.
    ASSERT_EQ(SignIn(), 0) << LastError().message;
    const testbed::TestUser user = TestBedUser();
    ASSERT_EQ(GetUserInfo(token_.c_str(), &text_, &length_), 0);
    // Called only so that its masked log line is written.
    WssKey();
    ASSERT_EQ(LogoutApp(token_.c_str()), 0);

    const std::string log = LogText();
    // Each expected line shows the secret as ***, while the name and version stay readable.
    for (const char* line :
         {"[ERROR].login app  \n", "[ERROR].HttpReqLogin channelId=&mac=",
          "&upasswd=***&versioncode=634&auth=", R"("data":{"token":"***","uname":"ovuser",)",
          R"(en_w=&data={"app_vision":"634","pwd":"***","uname":"ovuser",)", R"("wss_token":"***")",
          "[ERROR].wss token: *** \n", "[ERROR].Get user information \n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
    }
    // Neither the plain password, the scrambled one that was sent, the user token nor the wss
    // token appears anywhere in the log.
    for (const std::string& secret :
         {std::string(testbed::kDefaultPassword), sent, user.userToken, user.wssToken}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
