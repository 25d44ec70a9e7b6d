// The account side through CoreLink's C interface, as the front end drives it: signing in with
// an SMS code, and topping up with an order that turns paid and brings a gift. Neither the
// codes nor the passwords nor the payment data may reach the log.
#include <rapidjson/document.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "CoreLinkFixture.h"
#include "testbed/Codec.h"

namespace {

using namespace std::chrono_literals;

constexpr char kPhone[] = "13800000029";

class AccountTest : public CoreLinkTest {
  protected:
    void SetUp() override {
        CoreLinkTest::SetUp();
        testbed::TestUser user = *api_->User(testbed::kDefaultUser);
        user.profile.phone = kPhone;
        api_->AddUser(user);
    }

    std::string Scrambled(const std::string& text) {
        const char* scrambled = nullptr;
        unsigned int length = 0;
        EXPECT_EQ(CodeString(token_.c_str(), text.c_str(), &scrambled, &length), 0);
        return scrambled ? std::string(scrambled, length) : std::string();
    }

    // Has the service text a sign-in code to the phone and returns the code it sent.
    // `checked`: the user passed the human check the service asks for within a minute.
    std::string SmsCode(const std::string& phone = kPhone, int checked = 0) {
        EXPECT_EQ(GetMobileLoginVCode(token_.c_str(), phone.c_str(), 1, checked, "yzm_login"), 0)
            << LastError().message;
        const std::optional<testbed::SentSms> sms = api_->LastSms(phone);
        EXPECT_TRUE(sms) << phone;
        if (!sms) return "";
        EXPECT_EQ(sms->type, "yzm_login");
        return sms->code;
    }

    int SmsSignIn(const std::string& phone, const std::string& code, char* password) {
        text_ = nullptr;
        length_ = 0;
        return MobileLogin(token_.c_str(), phone.c_str(), code.c_str(), &text_, &length_, password);
    }

