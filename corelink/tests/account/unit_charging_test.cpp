// Recharge orders paid by QR code and their payment state, the recharge page and the gift
// check, against the test bed's payment script.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "SessionOnTestBed.h"
#include "account/Charging.h"
#include "core/Callbacks.h"
#include "core/CodeString.h"
#include "core/Endpoints.h"
#include "core/LastError.h"
#include "core/ResultBuffer.h"
#include "core/UrlEncode.h"
#include "corelink.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

// dealControl.php takes orders, payment checks and gift checks. The body's type field tells them
// apart.
const std::string kDealControl = "/api/dealControl.php";

// Open records each address ChargeMoney hands to the openUrl callback.
std::vector<std::string> g_opened;
void Open(const char* url) { g_opened.emplace_back(url); }

// FieldNames gives the form field names in the order they were sent.
std::vector<std::string> FieldNames(const testbed::RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& field : request.form) names.push_back(field.first);
    return names;
}

class ChargingTest : public SessionOnTestBed {
  protected:
    void SetUp() override {
        SessionOnTestBed::SetUp();
        ResetLastErrorForTesting();
        // The request token is CodeStringTransform of "appkey,partner". The order test checks that
        // it never reaches the log, plain or URL-encoded.
        Session().requestToken = CodeStringTransform(std::string(testbed::kDefaultAppKey) + "," +
                                                     testbed::kDefaultPartner);
    }

    // text_ and length_ are reset before each order, so a failure case can check that nothing was
    // handed out.
    int Order(unsigned int amount, int type, int activityMode = 3) {
        text_ = nullptr;
        length_ = 0;
        return ChargeMoney2(kSessionToken, amount, type, activityMode, &text_, &length_);
    }

    // An unset text_ reads as an empty string.
    std::string Text() const { return text_ ? std::string(text_, length_) : std::string(); }

    // code -1: libcurl's, not checked.
    void ExpectLastError(int category, int code, const std::string& message) {
        const LastErrorRecord e = ReadLastError();
        EXPECT_EQ(e.category, category);
        // A code of -1 skips only the code comparison; category and message are still checked.
        if (code != -1) {
            EXPECT_EQ(e.code, code);
        }
        EXPECT_EQ(e.message, message);
    }

    const char* text_ = nullptr;
    unsigned int length_ = 0;
};

TEST_F(ChargingTest, AnOrderTurnsFromUnpaidToPaid) {
    ASSERT_EQ(Order(50, kChargeWeixinScan), 0) << ReadLastError().message;
    const auto orders = api_->Orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].user, testbed::kDefaultUser);
    EXPECT_EQ(orders[0].money, 50);
    EXPECT_EQ(orders[0].actMode, 3);
    EXPECT_EQ(orders[0].type, "pcWeixinScan");

    const auto sent = api_->RequestsTo(kDealControl);
    ASSERT_EQ(sent.size(), 1u);
    // Order fields go out sorted by name with auth last, and they pass the signature check.
    EXPECT_EQ(FieldNames(sent[0]), (std::vector<std::string>{"act_mode", "channel_code", "mark", "money", "token",
                                                             "type", "uname", "auth"}));
    EXPECT_EQ(sent[0].authVerdict, "ok");

    // The payment data holds "&", "=", "+" and "/": it reaches the QR-code address encoded.
    rapidjson::Document order;
    order.Parse(Text().c_str());
    ASSERT_TRUE(order.IsObject()) << Text();
    EXPECT_EQ(std::string(order["paycode"].GetString()), orders[0].paycode);
    const std::string path = "/api/WxpayAPI/example/qrcode_box.php?data=";
    // The QR-code address is the gateway base plus the qrcode_box.php path with a data parameter.
    const std::string prefix = BuildGatewayUrl(kGatewayQrCodeBox);
    EXPECT_EQ(prefix, CurrentBases().gateway + path);
    const std::string address = order["qrcodeUrl"].GetString();
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    const std::string data = address.substr(prefix.size());
    // None of "&", "=", "+" or "/" may remain in data, so the payment data is percent-encoded in
    // full. Decoding gives back the test bed's payment URL.
    EXPECT_EQ(data.find_first_of("&=+/"), std::string::npos) << data;
    EXPECT_EQ(testbed::PercentDecode(data, true),
              "weixin://wxpay/bizpayurl?pr=" + orders[0].paycode + "&money=50&sign=a+b/c=");
    // The handed-out text holds exactly paycode and qrcodeUrl.
    EXPECT_EQ(Text(), R"({"paycode":")" + orders[0].paycode + R"(","qrcodeUrl":")" + address + R"("})");

    api_->ClearRecord();
    // Before payment CheckCharge gives -3, filed as a service error with code 0.
    EXPECT_EQ(CheckCharge(kSessionToken, orders[0].paycode.c_str()), -3);
    ExpectLastError(kCategoryService, 0, "订单未支付");
    ASSERT_TRUE(api_->PayOrder(orders[0].paycode));
    // The last error is cleared before the second check, so a code of 0 afterwards comes from that
    // check.
    ResetLastErrorForTesting();
    EXPECT_EQ(CheckCharge(kSessionToken, orders[0].paycode.c_str()), 0);
    EXPECT_EQ(ReadLastError().code, 0);

    const auto checks = api_->RequestsTo(kDealControl);
    ASSERT_EQ(checks.size(), 2u);
    // A check sends paycode, then type=getPayRes, then auth.
    EXPECT_EQ(checks[0].body.rfind("paycode=" + orders[0].paycode + "&type=getPayRes&auth=", 0), 0u);
    EXPECT_EQ(checks[1].authVerdict, "ok");

    // The order carries the request token: neither it nor the payment data is logged.
    const std::string log = LogText();
    EXPECT_EQ(log.find(Session().requestToken), std::string::npos);
    EXPECT_EQ(log.find(UrlEncode(Session().requestToken)), std::string::npos);
    EXPECT_EQ(log.find("bizpayurl"), std::string::npos);
}

