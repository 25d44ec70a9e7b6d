// The usage, often-used, update, web-login and enciphered endpoints of the web API, driven by
// a plain libcurl client: what they refuse, as the service would.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "FormClient.h"
#include "testbed/Codec.h"
#include "testbed/Envelope.h"
#include "testbed/QrReader.h"
#include "testbed/TestBedSuite.h"
#include "testbed/WebApi.h"

namespace testbed {
namespace {

using form::Escape;
using form::Fields;
using form::Reply;
using form::Send;
using form::SignedBody;

class UsageEndpointsTest : public TestBedSuite {
  protected:
    // Sends the body to the named host's base URL. The whole Reply is returned, with status and
    // body.
    Reply Post(const std::string& host, const std::string& path, const std::string& body) {
        return Send(api_->BaseOf(host) + path, &body);
    }

    // Places an order as CoreLink does; its pay code, and the payment data the reply carries.
    std::pair<std::string, std::string> PlaceOrder(const std::string& user, int money,
                                                   const std::string& type = "pcWeixinScan") {
        // The token is the scrambled "appkey,partner" pair, and the fields are in alphabetical key
        // order.
        const Fields fields = {{"act_mode", "3"},
                               {"channel_code", "ovchannel"},
                               {"mark", "16"},
                               {"money", std::to_string(money)},
                               {"token", Scramble(std::string(kDefaultAppKey) + "," + kDefaultPartner)},
                               {"type", type},
                               {"uname", user}};
        // Counting before and after checks that the post made exactly one new order.
        const size_t placed = api_->Orders().size();
        const Reply reply = Post("productionGateway", "/api/dealControl.php", SignedBody(fields, api_->Keys().signing));
        const std::vector<ChargeOrder> orders = api_->Orders();
        EXPECT_EQ(orders.size(), placed + 1) << reply.body;
        rapidjson::Document json;
        json.Parse(reply.body.c_str());
        // The reply's msg member carries the payment data. An empty string stands for a reply that
        // is not an object with msg.
        const std::string data = json.IsObject() && json.HasMember("msg") ? json["msg"].GetString() : "";
        // The newest order's paycode is taken as this order's. It is empty when no order exists at
        // all.
        return {orders.empty() ? std::string() : orders.back().paycode, data};
    }
};

TEST(EnvelopeTest, MatchesOpenSslAndRefusesWhatDoesNotOpen) {
    // openssl enc -aes-128-cbc -K md5(k3y) -iv md5(k3y) -a
    EXPECT_EQ(SealAes2("k3y", "hello, envelope"), "23oFSCoPMZ+MV8mgU1YXDg==");
    EXPECT_EQ(OpenAes2("k3y", "23oFSCoPMZ+MV8mgU1YXDg=="), "hello, envelope");
    EXPECT_FALSE(OpenAes2("other key", "23oFSCoPMZ+MV8mgU1YXDg=="));
    EXPECT_FALSE(OpenAes2("k3y", "not base64"));
    EXPECT_FALSE(OpenAes2("k3y", ""));
    // The marker is the MD5 hex of the text AES2.
    EXPECT_EQ(Aes2Marker(), Md5Hex("AES2"));
}

// A machine is named by its cid and c_type together; an empty cid, as a client sends before its
// first player start, names none and is refused like any other unknown machine.
TEST_F(UsageEndpointsTest, MachinesAreNamedByTheirCidAndType) {
    const Machine machine = api_->HandOutMachine(kDefaultUser, "D2001");
    const std::string& key = api_->Keys().signing;
    const struct {
        Fields fields;
        bool served;
    } cases[] = {
        {{{"c_type", std::to_string(machine.c_type)}, {"cid", machine.cid}}, true},
        {{{"c_type", std::to_string(machine.c_type + 1)}, {"cid", machine.cid}}, false},
        {{{"c_type", std::to_string(machine.c_type)}, {"cid", ""}}, false},
        {{{"c_type", "0"}, {"cid", ""}}, false},
    };
    const struct {
        std::string path;
        Fields more;
    } paths[] = {
        {"/api/index.php/serverMange/use_info", {}},
        {"/api/index.php/user/set_user_off_time", {{"type", "1"}, {"value", "30"}}},
    };
    for (const auto& p : paths) {
        for (const auto& c : cases) {
            Fields fields = c.fields;
            // Appends the path's own fields after c_type and cid.
            fields.insert(fields.end(), p.more.begin(), p.more.end());
            const Reply reply = Post("productionApi", p.path, SignedBody(fields, key));
            rapidjson::Document json;
            json.Parse(reply.body.c_str());
            ASSERT_TRUE(json.IsObject()) << p.path << reply.body;
            EXPECT_EQ(json["success"].GetBool(), c.served) << p.path << reply.body;
            if (!c.served) {
                EXPECT_EQ(json["status"].GetInt(), 40006) << p.path;
                // A refusal carries status 40006 and this exact message text.
                EXPECT_STREQ(json["msg"].GetString(), "服务不存在") << p.path;
            }
        }
        // The signature is checked first, also for a request that names no machine.
        Fields noMachine = cases[3].fields;
        noMachine.insert(noMachine.end(), p.more.begin(), p.more.end());
        // The wrong key must give 1001, found anywhere in the body, even though the machine check
        // would also refuse.
        EXPECT_NE(Post("productionApi", p.path, SignedBody(noMachine, "wrong key")).body.find("1001"),
                  std::string::npos)
            << p.path;
    }
    // Only the machine named by both was scheduled.
    ASSERT_EQ(api_->Schedules(kDefaultUser).size(), 1u);
    EXPECT_EQ(api_->Schedules(kDefaultUser)[0].cid, machine.cid);
}

// A machine reports its holder's balance, the one the user's details tell beside the nickname
// (the user panel and the in-session panel show the same user); a top-up raises it in both once
// the order is paid, once.
TEST_F(UsageEndpointsTest, AMachineReportsItsHoldersBalanceWhichAPaidOrderRaises) {
    // A second user with its own balance of 7. Paying this user's order must leave the default
    // user's balance alone.
    TestUser other = *api_->User(kDefaultUser);
    other.name = "ovother";
    other.profile.ext = "7";
    api_->AddUser(other);
    const Machine machine = api_->HandOutMachine(kDefaultUser, "D2001");
    const std::string& key = api_->Keys().signing;
    auto balance = [&] {
        const Reply reply = Post("productionApi", "/api/index.php/serverMange/use_info",
                                 SignedBody({{"c_type", std::to_string(machine.c_type)}, {"cid", machine.cid}}, key));
        rapidjson::Document json;
        json.Parse(reply.body.c_str());
        // -1 stands for a reply without data, which fails the later comparisons instead of reading
        // a missing member.
        return json.IsObject() && json.HasMember("data") ? json["data"]["xingbei_amount"].GetInt() : -1;
    };
    rapidjson::Document details;
    auto detail = [&](const char* member) {
        const Reply reply =
            Post("productionGateway", "/api/tech/userdetail.php",
                 SignedBody({{"pwd", Scramble(kDefaultPassword)}, {"uname", kDefaultUser}}, key));
        details.Parse(reply.body.c_str());
        // details is reparsed on each call, so every call reflects the server's current state.
        return details.IsObject() && details.HasMember("data") ? std::string(details["data"][member].GetString())
                                                                : std::string("(none)");
    };
    auto order = [&](const std::string& user, int money) { return PlaceOrder(user, money).first; };

    const int before = balance();
    EXPECT_GT(before, 0);
    EXPECT_EQ(detail("ext"), std::to_string(before));
    EXPECT_FALSE(detail("nickname").empty());
    const std::string mine = order(kDefaultUser, 50);
    const std::string theirs = order("ovother", 30);
    // The balance moves only when the holder's own order is paid, and only once: before, then
    // before + 50, then still before + 50.
    EXPECT_EQ(balance(), before) << "unpaid";
    ASSERT_TRUE(api_->PayOrder(theirs));
    EXPECT_EQ(balance(), before) << "another user's order";
    ASSERT_TRUE(api_->PayOrder(mine));
    EXPECT_EQ(balance(), before + 50);
    ASSERT_TRUE(api_->PayOrder(mine));
    EXPECT_EQ(balance(), before + 50) << "paid twice";
    EXPECT_EQ(detail("ext"), std::to_string(before + 50));
    // An unknown paycode cannot be paid.
    EXPECT_FALSE(api_->PayOrder("PC000000"));
}

// The gateway's QR page draws the payment data it is given, as the user's phone reads it back;
// the address is the one CoreLink builds from the order's reply.
TEST_F(UsageEndpointsTest, TheQrPageDrawsThePaymentDataOfTheOrder) {
    for (const std::string type : {"pcWeixinScan", "pcAlipayQRcode"}) {
        const auto [paycode, data] = PlaceOrder(kDefaultUser, 50, type);
        // The payment data must contain the order's paycode.
        ASSERT_NE(data.find(paycode), std::string::npos) << data;
        const Reply picture =
            Send(api_->BaseOf("productionWap") + "/api/WxpayAPI/example/qrcode_box.php?data=" + Escape(data), nullptr);
        EXPECT_EQ(picture.status, 200);
        EXPECT_EQ(ReadQrCodePng(picture.body), data) << type;
    }
    const Reply none = Send(api_->BaseOf("productionWap") + "/api/WxpayAPI/example/qrcode_box.php", nullptr);
    // Without data the page answers 400, and no QR code can be read from the body.
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(ReadQrCodePng(none.body), "");
}

// A paid order credits its tier's amount to the user's "ext" once; an amount no tier lists is
// credited as it is; an order of the member tier's price makes a member.
TEST_F(UsageEndpointsTest, APaidOrderCreditsTheUserAndTheMemberTierMakesAMember) {
    api_->SetRechargeTiers({{10, 10, "10星贝", "", "", 0}, {60, 50, "60星贝", "", "", 1}, {330, 300, "", "", "", 0}});
    TestUser user = *api_->User(kDefaultUser);
    user.profile.ext = "5";
    api_->AddUser(user);
    struct Case {
        int money;
        const char* ext;
        int preSell;
    };
    // Starting from ext 5: 10 matches a tier and adds 10 (15). 7 matches none and adds 7 (22). 50
    // matches the member tier, adds 60 and sets preSell (82). 300 adds 330 (412), and preSell
    // stays 1 from before.
    for (const Case& c : {Case{10, "15", 0}, Case{7, "22", 0}, Case{50, "82", 1}, Case{300, "412", 1}}) {
        const std::string paycode = PlaceOrder(kDefaultUser, c.money).first;
        ASSERT_TRUE(api_->PayOrder(paycode));
        // Paying the same order twice must credit it only once.
        ASSERT_TRUE(api_->PayOrder(paycode));
        EXPECT_EQ(api_->User(kDefaultUser)->profile.ext, c.ext) << c.money;
        EXPECT_EQ(api_->User(kDefaultUser)->profile.preSell, c.preSell) << c.money;
    }
}

TEST_F(UsageEndpointsTest, TheUpdateCheckIsSignedWithTheUpdateSecret) {
    const std::string& secret = api_->Keys().updateSecret;
    auto body = [&](const std::string& signSecret, const std::string& appKey) {
        // The sign wraps the fields in the secret on both sides. Each key is followed by its
        // value, in alphabetical key order with no separators, then hashed with MD5.
        std::string sign = Md5Hex(signSecret + "appkey" + appKey + "channel_codecnonce1partner_code" +
                                  kDefaultPartner + "version1.0" + signSecret);
        // The hex digest is sent in upper case.
        std::transform(sign.begin(), sign.end(), sign.begin(), ::toupper);
        return "appkey=" + appKey + "&channel_code=c&nonce=1&partner_code=" + kDefaultPartner +
               "&version=1.0&sign=" + sign;
    };
    EXPECT_NE(Post("productionOpen", "/api/v2/client/update", body(secret, kDefaultAppKey))
                  .body.find(R"("code":0)"),
              std::string::npos);
    // The right appkey signed with the wrong secret gets "sign error". The right secret with an
    // unknown appkey gets "unknown partner".
    EXPECT_NE(
        Post("productionOpen", "/api/v2/client/update", body("x", kDefaultAppKey)).body.find("sign error"),
        std::string::npos);
    EXPECT_NE(
        Post("productionOpen", "/api/v2/client/update", body(secret, "other")).body.find("unknown partner"),
        std::string::npos);
}

TEST_F(UsageEndpointsTest, TheWebLoginWantsTheKeyOfNamePasswordAndSuffix) {
    const std::string pwd = Scramble(kDefaultPassword);
    const std::string token = Scramble(std::string(kDefaultAppKey) + "," + kDefaultPartner);
    auto address = [&](const std::string& suffix) {
        // The signed fields go in the query string after a path that continues past
        // self_login.php. The key field is the user name, the scrambled password and the suffix
        // run together.
        return api_->BaseOf("site") + "/api/tech/self_login.php/api/feedback/report.php?" +
               SignedBody({{"channel_code", Scramble("c")},
                       {"key", kDefaultUser + pwd + suffix},
                       {"pwd", pwd},
                       {"toUrl", "/indexs.php?recharge"},
                       {"token", token},
                       {"uname", kDefaultUser}},
                      api_->Keys().signing);
    };
    // The right suffix gets a 302 redirect; any other suffix gets 403.
    EXPECT_EQ(Send(address(api_->Keys().webLoginSuffix), nullptr).status, 302);
    EXPECT_EQ(Send(address("abcdefg"), nullptr).status, 403);
}

TEST_F(UsageEndpointsTest, EncipheredRequestsAreAnsweredSealedEvenWhenRefused) {
    const std::string& key = api_->Keys().userServiceStatus;
    const std::string json =
        R"({"productCode":"D2001","uname":")" + std::string(kDefaultUser) + R"(","auth":"x"})";
    const Reply reply = Post("productionApi", "/api/index.php/serverMange/user_service_status",
                             "en_w=" + Aes2Marker() + "&data=" + Escape(SealAes2(key, json)));
    const std::string marker = R"({"en_w":")" + Aes2Marker() + R"(","data":")";
    // A found position of 0 means the reply starts with the marker.
    ASSERT_EQ(reply.body.rfind(marker, 0), 0u) << reply.body;
    // Cuts off the marker and the final two characters, the quote and brace that close the data
    // member.
    const std::string data = reply.body.substr(marker.size(), reply.body.size() - marker.size() - 2);
    // Opening with the same key shows the plain refusal, status 1001.
    EXPECT_EQ(OpenAes2(key, data), R"({"success":false,"status":1001,"msg":"签名验证失败"})");
}

}  // namespace
}  // namespace testbed