    const char* text_ = nullptr;
    unsigned int length_ = 0;
};

TEST_F(AccountTest, SmsSignInSignsTheAccountInAndOut) {
    StartSettled();
    const std::string code = SmsCode();
    ASSERT_FALSE(code.empty());

    char password[CORELINK_PASSWORD_BUFFER_SIZE] = "stale";
    ASSERT_EQ(SmsSignIn(kPhone, code, password), 0) << LastError().message;
    ASSERT_NE(text_, nullptr);
    EXPECT_EQ(std::strlen(text_), length_);
    rapidjson::Document user;
    ASSERT_FALSE(user.Parse(text_, length_).HasParseError()) << text_;
    EXPECT_STREQ(user["uname"].GetString(), testbed::kDefaultUser);
    EXPECT_STREQ(user["phone"].GetString(), kPhone);
    // The front end keeps the password to sign in again later, as LoginApp takes it.
    const std::string scrambled = Scrambled(testbed::kDefaultPassword);
    EXPECT_EQ(std::string(password), scrambled);

    // Signed in as the account: the push channel is open and the session holds its token.
    ASSERT_TRUE(api_->Push().WaitForConnections(testbed::kDefaultUser, 1, 5s));
    const std::string wss = api_->User(testbed::kDefaultUser)->wssToken;
    EXPECT_FALSE(wss.empty());
    EXPECT_EQ(WssKey(), wss);
    EXPECT_FALSE(api_->LastSms(kPhone)) << "a code signs in once";

    // A second code within the minute waits for the human check, and comes once it passed.
    EXPECT_EQ(GetMobileLoginVCode(token_.c_str(), kPhone, 1, 0, "yzm_login"), -6);
    ExpectLastError("code asked again", 1, 10001, "");
    // A second SMS sign-in is refused locally and leaves the first session as it was.
    EXPECT_EQ(SmsSignIn(kPhone, SmsCode(kPhone, 1), password), -4);
    ExpectLastError("signed in already", 5, 4098, "已经有账户登录中");
    EXPECT_EQ(WssKey(), wss);
    EXPECT_EQ(api_->Push().Connections().size(), 1u);

    EXPECT_EQ(LogoutApp(token_.c_str()), 0) << LastError().message;
    EXPECT_TRUE(api_->Push().WaitForClosed(testbed::kDefaultUser, 5s));
    EXPECT_EQ(WssKey(), "");

    const std::string log = LogText();
    ASSERT_NE(log.find("HttpReqMobileLogin"), std::string::npos) << "not the log written";
    for (const std::string& secret :
         {std::string(kPhone), code, std::string(testbed::kDefaultPassword), scrambled}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n--- log:\n" << log;
    }
}

// A refused exchange signs nobody in; the code that was sent still works afterwards.
TEST_F(AccountTest, ARefusedSmsSignInLeavesNobodySignedIn) {
    constexpr char kStranger[] = "13900000077";  // no account has this number
    StartSettled();
    const std::string code = SmsCode();
    const std::string strangerCode = SmsCode(kStranger);
    const struct {
        const char* label;
        std::string phone, code;
        int errorCode;
        std::string message;
    } cases[] = {
        {"wrong code", kPhone, code == "000000" ? "000001" : "000000", 40011, "验证码错误"},
        {"no account", kStranger, strangerCode, 40004, "用户不存在"},
    };
    for (const auto& c : cases) {
        char password[CORELINK_PASSWORD_BUFFER_SIZE] = {};
        EXPECT_EQ(SmsSignIn(c.phone, c.code, password), -3) << c.label;
        ExpectLastError(c.label, 1, c.errorCode, c.message);
        EXPECT_EQ(WssKey(), "") << c.label;
        EXPECT_EQ(LogoutApp(token_.c_str()), -2) << c.label;
        EXPECT_TRUE(api_->Push().Connections().empty()) << c.label;
    }

    ASSERT_EQ(SmsSignIn(kPhone, code, nullptr), 0) << LastError().message;
    EXPECT_TRUE(api_->Push().WaitForConnections(testbed::kDefaultUser, 1, 5s));
    EXPECT_EQ(LogoutApp(token_.c_str()), 0);

    const std::string log = LogText();
    for (const std::string& secret : {std::string(kPhone), std::string(kStranger), code, strangerCode}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(AccountTest, AnOrderTurnsPaidAndTheTopUpBringsAGift) {
    api_->SetGift(testbed::kDefaultUser, testbed::GiftOffer{"https://site.test/gift?id=7&from=pc",
                                                            "https://img.test/礼物.png", 100});
    StartAndSignIn(IgnoreEvent);
    const std::string qrCodeBox =
        api_->BaseOf("productionWap") + "/api/WxpayAPI/example/qrcode_box.php?data=";

    const struct {
        int type;
        const char* sentAs;
    } cases[] = {{2, "pcWeixinScan"}, {1, "pcAlipayQRcode"}};
    std::string paymentData;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentAs);
        api_->ClearRecord();
        const char* text = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(ChargeMoney2(token_.c_str(), 50, c.type, 3, &text, &length), 0) << LastError().message;
        rapidjson::Document order;
        ASSERT_FALSE(order.Parse(text, length).HasParseError()) << text;
        ASSERT_TRUE(order.IsObject() && order.HasMember("paycode") && order.HasMember("qrcodeUrl")) << text;
        const std::string paycode = order["paycode"].GetString();
        const std::string qrcodeUrl = order["qrcodeUrl"].GetString();

        const testbed::ChargeOrder placed = api_->Orders().back();
        EXPECT_EQ(placed.paycode, paycode);
        EXPECT_EQ(placed.user, testbed::kDefaultUser);
        EXPECT_EQ(placed.type, c.sentAs);
        EXPECT_EQ(placed.money, 50);
        EXPECT_EQ(placed.actMode, 3);
        EXPECT_FALSE(placed.paid);

        // The payment data rides in the QR-code address's query, so it must arrive encoded.
        ASSERT_EQ(qrcodeUrl.rfind(qrCodeBox, 0), 0u) << qrcodeUrl;
        const std::string encoded = qrcodeUrl.substr(qrCodeBox.size());
        EXPECT_EQ(encoded.find_first_of("&=+/: "), std::string::npos) << encoded;
        paymentData = testbed::PercentDecode(encoded, true);
        EXPECT_NE(paymentData.find(paycode), std::string::npos) << paymentData;

        EXPECT_EQ(CheckCharge(token_.c_str(), paycode.c_str()), -3);
        ExpectLastError("unpaid", 1, 0, "订单未支付");
        ASSERT_TRUE(api_->PayOrder(paycode));
        EXPECT_EQ(CheckCharge(token_.c_str(), paycode.c_str()), 0) << LastError().message;
        EXPECT_EQ(CheckCharge(token_.c_str(), paycode.c_str()), 0) << "asked again";
        for (const auto& r : api_->RequestsTo("/api/dealControl.php")) EXPECT_EQ(r.authVerdict, "ok");

        const std::string log = LogText();
        ASSERT_NE(log.find("charge money2"), std::string::npos) << "not the log written";
        for (const std::string& secret : {paymentData, encoded}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
    }
    EXPECT_EQ(api_->Orders().size(), 2u);

    const char* gift = nullptr;
    unsigned int giftLength = 0;
    ASSERT_EQ(CheckGift(token_.c_str(), &gift, &giftLength), 100) << LastError().message;
    EXPECT_EQ(std::string(gift, giftLength),
              R"({"click_url":"https://site.test/gift?id=7&from=pc","pic_url":"https://img.test/礼物.png"})");

    // The orders carry the request token, the partner's scrambled key.
    const std::string requestToken =
        Scrambled(std::string(testbed::kDefaultAppKey) + "," + testbed::kDefaultPartner);
    EXPECT_EQ(LogText().find(requestToken), std::string::npos);
}

}  // namespace