TEST_F(ChargingTest, ChargeMoney3IsAnAlipayOrderWithoutActivity) {
    text_ = nullptr;
    // ChargeMoney3 takes no activity mode: the order is recorded with actMode 0. An amount of 0 is
    // accepted.
    ASSERT_EQ(ChargeMoney3(kSessionToken, 0, kChargeAlipayQrCode, &text_, &length_), 0)
        << ReadLastError().message;
    const auto orders = api_->Orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].actMode, 0);
    EXPECT_EQ(orders[0].money, 0);
    EXPECT_EQ(orders[0].type, "pcAlipayQRcode");
    EXPECT_NE(Text().find(orders[0].paycode), std::string::npos);
}

// Each bad argument gives -2 with the token category, and no request is made: an amount of 10000
// or UINT_MAX, type 3 or 0, or a null text or length pointer. A wrong session token gives -1 in
// each of the four exports.
TEST_F(ChargingTest, IllegalOrdersAreRefusedBeforeAnythingIsSent) {
    const char* text = nullptr;
    unsigned int length = 0;
    const struct {
        unsigned int amount;
        int type;
        const char** text;
        unsigned int* length;
    } cases[] = {
        {10000, 1, &text, &length},     {static_cast<unsigned int>(-1), 1, &text, &length},
        {10, 3, &text, &length},        {10, 0, &text, &length},
        {10, 2, nullptr, &length},      {10, 2, &text, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.amount << " type " << c.type);
        ResetLastErrorForTesting();
        EXPECT_EQ(ChargeMoney2(kSessionToken, c.amount, c.type, 0, c.text, c.length), -2);
        ExpectLastError(kCategoryToken, kErrState, "非法参数");
    }
    EXPECT_EQ(ChargeMoney2("wrong", 10, 1, 0, &text, &length), -1);
    EXPECT_EQ(CheckCharge("wrong", "PC1"), -1);
    EXPECT_EQ(CheckGift("wrong", &text, &length), -1);
    EXPECT_EQ(ChargeMoney("wrong"), -1);
    EXPECT_TRUE(api_->Requests().empty());
}

// Every failure leaves text_ null. A refusal and a non-JSON reply both give -4 under
// kErrChargeRefused. A dropped reply gives -3 with libcurl's code. A message of kListBufferSize
// characters overflows the result buffer and gives -5.
TEST_F(ChargingTest, OrderFailures) {
    const struct {
        const char* name;
        ScriptedReply reply;
        int result;
        int category;
        int code;
        const char* message;
    } cases[] = {
        // A refused order is filed under one code whatever the service's status.
        {"refused", ScriptedReply::Refuse(40001, "token错误"), -4, kCategoryService, kErrChargeRefused, "token错误"},
        {"not JSON", ScriptedReply::NonJson(), -4, kCategoryService, kErrChargeRefused, ""},
        {"dropped", ScriptedReply::Drop(), -3, kCategoryTransport, -1, "充值HTTP请求失败"},
        {"too long",
         ScriptedReply::Json(R"({"success":true,"msg":")" + std::string(kListBufferSize, 'x') +
                             R"(","paycode":"PC1"})"),
         -5, kCategoryLocal, kErrBuffer, "内存申请失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLastErrorForTesting();
        api_->Script(kDealControl, c.reply, 1);
        EXPECT_EQ(Order(20, kChargeAlipayQrCode), c.result);
        EXPECT_EQ(text_, nullptr);
        ExpectLastError(c.category, c.code, c.message);
    }
}

