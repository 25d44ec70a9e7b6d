// Partner hosts against the test bed: the partner sign-in failing at each step, the partner
// requests' handshake, the partner exports, and the partner steps of ConnectServer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ConnectOnTestBed.h"
#include "SessionOnTestBed.h"
#include "account/PartnerMode.h"
#include "core/CodeString.h"
#include "core/LastError.h"
#include "corelink.h"
#include "signin/PartnerSignIn.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

// Used both to script replies for one path and to pick recorded requests by path.
const std::string kPartnerLogin = "/api/partners/PartnerLoginApi.php";
const std::string kConsume = "/api/partners/PartnerConsumeApi.php";
const std::string kConfirm = "/api/partners/PartnerConsumeConfirmApi.php";
const std::string kOpenVip = "/api/partners/PartnerOpenVipStatusApi.php";
const std::string kMobileCheck = "/api/partners/PartnerMobileCheck.php";
const std::string kDetailInfo = "/api/partners/PartnerDetailInfoApi.php";
const std::string kUseTime = "/api/index.php/user/getUserUseTime";
const std::string kConnectStatus = "/api/index.php/service/connect_status";
const std::string kLogin = "/api/index.php/user/login_app";
const std::string kUserDetail = "/api/tech/userdetail.php";
constexpr char kAccount[] = "pa-1001";
constexpr char kSignToken[] = "st-partner-77";
// Recorded request paths in the order sent, compared with each case's expected sequence.
std::vector<std::string> Paths(const std::vector<testbed::RecordedRequest>& requests) {
    std::vector<std::string> paths;
    for (const auto& r : requests) paths.push_back(r.path);
    return paths;
}

// Field names in form order, used to check field order without comparing values.
std::vector<std::string> Names(const testbed::FormFields& form) {
    std::vector<std::string> names;
    for (const auto& [name, value] : form) names.push_back(name);
    return names;
}

// The session of a library started in partner mode, with the default user's partner account.
void EnterPartnerMode(int mode, const std::string& signToken) {
    SessionState& s = Session();
    s.mode = mode;
    s.ownApp = mode == 1;
    s.requestToken = CodeStringTransform(s.appKey + "," + s.partner);
    s.partnerAccount = kAccount;
    s.signToken = signToken;
}

// Re-adds the default user with a phone number, which the partner mobile check in ConnectServer
// needs; the -203 case clears it. kAccount is then linked to that user with the given sign token.
void AddPartnerUser(testbed::WebApi& api, const std::string& signToken) {
    testbed::TestUser user = *api.User(testbed::kDefaultUser);
    user.profile.phone = "13800000001";
    api.AddUser(user);
    api.AddPartnerAccount({kAccount, testbed::kDefaultUser, signToken});
}

class PartnerTest : public SessionOnTestBed {
  protected:
    void SetUp() override {
        SessionOnTestBed::SetUp();
        // Clears any error left by the base SetUp so ExpectError sees only each test's calls.
        ResetLastErrorForTesting();
        EnterPartnerMode(2, "");
        AddPartnerUser(*api_, "");
    }
};

