// The enciphered requests against the test bed: the recharge tiers and the user's service
// status, their envelopes checked byte for byte with the test bed's own cipher.
#include <gtest/gtest.h>

#include <string>

#include "SessionOnTestBed.h"
#include "core/LastError.h"
#include "core/Md5.h"
#include "core/ResultBuffer.h"
#include "corelink.h"
#include "testbed/Envelope.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

// Both are enciphered requests, each opened with its own key from the test bed.
const std::string kRechargeStall = "/api/apk/get_recharge_stall.php";
const std::string kUserServiceStatus = "/api/index.php/serverMange/user_service_status";

// Unlike the other fixtures' helper, this one takes no label, just category, code and message.
void ExpectLastError(int category, int code, const std::string& message) {
    const LastErrorRecord e = ReadLastError();
    EXPECT_EQ(e.category, category);
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.message, message);
}

class RechargeTest : public SessionOnTestBed {
  protected:
    void SetUp() override {
        SessionOnTestBed::SetUp();
        ResetLastErrorForTesting();
        // ownApp is set because partner hosts are refused, and the scrambled default password
        // passes the test bed's check inside the envelope.
        Session().ownApp = true;
        Session().password = testbed::Scramble(testbed::kDefaultPassword);
    }

    int Stall() {
        // Nulled before each call so a pointer left by an earlier call cannot satisfy a later
        // check.
        text_ = nullptr;
        return GetRechargeStall(kSessionToken, &text_, &length_);
    }
    int Status(const char* product) {
        text_ = nullptr;
        return GetUserServiceStatus(kSessionToken, product, &text_, &length_);
    }

    // The one request sent to path: its body is exactly en_w and data, and data opens with key.
    std::string OpenedRequest(const std::string& path, const std::string& key) {
        const auto sent = api_->RequestsTo(path);
        EXPECT_EQ(sent.size(), 1u);
        // Returns empty when nothing was sent, so the caller's comparison fails rather than the
        // form access.
        if (sent.empty()) return "";
        const testbed::RecordedRequest& r = sent[0];
        EXPECT_EQ(r.form.size(), 2u);
        // rfind with position 0 tests that the body starts with the marker field and then data.
        EXPECT_EQ(r.body.rfind("en_w=" + testbed::Aes2Marker() + "&data=", 0), 0u) << r.body;
        EXPECT_EQ(r.body.find('+'), std::string::npos) << "Base64 travels percent-encoded";
        // form.at(1) is the data field; a failed opening gives an empty optional, and the function
        // then returns "".
        const std::optional<std::string> plain = testbed::OpenAes2(key, r.form.at(1).second);
        EXPECT_TRUE(plain);
        // The cipher is deterministic (key and IV from the key text): the client's envelope is
        // the test bed's envelope of the same text.
        if (plain) {
            EXPECT_EQ(r.form.at(1).second, testbed::SealAes2(key, *plain));
        }
        return plain.value_or("");
    }

    // A reply the service sealed with key.
    static ScriptedReply Sealed(const std::string& key, const std::string& json) {
        // Wraps the marker and the sealed JSON the same way the client's requests are wrapped.
        return ScriptedReply::Json(R"({"en_w":")" + testbed::Aes2Marker() + R"(","data":")" +
                                   testbed::SealAes2(key, json) + R"("})");
    }

    const char* text_ = nullptr;
    unsigned int length_ = 0;
};