// Only a reply that says paid is paid; the service's own -1 and -2 do not pass for the
// export's results.
TEST_F(ChargingTest, CheckChargeAnswersPaidOnlyForAPaidReply) {
    const struct {
        const char* name;
        ScriptedReply reply;
        int result;
        int code;
    } cases[] = {
        {"paid", ScriptedReply::Json(R"({"success":true,"status":1,"msg":"支付成功"})"), 0, 0},
        {"paid without status", ScriptedReply::Json(R"({"success":true})"), 0, 0},
        {"unpaid, status 0", ScriptedReply::Refuse(0, "订单未支付"), -3, 0},
        {"status -1", ScriptedReply::Refuse(-1, "x"), -3, -1},
        {"status -2", ScriptedReply::Refuse(-2, "x"), -3, -2},
        {"no success", ScriptedReply::Json(R"({"status":0,"msg":"ok"})"), -3, 0},
        {"success as text", ScriptedReply::Json(R"({"success":"true","status":1})"), -3, 1},
        {"not JSON", ScriptedReply::NonJson(), -3, 0},
        {"empty", ScriptedReply::Raw(200, "text/plain", ""), -3, 0},
        {"dropped", ScriptedReply::Drop(), -2, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLastErrorForTesting();
        api_->Script(kDealControl, c.reply, 1);
        EXPECT_EQ(CheckCharge(kSessionToken, "PC100001"), c.result);
        const LastErrorRecord e = ReadLastError();
        // The category follows from the result: -2 is transport, 0 is none, anything else is
        // service. The code holds the reply's status: 0 when it is missing or the reply does not
        // parse, and 1 for "success as text".
        EXPECT_EQ(e.category, c.result == -2 ? kCategoryTransport : c.result == 0 ? kCategoryNone : kCategoryService);
        if (c.code != -1) {
            EXPECT_EQ(e.code, c.code);
        }
        if (c.result == -2) {
            EXPECT_EQ(e.message, "检查支付状态HTTP请求失败");
        }
    }
    // An unknown paycode is refused by the test bed with status 40007.
    EXPECT_EQ(CheckCharge(kSessionToken, "PC999999"), -3);
    EXPECT_EQ(ReadLastError().code, 40007);
}

TEST_F(ChargingTest, AGiftIsHandedOutWithTheServiceStatus) {
    api_->SetGift(testbed::kDefaultUser, testbed::GiftOffer{"https://site.test/gift?id=7&from=pc",
                                                            "https://img.test/礼物.png", 100});
    // CheckGift returns the service's status, here 100. Its text keeps only click_url and pic_url,
    // with "&" and non-ASCII written as they came.
    ASSERT_EQ(CheckGift(kSessionToken, &text_, &length_), 100) << ReadLastError().message;
    EXPECT_EQ(Text(), R"({"click_url":"https://site.test/gift?id=7&from=pc","pic_url":"https://img.test/礼物.png"})");
    const auto sent = api_->RequestsTo(kDealControl);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.rfind("type=pcKeyboard&username=" + std::string(testbed::kDefaultUser) + "&auth=", 0),
              0u);
    EXPECT_EQ(sent[0].authVerdict, "ok");

    api_->SetGift(testbed::kDefaultUser, std::nullopt);
    // With no gift the result is -3, and the service's status 102 and message become the last
    // error.
    EXPECT_EQ(CheckGift(kSessionToken, &text_, &length_), -3);
    ExpectLastError(kCategoryService, 102, "暂无赠送礼物");
}

// A missing or null data object still succeeds, returning the status with both fields empty.
// Non-JSON gives -3, a dropped reply -2, and an oversized pic_url -4. text_ stays null whenever
// the result is below zero.
TEST_F(ChargingTest, GiftFailures) {
    const struct {
        const char* name;
        ScriptedReply reply;
        int result;
        std::string text;
    } cases[] = {
        {"no data", ScriptedReply::Json(R"({"success":true,"status":100,"msg":"ok"})"), 100,
         R"({"click_url":"","pic_url":""})"},
        {"null data", ScriptedReply::Json(R"({"success":true,"status":101,"data":null})"), 101,
         R"({"click_url":"","pic_url":""})"},
        {"not JSON", ScriptedReply::NonJson(), -3, ""},
        {"dropped", ScriptedReply::Drop(), -2, ""},
        {"too long",
         ScriptedReply::Json(R"({"success":true,"status":100,"data":{"pic_url":")" +
                             std::string(kListBufferSize, 'x') + R"("}})"),
         -4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLastErrorForTesting();
        text_ = nullptr;
        api_->Script(kDealControl, c.reply, 1);
        EXPECT_EQ(CheckGift(kSessionToken, &text_, &length_), c.result);
        if (c.result >= 0) {
            EXPECT_EQ(Text(), c.text);
        } else {
            EXPECT_EQ(text_, nullptr);
        }
    }
}

TEST_F(ChargingTest, ChargeMoneyOpensTheRechargePageSignedIn) {
    g_opened.clear();
    Callbacks().openUrl = &Open;
    EXPECT_EQ(ChargeMoney(kSessionToken), 0);
    // The callback is removed so that no later test calls Open.
    Callbacks().openUrl = nullptr;
    ASSERT_EQ(g_opened.size(), 1u);
    // The opened address contains the recharge page's URL in encoded form, so it is passed as a
    // parameter inside another address.
    EXPECT_NE(g_opened[0].find(UrlEncode(BuildSiteUrl(kSiteRecharge))), std::string::npos) << g_opened[0];
    EXPECT_NE(BuildSiteUrl(kSiteRecharge).find("/indexs.php?recharge"), std::string::npos);
}

}  // namespace
}  // namespace corelink