TEST_F(PartnerTest, SignInFailsAtEachStepInTurn) {
    // sent lists every recorded path, in order, so each case also shows that sign-in stops at the
    // failing request.
    const struct {
        const char* name;
        std::string path;  // scripted; empty: the test bed answers
        ScriptedReply reply;
        std::string account;
        int result;
        Expected error;
        std::vector<std::string> sent;
    } cases[] = {
        {"signed in", "", {}, kAccount, 0, {}, {kPartnerLogin, kLogin, kUserDetail}},
        {"exchange transport",
         kPartnerLogin,
         ScriptedReply::Drop(),
         kAccount,
         -1,
         {kCategoryTransport, kAnyCode, "sdk登录HTTP请求失败"},
         {kPartnerLogin}},
        {"unknown account",
         "",
         {},
         "pa-nobody",
         -2,
         {kCategoryService, 40011, "商户账号不存在"},
         {kPartnerLogin}},
        {"sign-in transport",
         kLogin,
         ScriptedReply::Drop(),
         kAccount,
         -3,
         {kCategoryTransport, kAnyCode, "登陆HTTP请求失败"},
         {kPartnerLogin, kLogin}},
        {"sign-in refused",
         kLogin,
         ScriptedReply::Refuse(3, "账号已冻结"),
         kAccount,
         -4,
         {kCategoryService, kErrSignedIn, "账号已冻结"},
         {kPartnerLogin, kLogin}},
        {"details transport",
         kUserDetail,
         ScriptedReply::Drop(),
         kAccount,
         -5,
         {kCategoryTransport, kAnyCode, "获取用户信息HTTP请求失败"},
         {kPartnerLogin, kLogin, kUserDetail}},
        {"details refused",
         kUserDetail,
         ScriptedReply::Refuse(40006, "密码错误"),
         kAccount,
         -6,
         {kCategoryService, 40006, "密码错误"},
         {kPartnerLogin, kLogin, kUserDetail}},
    };
    // Scripts, records, last error and signedIn are reset on each pass so no case depends on the
    // one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api_->ClearScripts();
        api_->ClearRecord();
        ResetLastErrorForTesting();
        Session().signedIn = false;
        if (!c.path.empty()) api_->Script(c.path, c.reply);

        std::string details;
        // Each of the three requests has a transport result and a refusal result: -1/-2 for the
        // exchange, -3/-4 for the sign-in, -5/-6 for the details. A refused sign-in reports
        // kErrSignedIn in place of the service's status 3, while refused details keep the
        // service's 40006.
        EXPECT_EQ(LoginThirdApp(c.account, details), c.result);
        ExpectError(c.error);
        EXPECT_EQ(Paths(api_->Requests()), c.sent);
        // The partner account is stored even when sign-in fails, including for an account the test
        // bed does not know.
        EXPECT_EQ(Session().partnerAccount, c.account);
        EXPECT_EQ(Session().signedIn, c.result == 0);
    }
}

TEST_F(PartnerTest, SignInTakesTheServiceAccountOfTheExchange) {
    // Cleared first so the checks below show that userName comes from the exchange and wssToken
    // stays empty.
    Session().userName.clear();
    Session().wssToken.clear();
    std::string details;
    ASSERT_EQ(LoginThirdApp(kAccount, details), 0);

    const SessionState& s = Session();
    EXPECT_EQ(s.userName, testbed::kDefaultUser);
    EXPECT_EQ(s.password, testbed::Scramble(testbed::kDefaultPassword));
    EXPECT_EQ(s.userToken, api_->User(testbed::kDefaultUser)->userToken);
    EXPECT_TRUE(s.wssToken.empty());
    EXPECT_NE(details.find("\"phone\":\"13800000001\""), std::string::npos);

    const auto login = api_->RequestsTo(kLogin);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].authVerdict, "ok");
    // The sign-in form's second field is mac, sent empty.
    EXPECT_EQ(login[0].form[1], (std::pair<std::string, std::string>{"mac", ""}));
    // Every request in the sign-in passes the test bed's auth check.
    for (const auto& r : api_->Requests()) EXPECT_EQ(r.authVerdict, "ok") << r.path;
    // The exchange's reply holds the service password: nothing of it reaches the log.
    EXPECT_EQ(LogText().find(testbed::Scramble(testbed::kDefaultPassword)), std::string::npos);
}

TEST_F(PartnerTest, HandshakeSaysWhetherTheHostHoldsASignToken) {
    for (const std::string token : {"", kSignToken}) {
        SCOPED_TRACE(token);
        api_->ClearRecord();
        // Re-registers the account with this pass's token so the test bed accepts it.
        api_->AddPartnerAccount({kAccount, testbed::kDefaultUser, token});
        Session().signToken = token;
        std::string reply;
        ASSERT_EQ(HttpReqPartnerConsume("D2001", reply), 0);
        EXPECT_NE(reply.find("\"success\":true"), std::string::npos) << reply;

        const auto sent = api_->RequestsTo(kConsume);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].authVerdict, "ok");
        // Fields go in name order with auth last; the body check below pins the handshake flag,
        // "0" without a token and "1" with one, and the token text between '&' separators.
        EXPECT_EQ(Names(sent[0].form),
                  (std::vector<std::string>{"account", "channel_code", "handshake", "product_code",
                                            "sign_token", "token", "auth"}));
        const std::string handshake = token.empty() ? "0" : "1";
        EXPECT_NE(
            sent[0].body.find("&handshake=" + handshake + "&product_code=D2001&sign_token=" + token + "&"),
            std::string::npos)
            << sent[0].body;
    }
    // A token the partner never gave is refused by the partner.
    Session().signToken = "st-forged";
    std::string reply;
    // The call still returns 0 with the partner's "success":false in the reply, so the reply is
    // handed out without being judged.
    ASSERT_EQ(HttpReqPartnerConsume("D2001", reply), 0);
    EXPECT_NE(reply.find("\"success\":false"), std::string::npos);
}