TEST_F(RechargeTest, TheTiersAndTheEnvelopeOfTheirRequest) {
    ASSERT_EQ(Stall(), 0) << ReadLastError().message;
    EXPECT_EQ(std::string(text_, length_),
              R"({"data":[{"recharge_num":10,"pay_money":10,"desc":"10星贝","gift_desc":"","corner_icon":"",)"
              R"("be_vip":0},{"recharge_num":50,"pay_money":48,"desc":"50星贝","gift_desc":"赠送2星贝",)"
              R"("corner_icon":"https://img.test/corner/hot.png","be_vip":0},{"recharge_num":200,"pay_money":188,)"
              R"("desc":"200星贝","gift_desc":"赠送会员7天","corner_icon":"https://img.test/corner/vip.png",)"
              R"("be_vip":1}]})");

    const std::string pwd = testbed::Scramble(testbed::kDefaultPassword);
    // The signature is the MD5 hex of name=value pairs in name order, run together, with the
    // signing key appended; the empty visual_group still adds its name. The JSON sends the fields
    // in a different order, with auth last.
    const std::string auth = Md5Hex("mark=16pwd=" + pwd + "uname=" + testbed::kDefaultUser +
                                    "visual_group=" + api_->Keys().signing);
    EXPECT_EQ(OpenedRequest(kRechargeStall, api_->Keys().request),
              std::string(R"({"uname":")") + testbed::kDefaultUser + R"(","pwd":")" + pwd +
                  R"(","visual_group":"","mark":"16","auth":")" + auth + R"("})");
}

TEST_F(RechargeTest, TierFailures) {
    const std::string& replyKey = api_->Keys().reply;
    const struct {
        const char* label;
        ScriptedReply reply;
        // Code -1 leaves the code unchecked for the transport case.
        int result, category, code;  // code -1: libcurl's
        std::string message;
    } cases[] = {
        {"refused", Sealed(replyKey, R"({"success":false,"status":"40007","msg":"密码错误"})"), -3,
         kCategoryService, 40007, "密码错误"},
        {"not sealed with the reply key", Sealed(api_->Keys().request, R"({"success":true,"data":[]})"), -3,
         kCategoryService, 0, ""},
        {"no data", ScriptedReply::Json(R"({"en_w":"x"})"), -3, kCategoryService, 0, ""},
        {"not JSON", ScriptedReply::NonJson(), -3, kCategoryService, 0, ""},
        {"transport", ScriptedReply::Drop(), -2, kCategoryTransport, -1, "获取充值挡位HTTP请求失败"},
        {"too long",
         Sealed(replyKey,
                R"({"success":true,"data":[{"desc":")" + std::string(kListBufferSize, 'x') + R"("}]})"),
         -4, kCategoryLocal, kErrBuffer, "内存申请失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ResetLastErrorForTesting();
        // A count of 1 affects only this pass's request.
        api_->Script(kRechargeStall, c.reply, 1);
        EXPECT_EQ(Stall(), c.result);
        const LastErrorRecord e = ReadLastError();
        EXPECT_EQ(e.category, c.category);
        if (c.code != -1) {
            EXPECT_EQ(e.code, c.code);
        }
        EXPECT_EQ(e.message, c.message);
    }
}

TEST_F(RechargeTest, TheTestBedChecksThePasswordInsideTheEnvelope) {
    // The test bed finds the wrong password inside the envelope and refuses with 40007.
    Session().password = testbed::Scramble("not the password");
    EXPECT_EQ(Stall(), -3);
    ExpectLastError(kCategoryService, 40007, "密码错误");
}

TEST_F(RechargeTest, APartnerHostIsRefusedAndSendsNothing) {
    Session().ownApp = false;
    EXPECT_EQ(Stall(), -1);
    ExpectLastError(kCategoryToken, kErrToken, "SDK令牌校验失败");
    EXPECT_EQ(Status("D2001"), -1);
    // Both calls refuse locally, so the test bed records nothing.
    EXPECT_TRUE(api_->Requests().empty());
}

TEST_F(RechargeTest, TheStatusOfTheUsersMachineAndTheEnvelopeOfItsRequest) {
    const testbed::Machine machine = api_->HandOutMachine(testbed::kDefaultUser, "D2001");
    ASSERT_EQ(Status("D2001"), 0) << ReadLastError().message;
    // The handed-out cid is the test bed's cid from its first digit on, written as a number
    // without quotes.
    const std::string cid = machine.cid.substr(machine.cid.find_first_of("0123456789"));
    EXPECT_EQ(std::string(text_, length_), R"({"productCode":"D2001","mode":1,"status":1,"c_type":)" +
                                               std::to_string(machine.c_type) + R"(,"cid":)" + cid +
                                               R"(,"time_slot_status":0})");

    const std::string auth =
        Md5Hex(std::string("productCode=D2001uname=") + testbed::kDefaultUser + api_->Keys().signing);
    EXPECT_EQ(OpenedRequest(kUserServiceStatus, api_->Keys().userServiceStatus),
              std::string(R"({"productCode":"D2001","uname":")") + testbed::kDefaultUser + R"(","auth":")" +
                  auth + R"("})");
}

