// Every export that reads a reply, answered by a reply nested a million levels deep: each fails
// as it fails for any reply that is not JSON, with its last error, and nothing overflows.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FakePlayer.h"
#include "core/LastError.h"
#include "corelink.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

int Decline(int, const char*, int) { return 1; }

struct Outcome {
    std::string result;
    LastErrorRecord error;
};

class DeepReplyTest : public FakePlayerTest {
  protected:
    // The export as called with every path answered by reply, from the session the test
    // started with (a failed sign-out, say, would otherwise change what the next call sees).
    Outcome Call(const std::function<std::string()>& call, const ScriptedReply& reply) {
        Session() = session_;
        ResetLastErrorForTesting();
        api_->Script(testbed::kEveryPath, reply);
        Outcome outcome{call(), ReadLastError()};
        api_->ClearScripts();
        return outcome;
    }

    SessionState session_;
};

TEST_F(DeepReplyTest, EveryExportThatReadsAReplyFailsCleanly) {
    // A machine is running, so the exports that act on it send their requests.
    const testbed::Machine machine = api_->HandOutMachine(testbed::kDefaultUser, "D2001");
    ServerData server = Machine();
    server.cid = machine.cid;
    server.c_type = machine.c_type;
    ASSERT_EQ(LaunchWithConnectParams(kAppModeNew, server, "D2001"), 0);
    session_ = Session();

    const char* t = kSessionToken;
    const char* text = nullptr;
    unsigned int length = 0;
    auto r = [](int result) { return std::to_string(result); };
    const struct {
        const char* name;
        std::function<std::string()> call;
    } exports[] = {
        {"LoginApp", [&] { return r(LoginApp(t, testbed::kDefaultUser, "pw", "", "", "", &text, &length)); }},
        {"LogoutApp", [&] { return r(LogoutApp(t)); }},
        {"GetUserInfo", [&] { return r(GetUserInfo(t, &text, &length)); }},
        {"GetMobileLoginVCode", [&] { return r(GetMobileLoginVCode(t, "13800000017", 1, 1, "1")); }},
        {"MobileLogin",
         [&] {
             char password[128] = {};
             return r(MobileLogin(t, "13800000017", "123456", &text, &length, password));
         }},
        {"WechatQQLogin", [&] { return r(WechatQQLogin(t, "union-1", 1, "", "", "{}", &text, &length)); }},
        {"ClientQuestionAndFeedback",
         [&] { return r(ClientQuestionAndFeedback(t, 1, "qq", "text", 0, nullptr, nullptr, nullptr, "")); }},
        {"ClientForgotPasswordGetKey",
         [&] { return r(ClientForgotPasswordGetKey(t, "13800000017", "123456", &text, &length)); }},
        {"ClientForgotPasswordResetPasswd",
         [&] { return r(ClientForgotPasswordResetPasswd(t, "13800000017", "pw", "pw", "key")); }},
        {"GetServiceList", [&] { return r(GetServiceList(t, "", &text, &length)); }},
        {"GetProductList", [&] { return r(GetProductList(t, "S1", "", &text, &length)); }},
        {"GetProductDetails", [&] { return r(GetProductDetails(t, "D2001", &text, &length)); }},
        {"GetProductStatus", [&] { return r(GetProductStatus(t, &text, &length)); }},
        {"GetBannerList", [&] { return r(GetBannerList(t, "", 1, &text, &length)); }},
        {"GetIDCList", [&] { return r(GetIDCList(t, &text, &length)); }},
        {"GetIDCList2", [&] { return r(GetIDCList2(t, &text, &length, "D2001")); }},
        {"SetDefaultIdc", [&] { return r(SetDefaultIdc(t, 7)); }},
        {"SetDefaultIdc2", [&] { return r(SetDefaultIdc2(t, 7, 3)); }},
        {"SwitchIntelliIdc", [&] { return r(SwitchIntelliIdc(t, true)); }},
        {"GetUserSpeedMode", [&] { return r(GetUserSpeedMode(t)); }},
        {"IdcSpeedTest", [&] { return r(IdcSpeedTest(t, &text, &length)); }},
        {"IdcSpeedTest2", [&] { return r(IdcSpeedTest2(t, &text, &length)); }},
        {"ConnectServer", [&] { return r(ConnectServer(t, "D2001", Decline, "", 0)); }},
        {"DeQueue", [&] { return r(DeQueue(t)); }},
        {"RepairServer", [&] { return std::string(RepairServer(t, "D2001", 0)); }},
        {"RepairRemoteServer", [&] { return r(RepairRemoteServer(t, "D2001")); }},
        {"LogoutServer", [&] { return r(LogoutServer(t, "D2001")); }},
        {"LogoutServer2", [&] { return r(LogoutServer2(t, "D2001")); }},
        {"RestartServer", [&] { return r(RestartServer(t, "D2001")); }},
        {"SwitchTimeslotMode", [&] { return r(SwitchTimeslotMode(t, 1)); }},
        {"ResetTimeslotServer", [&] { return r(ResetTimeslotServer(t, "D2001")); }},
        {"ResetTimeslotServer2", [&] { return r(ResetTimeslotServer2(t, "D2001")); }},
        {"GetCurrentUsed", [&] { return r(GetCurrentUsed(t, &text, &length)); }},
        {"SetLogoutTime", [&] { return r(SetLogoutTime(t, 1, 30)); }},
        {"DeleteOftenUse", [&] { return r(DeleteOftenUse(t, "D2001")); }},
        {"GetRechargeStall", [&] { return r(GetRechargeStall(t, &text, &length)); }},
        {"GetUserServiceStatus", [&] { return r(GetUserServiceStatus(t, "D2001", &text, &length)); }},
        {"GetUserUseTime", [&] { return r(GetUserUseTime(t, &text, &length)); }},
        {"GetConnectStatus", [&] { return r(GetConnectStatus(t, "", "D2001")); }},
        {"SetUsrInfo", [&] { return r(SetUsrInfo(t, "acc", 1, "a@b.c", "13800000017", "u", "n", "")); }},
        {"SdkOpenVip", [&] { return r(SdkOpenVip(t)); }},
        {"GetDefaultSettings",
         [&] {
             int speedMode = 0, queueAssist = 0;
             return r(GetDefaultSettings(t, &speedMode, &queueAssist));
         }},
        {"SetQueueAssist", [&] { return r(SetQueueAssist(t, 1)); }},
        {"ChargeMoney2", [&] { return r(ChargeMoney2(t, 10, 1, 0, &text, &length)); }},
        {"CheckCharge", [&] { return r(CheckCharge(t, "pay-1")); }},
        {"CheckGift", [&] { return r(CheckGift(t, &text, &length)); }},
    };

    // A million brackets: well under the reply size limit, and enough to overflow the stack
    // of a parser that recursed per level. Each is held against text of its size that is no
    // JSON at all, since some exports hand the text out before they read it.
    const std::string bodies[] = {std::string(1000000, '['),
                                  std::string(300000, '[') + std::string(300000, ']')};
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        for (const std::string& body : bodies) {
            const Outcome unreadable = Call(e.call, ScriptedReply::Json(std::string(body.size(), 'x')));
            EXPECT_NE(unreadable.result, "0");
            EXPECT_NE(unreadable.error.category, kCategoryNone) << "a failure leaves its last error";
            const Outcome outcome = Call(e.call, ScriptedReply::Json(body));
            EXPECT_EQ(outcome.result, unreadable.result);
            EXPECT_EQ(outcome.error.category, unreadable.error.category);
            EXPECT_EQ(outcome.error.code, unreadable.error.code);
            EXPECT_EQ(outcome.error.message, unreadable.error.message);
        }
    }
}

}  // namespace
}  // namespace corelink