TEST_F(PartnerTest, UseTimeHandsOutTheAnswerAndReportsRefusals) {
    // The test bed answers 5400 for the default user, and the handed-out text must carry that
    // number.
    api_->SetUseTime(testbed::kDefaultUser, 5400);
    const char* text = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(GetUserUseTime(kSessionToken, &text, &length), 0);
    EXPECT_NE(std::string(text, length).find("\"use_time\":5400"), std::string::npos);

    const struct {
        ScriptedReply reply;
        int result;
        Expected error;
    } failures[] = {
        {ScriptedReply::Drop(), -2, {kCategoryTransport, kAnyCode, "获取使用时长HTTP请求失败"}},
        {ScriptedReply::Refuse(40004, "用户不存在"), -4, {kCategoryService, 40004, "用户不存在"}},
        {ScriptedReply::NonJson(), -4, {kCategoryService, 0, ""}},
        {ScriptedReply::Oversize(200000), -3, {kCategoryLocal, kErrBuffer, "内存申请失败"}},
    };
    for (const auto& f : failures) {
        // Traced by result; two cases share -4, the refusal and the reply that is not JSON.
        SCOPED_TRACE(f.result);
        api_->Script(kUseTime, f.reply);
        ResetLastErrorForTesting();
        // A drop gives -2 and an oversized reply gives -3 with the buffer error. A refusal and a
        // reply that is not JSON both give -4, the latter with code 0.
        EXPECT_EQ(GetUserUseTime(kSessionToken, &text, &length), f.result);
        ExpectError(f.error);
    }
    // A token that is not the session's gives -1.
    EXPECT_EQ(GetUserUseTime("wrong", &text, &length), -1);
}