TEST_F(RechargeTest, TheFirstEntryAloneIsHandedOut) {
    // Each entry gives product code, mode, status, c_type, cid and time_slot_status in that order,
    // as the handed-out text shows.
    api_->SetServiceStatus(testbed::kDefaultUser, "D2001",
                           {{"D2001", 2, 3, 1, 5501, 1}, {"D2001", 1, 1, 1, 5502, 0}});
    ASSERT_EQ(Status("D2001"), 0) << ReadLastError().message;
    EXPECT_EQ(std::string(text_, length_),
              R"({"productCode":"D2001","mode":2,"status":3,"c_type":1,"cid":5501,"time_slot_status":1})");
}

TEST_F(RechargeTest, StatusFailures) {
    const std::string& key = api_->Keys().userServiceStatus;
    const struct {
        const char* label;
        ScriptedReply reply;
        int result, category, code;
        std::string message;
        std::string handedOut;
    } cases[] = {
        {"numbers as text",
         Sealed(key, R"({"success":true,"data":[{"productCode":"D2001","mode":"2","status":"3"}]})"), 0,
         kCategoryNone, 0, "",
         R"({"productCode":"D2001","mode":2,"status":3,"c_type":0,"cid":0,"time_slot_status":0})"},
        {"empty list", Sealed(key, R"({"success":true,"status":1,"msg":"ok","data":[]})"), -4,
         kCategoryService, 0, "获取用户服务状态数据错误", ""},
        {"refused", Sealed(key, R"({"success":false,"status":40004,"msg":"用户不存在"})"), -3,
         kCategoryService, 40004, "用户不存在", ""},
        {"not deciphered", ScriptedReply::Json(R"({"en_w":"x","data":"bm90IGFlcw=="})"), -3, kCategoryService,
         0, "", ""},
        {"transport", ScriptedReply::Drop(), -2, kCategoryTransport, -1, "获取用户服务状态HTTP请求失败", ""},
        {"too long",
         Sealed(key, R"({"success":true,"data":[{"productCode":")" + std::string(kListBufferSize, 'x') +
                         R"("}]})"),
         -5, kCategoryLocal, kErrBuffer, "内存申请失败", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ResetLastErrorForTesting();
        api_->Script(kUserServiceStatus, c.reply, 1);
        EXPECT_EQ(Status("D2001"), c.result);
        const LastErrorRecord e = ReadLastError();
        EXPECT_EQ(e.category, c.category);
        if (c.code != -1) {
            EXPECT_EQ(e.code, c.code);
        }
        EXPECT_EQ(e.message, c.message);
        if (c.result == 0) {
            EXPECT_EQ(std::string(text_, length_), c.handedOut);
        }
    }
}

TEST_F(RechargeTest, AnUnknownUserIsRefusedByTheService) {
    // The session names a user the test bed does not have, so the service refuses with 40004.
    Session().userName = "nobody";
    EXPECT_EQ(Status("D2001"), -3);
    ExpectLastError(kCategoryService, 40004, "用户不存在");
}

}  // namespace
}  // namespace corelink