TEST_F(PartnerTest, ConnectStatusAnswersOnlyItsTwoStatuses) {
    const struct {
        int status;
        int result;
        Expected error;
    } cases[] = {
        {100, 0, {}},
        {102, 1, {}},
        {103, -3, {kCategoryService, 103, "暂停服务"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ResetLastErrorForTesting();
        // Status 100 gives 0 and 102 gives 1. Status 103 gives -3, with 103 itself as the error
        // code and the test bed's message.
        api_->SetConnectStatus(testbed::kDefaultUser, c.status, c.status == 103 ? "暂停服务" : "");
        EXPECT_EQ(GetConnectStatus(kSessionToken, "not read", "D2001"), c.result);
        ExpectError(c.error);
    }
    const auto sent = api_->RequestsTo(kConnectStatus);
    ASSERT_FALSE(sent.empty());
    // Only product code and user name are sent, with auth last; its value is read from the request
    // because the test does not recompute it.
    EXPECT_EQ(sent.back().form, (testbed::FormFields{{"productcode", "D2001"},
                                                     {"uname", testbed::kDefaultUser},
                                                     {"auth", sent.back().form.back().second}}));
    api_->Script(kConnectStatus, ScriptedReply::Drop());
    // A null second argument works as well as the text passed above.
    EXPECT_EQ(GetConnectStatus(kSessionToken, nullptr, "D2001"), -2);
    ExpectError({kCategoryTransport, kAnyCode, "获取使用状态HTTP请求失败"});
}

TEST_F(PartnerTest, SetUsrInfoSendsTheDetailsForPartnerHostsOnly) {
    // A null mobile is sent as an empty field, -1 as the text "-1", and the seventh argument
    // becomes nickname with its '&' intact.
    ASSERT_EQ(SetUsrInfo(kSessionToken, kAccount, -1, "a@b.c", nullptr, "小王", "王&子", "http://x/a.png"),
              0);
    const testbed::FormFields details = api_->PartnerActivity(kAccount).details;
    // Nine fields: eight in name order, then auth.
    ASSERT_EQ(details.size(), 9u);
    EXPECT_EQ(Names(details), (std::vector<std::string>{"account", "email", "mobile", "nickname", "token",
                                                        "user_vip", "useravatar", "username", "auth"}));
    EXPECT_EQ(details[2].second, "");
    EXPECT_EQ(details[3].second, "王&子");
    EXPECT_EQ(details[5].second, "-1");

    const struct {
        bool ownApp;
        ScriptedReply reply;
        int result;
        Expected error;
    } failures[] = {
        {true, ScriptedReply::Ok(), -1, {kCategoryToken, kErrToken, "SDK令牌校验失败"}},
        {false, ScriptedReply::Drop(), -2, {kCategoryTransport, kAnyCode, "设置用户信息HTTP请求失败"}},
        {false,
         ScriptedReply::Refuse(40020, "资料不全"),
         -3,
         {kCategoryService, kErrSetUsrInfoRefused, "资料不全"}},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.result);
        api_->ClearRecord();
        api_->Script(kDetailInfo, f.reply);
        // With ownApp true the call refuses with -1 and sends nothing; otherwise exactly one
        // request is made.
        Session().ownApp = f.ownApp;
        EXPECT_EQ(SetUsrInfo(kSessionToken, kAccount, 0, "", "", "", "", ""), f.result);
        ExpectError(f.error);
        EXPECT_EQ(api_->Requests().size(), f.ownApp ? 0u : 1u);
    }
}

TEST_F(PartnerTest, SdkOpenVipOpensAtThePartner) {
    ASSERT_EQ(SdkOpenVip(kSessionToken), 0);
    // Success is seen at the test bed, which marks the account's VIP as opened.
    EXPECT_TRUE(api_->PartnerActivity(kAccount).vipOpened);

    api_->Script(kOpenVip, ScriptedReply::Drop(), 1);
    EXPECT_EQ(SdkOpenVip(kSessionToken), -2);
    ExpectError({kCategoryTransport, kAnyCode, "sdk开通vip HTTP请求失败"});
    // The request names the session's partner account, so an account the test bed does not know is
    // refused with 40011.
    Session().partnerAccount = "pa-nobody";
    EXPECT_EQ(SdkOpenVip(kSessionToken), -3);
    ExpectError({kCategoryService, 40011, "商户账号不存在"});
}

// ---- The partner steps of ConnectServer.

class PartnerConnectTest : public ConnectOnTestBed {
  protected:
    // Mode 3 with a sign token, whose user has a phone, so ConnectServer runs its partner steps.
    void SetUp() override {
        ConnectOnTestBed::SetUp();
        EnterPartnerMode(3, kSignToken);
        AddPartnerUser(*api_, kSignToken);
    }

    // Records player events around stopping the launch and joining every worker, then clears
    // records, scripts, recorded requests, the asker's answers and the last error. This lets each
    // case start from nothing.
    void FreshCase() {
        if (PlayerStarted()) Record("player", "connected");
        ShutdownPlayerLaunch();
        Workers::Instance().StopAndJoinAll();
        if (PlayerStarted()) Record("player", "exit");
        ClearRecords();
        api_->ClearScripts();
        api_->ClearRecord();
        Asker().Reset();
        ResetLastErrorForTesting();
    }
};

// The table pairs statuses 106, 107, 110 and 113 with asked codes 10, 11, 17 and 18 and results
// -204 to -207. The earlier steps give -200 to -203, whatever the status.
TEST_F(PartnerConnectTest, EachPartnerStepFailingInTurn) {
    const Expected none;
    const struct {
        const char* name;
        int status;
        std::string path;  // scripted; empty: the test bed answers
        ScriptedReply reply;
        std::vector<int> codes;
        int result;
        Expected error;
        std::vector<std::string> partnerSent;  // the partner requests, in order
    } cases[] = {
        {"consume transport",
         106,
         kConsume,
         ScriptedReply::Drop(),
         {},
         -200,
         {kCategoryTransport, kAnyCode, "sdk连接服务HTTP请求失败"},
         {kConsume}},
        {"consume refused",
         106,
         kConsume,
         ScriptedReply::Refuse(40030, "余额不足"),
         {},
         -201,
         {kCategoryService, 40030, "余额不足"},
         {kConsume}},
        {"mobile check transport",
         106,
         kMobileCheck,
         ScriptedReply::Drop(),
         {},
         -202,
         {kCategoryTransport, kAnyCode, "sdk检查手机HTTP请求失败"},
         {kConsume, kMobileCheck}},
        {"mobile check refused",
         106,
         "",
         {},
         {},
         -203,
         {kCategoryService, 40014, "请先绑定手机号"},
         {kConsume, kMobileCheck}},
        {"confirm after pay by usage",
         106,
         kConfirm,
         ScriptedReply::Drop(),
         {10},
         -204,
         {kCategoryTransport, kAnyCode, "sdk确认连接服务HTTP请求失败"},
         {kConsume, kMobileCheck, kConfirm}},
        {"confirm after a confirmed connection",
         107,
         kConfirm,
         ScriptedReply::Drop(),
         {11},
         -205,
         {kCategoryTransport, kAnyCode, "sdk确认连接服务HTTP请求失败"},
         {kConsume, kMobileCheck, kConfirm}},
        {"confirm after multi-open",
         110,
         kConfirm,
         ScriptedReply::Drop(),
         {17},
         -206,
         {kCategoryTransport, kAnyCode, "sdk确认连接服务HTTP请求失败"},
         {kConsume, kMobileCheck, kConfirm}},
        {"confirm on a time slot",
         113,
         kConfirm,
         ScriptedReply::Drop(),
         {18},
         -207,
         {kCategoryTransport, kAnyCode, "sdk确认连接服务HTTP请求失败"},
         {kConsume, kMobileCheck, kConfirm}},
        {"confirm refused is told",
         106,
         kConfirm,
         ScriptedReply::Refuse(40031, "额度已用完"),
         {10, 5},
         0,
         none,
         {kConsume, kMobileCheck, kConfirm}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCase();
        testbed::TestUser user = *api_->User(testbed::kDefaultUser);
        // Only the -203 case clears the phone, so the test bed's mobile check refuses it.
        user.profile.phone = c.result == -203 ? "" : "13800000001";
        api_->AddUser(user);
        Plan(Statuses({c.status}));
        if (!c.path.empty()) api_->Script(c.path, c.reply);

        EXPECT_EQ(Connect(), c.result);
        EXPECT_EQ(Asker().Codes(), c.codes);
        ExpectError(c.error);
        std::vector<std::string> partnerSent;
        for (const std::string& path : Paths(api_->Requests())) {
            // rfind with position 0 is a starts-with test, which keeps only the partner requests.
            if (path.rfind("/api/partners/", 0) == 0) partnerSent.push_back(path);
        }
        EXPECT_EQ(partnerSent, c.partnerSent);
        // No case starts the player, not even the one returning 0, whose refused confirm is told
        // to the user.
        EXPECT_FALSE(PlayerStarted());
        if (c.result == 0) {
            // The partner's refusal message reaches the asker as the text of code 5.
            EXPECT_EQ(Asker().TextOf(5), "额度已用完");
        }
    }
}

TEST_F(PartnerConnectTest, AcceptedOffersAreConfirmedWithThePartnerBeforeTheService) {
    const struct {
        int status;
        int timeSlotIn;
        std::string follow;  // the service's follow-up request
    } cases[] = {
        {106, 0, "/api/index.php/service/connect_service_by_anliang"},
        {113, 1, "/api/index.php/service/connect_service_by_timeInterval"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        FreshCase();
        Plan(Statuses({c.status}));
        EXPECT_EQ(Connect(), 0);
        // The launched app mode is "1" for both statuses; the asker's code-5 text is printed when
        // it differs.
        EXPECT_EQ(LaunchedAppMode(), "1") << Asker().TextOf(5);

        const std::vector<std::string> sent = Paths(api_->Requests());
        const auto confirm = std::find(sent.begin(), sent.end(), kConfirm);
        ASSERT_NE(confirm, sent.end());
        // The search starts at the confirm, so the service's follow-up must come after it.
        EXPECT_NE(std::find(confirm, sent.end(), c.follow), sent.end());
        const auto confirmed = api_->PartnerActivity(kAccount).confirmed;
        ASSERT_FALSE(confirmed.empty());
        // The partner records the product and a time-slot flag: 0 for status 106 and 1 for 113.
        EXPECT_EQ(confirmed.back(), (std::pair<std::string, int>{kProduct, c.timeSlotIn}));
        for (const auto& r : api_->Requests()) EXPECT_EQ(r.authVerdict, "ok") << r.path;
    }
}

}  // namespace
}  // namespace corelink
