// The data-centre and connection requests as the test bed receives them: host, path, exact
// body in field order, the signature (checked by the test bed, and by hand for a few), and
// what they write to the log.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "SessionOnTestBed.h"
#include "connection/ConnectionRequests.h"
#include "core/LogMask.h"
#include "datacentres/IdcRequests.h"
#include "datacentres/IdcSubmit.h"
#include "testbed/Codec.h"

namespace corelink {
namespace {

using namespace std::chrono_literals;
using testbed::ScriptedReply;

// Form encoding written out independently of the client's.
std::string Enc(const std::string& text) {
    // Letters, digits and - _ . ~ pass through unchanged, a space becomes '+', and every other
    // byte becomes % followed by two uppercase hex digits. For example, "{" becomes "%7B" and each
    // byte of a multibyte character is encoded on its own.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            // c >> 4 picks the high hex digit and c & 15 the low one.
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

// The raw form goes into signature texts, and only the encoded form appears in bodies.
const std::string kParamPubRaw =
    testbed::Scramble(std::string("appKey:") + testbed::kDefaultAppKey +
                      ",channelId:ovchannel,partnalId:" + testbed::kDefaultPartner);
const std::string kParamPub = Enc(kParamPubRaw);

class RequestsTest : public SessionOnTestBed {
  protected:
    void SetUp() override {
        SessionOnTestBed::SetUp();
        api_->SetDataCentres({OneModule()});
        // A copy of the default user, given the sign-in's token and added to the store, so the
        // connect request's token is one the test bed knows.
        testbed::TestUser user = *api_->User(testbed::kDefaultUser);
        user.userToken = kUserToken;  // as the sign-in issued it
        api_->AddUser(user);
    }
};

// Each case sends one request and checks the host name, the path, the body without auth, and the
// signature. The signature is checked by the test bed's verdict and, where signText is given,
// recomputed here.
TEST_F(RequestsTest, BodiesFieldOrderAndSignatures) {
    struct Case {
        const char* label;
        std::function<int(std::string&)> send;
        const char* host;
        const char* path;
        std::string body;      // as sent, without the trailing auth
        const char* signText;  // without the key; null: the test bed's verdict alone
        const char* verdict;
        const char* replyHas;
    } cases[] = {
        {"list", HttpReqGetIdcList, "productionApi", "/api/index.php/user/list_idc/", "trunk=OV&uname=ovuser",
         nullptr, "ok", R"("success":true)"},
        {"anonymous list",
         [](std::string& reply) {
             // With the name cleared, uname goes out empty. The loop restores userName before
             // every case, so the change does not carry into the next one.
             Session().userName.clear();
             return HttpReqGetIdcList(reply);
         },
         "productionApi", "/api/index.php/user/list_idc/", "trunk=OV&uname=", nullptr, "ok",
         R"("success":true)"},
        {"detailed list, no product", [](std::string& reply) { return HttpReqGetIdcList2("", reply); },
         "productionApi", "/api/index.php/user/list_detail_idc", "productcode=&trunk=OV&uname=ovuser",
         "productcode=trunk=OVuname=ovuser", "ok", R"("success":true)"},
        {"set default", [](std::string& reply) { return HttpReqSetDefaultIdc(12, reply); }, "productionApi",
         "/api/index.php/user/set_idc", "idc_id=12&uname=ovuser", nullptr, "ok", R"("success":true)"},
        {"set module default", [](std::string& reply) { return HttpReqSetDefaultIdc2(7, 3, reply); },
         "productionApi", "/api/index.php/user/list_idc_set",
         "select_idc=%7B%22resid%22%3A%223%22%2C%22select_idc%22%3A%227%22%7D&uname=ovuser",
         R"(select_idc={"resid":"3","select_idc":"7"}uname=ovuser)", "ok", R"("success":true)"},
        {"intelligent", [](std::string& reply) { return HttpReqSwitchIntelliIdc(true, reply); },
         "productionApi", "/api/index.php/user/set_speed_mode", "speed_mode=2&uname=ovuser", nullptr, "ok",
         R"("status":"1")"},
        {"manual", [](std::string& reply) { return HttpReqSwitchIntelliIdc(false, reply); }, "productionApi",
         "/api/index.php/user/set_speed_mode", "speed_mode=1&uname=ovuser", nullptr, "ok",
         R"("success":true)"},
        {"speed mode", HttpReqUserSpeedMode, "productionApi", "/api/index.php/user/user_speed_mode",
         "uname=ovuser", "uname=ovuser", "ok", R"("speed_mode":1)"},
        {"submission, intelligent",
         [](std::string& reply) {
             // Speed mode 2 sends is_auto=1, and the loop's reset to mode 1 gives is_auto=0 in the
             // next case.
             Session().speedMode = 2;
             return IdcSpeedSubmmit(R"([{"resid":"3","idc_list":[]}])", reply);
         },
         "productionApi", "/api/index.php/user/list_detail_idc_submit",
         "idc_data=%5B%7B%22resid%22%3A%223%22%2C%22idc_list%22%3A%5B%5D%7D%5D&is_auto=1&tourists=0&uname="
         "ovuser",
         R"(idc_data=[{"resid":"3","idc_list":[]}]is_auto=1tourists=0uname=ovuser)", "ok",
         R"("success":true)"},
        {"submission, manual", [](std::string& reply) { return IdcSpeedSubmmit("[]", reply); },
         "productionApi", "/api/index.php/user/list_detail_idc_submit",
         "idc_data=%5B%5D&is_auto=0&tourists=0&uname=ovuser", nullptr, "ok", R"("success":true)"},
        {"queue-time delays",
         [](std::string& reply) {
             // This request goes to the services host without a signature, so its verdict is "not
             // checked" and its whole body is compared as it stands.
             return HttpReqSubmitIdcListDelay(testbed::kDefaultWssToken, R"({"12":35,"7":40})", reply);
         },
         "productionServices", "/v1/ovsite/services/submit_idc_list_delay",
         "list=%7B%2212%22%3A35%2C%227%22%3A40%7D", nullptr, "not checked", R"("code":0)"},
        {"judge", [](std::string& reply) { return HttpReqJudgeAstrict("P1", reply); }, "productionWap",
         "/api/apk/get_allList.php", "op_type=judge_userAstrict&product_code=P1&uname=ovuser", nullptr, "ok",
         R"("status":100)"},
        {"connect", [](std::string& reply) { return HttpReqConnectService("P1", 0, reply); }, "productionApi",
         "/api/index.php/service/connect_service_choice",
         "productcode=P1&time_slot_in=false&time_slot_notice=0&token=ut-7f00c2&uname=ovuser&versionNum=1&"
         "version_code=&vip=3",
         "productcode=P1time_slot_in=falsetime_slot_notice=0token=ut-7f00c2uname=ovuserversionNum=1version_"
         "code="
         "vip=3",
         "ok", R"("status":105)"},
        {"connect on a time slot", [](std::string& reply) { return HttpReqConnectService("P1", 5, reply); },
         "productionApi", "/api/index.php/service/connect_service_choice",
         "productcode=P1&time_slot_in=1&time_slot_notice=1&token=ut-7f00c2&uname=ovuser&versionNum=1&"
         "version_code=&vip=3",
         nullptr, "ok", R"("status":105)"},
        {"queue", [](std::string& reply) { return HttpReqInQueue(R"({"q":9})", 0, reply); }, "productionApi",
         "/api/index.php/queue/insert",
         "cque_data=%7B%22q%22%3A9%7D%26vip=3&time_slot_in=2&param_pub=" + kParamPub + "&uname=ovuser",
         nullptr, "ok", R"("status":40012)"},
        {"queue on a time slot", [](std::string& reply) { return HttpReqInQueue("q-1", 1, reply); },
         "productionApi", "/api/index.php/queue/insert",
         "cque_data=q-1%26vip=3&time_slot_in=1&param_pub=" + kParamPub + "&uname=ovuser", nullptr, "ok",
         R"("status":40012)"},
        {"leave queue", HttpReqOutQueue, "productionApi", "/api/index.php/queue/delete", "uname=ovuser",
         nullptr, "ok", R"("status":40010)"},
        {"pay by usage", [](std::string& reply) { return HttpReqAnLiang("c1", reply); }, "productionApi",
         "/api/index.php/service/connect_service_by_anliang",
         "consume_data=c1&param_pub=" + kParamPub + "&uname=ovuser", nullptr, "ok",
         R"("msg":"连接数据无效")"},
        {"confirm", [](std::string& reply) { return HttpReqConfirmConnect("cf", reply); }, "productionApi",
         "/api/index.php/service/connect_service_by_confirm",
         "confirm_data=cf&uname=ovuser&param_pub=" + kParamPub, nullptr, "ok", R"("msg":"连接数据无效")"},
        {"multi-open", [](std::string& reply) { return HttpReqMutliUse("m1", reply); }, "productionApi",
         "/api/index.php/service/anliang_confirm",
         "anliang_confirm_data=m1&param_pub=" + kParamPub + "&uname=ovuser", nullptr, "ok",
         R"("status":40012)"},
        {"time slot", [](std::string& reply) { return HttpReqConnectServerByTime("t1", reply); },
         "productionApi", "/api/index.php/service/connect_service_by_timeInterval",
         "consume_data=t1&param_pub=" + kParamPub + "&uname=ovuser", nullptr, "ok", R"("status":40012)"},
        {"switch", [](std::string& reply) { return HttpReqSwitchStatus("cid-4", reply); }, "productionApi",
         "/api/index.php/service/switchStatus", "cid=cid-4&switch_type=1", nullptr, "ok",
         R"("status":40013)"},
    };
    // A signed body ends in &auth= followed by 32 lowercase hex digits. Group 1 captures
    // everything before that, and group 2 captures the signature.
    const std::regex signedBody("(.*)&auth=([0-9a-f]{32})");
    for (const Case& c : cases) {
        api_->ClearRecord();
        Session().userName = testbed::kDefaultUser;
        Session().speedMode = 1;
        // Pre-filled so the check below can show that the reply is appended after existing text
        // rather than replacing it.
        std::string reply = "kept:";
        ASSERT_EQ(c.send(reply), 0) << c.label;
        EXPECT_EQ(reply.rfind("kept:", 0), 0u) << c.label;
        EXPECT_NE(reply.find(c.replyHas), std::string::npos) << c.label << ": " << reply;

        const auto requests = api_->Requests();
        // Each send produces exactly one request.
        ASSERT_EQ(requests.size(), 1u) << c.label;
        const testbed::RecordedRequest& request = requests[0];
        EXPECT_EQ(request.host, c.host) << c.label;
        EXPECT_EQ(request.path, c.path) << c.label;
        EXPECT_EQ(request.authVerdict, c.verdict) << c.label;
        if (std::string(c.verdict) == "not checked") {
            EXPECT_EQ(request.body, c.body) << c.label;
            continue;
        }
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(request.body, parts, signedBody)) << c.label << ": " << request.body;
        EXPECT_EQ(parts[1], c.body) << c.label;
        if (c.signText) {
            // The signature is the MD5 hex of the sign text followed by the signing key. The sign
            // text joins name=value pairs with nothing between them, as the signText column shows.
            EXPECT_EQ(parts[2], testbed::Md5Hex(c.signText + api_->Keys().signing)) << c.label;
        }
    }
}

// The queue body keeps the order cque_data, time_slot_in, param_pub, uname. Its sign text instead
// sorts the fields by name and uses raw values, and the "&vip=" part stays inside the cque_data
// value.
TEST_F(RequestsTest, QueueSignatureCoversTheRawVipPart) {
    std::string reply;
    ASSERT_EQ(HttpReqInQueue(R"({"q":9})", 0, reply), 0);
    const auto request = api_->WaitForRequest("/api/index.php/queue/insert", 1s);
    ASSERT_TRUE(request);
    // The queue data and the grade form a single field; its & is encoded as %26 in the body.
    EXPECT_EQ(request->form[0], (std::pair<std::string, std::string>{"cque_data", R"({"q":9}&vip=3)"}));
    const std::string signText =
        R"(cque_data={"q":9}&vip=3param_pub=)" + kParamPubRaw + "time_slot_in=2uname=ovuser";
    EXPECT_EQ(request->form.back().second, testbed::Md5Hex(signText + api_->Keys().signing));

    // The grade is added afresh to the unchanged queue data each time.
    Session().vipGrade = 4;
    ASSERT_EQ(HttpReqInQueue(R"({"q":9})", 0, reply), 0);
    // Index 1 waits for the second recorded request, the one sent after the grade changed.
    const auto again = api_->WaitForRequest("/api/index.php/queue/insert", 1s, 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body.substr(0, again->body.find("&time_slot_in")),
              "cque_data=%7B%22q%22%3A9%7D%26vip=4");
    EXPECT_EQ(again->authVerdict, "ok");
}

TEST_F(RequestsTest, TransportFailuresAreLibcurlsCodeAndLogged) {
    testbed::DeploymentOptions closed;
    closed.baseOverrides = {{"productionApi", "http://127.0.0.1:1"}};
    UseDeployment(closed);
    std::string reply;
    // A transport failure returns libcurl's code (7) itself rather than a category.
    EXPECT_EQ(HttpReqGetIdcList2("P1", reply), 7);
    EXPECT_EQ(HttpReqSwitchStatus("c", reply), 7);
    EXPECT_EQ(IdcSpeedSubmmit("[]", reply), 7);
    const std::string log = LogText();
    // Each failure logs its name with [code], the URL, and then the body including its auth.
    for (const char* line :
         {"[ERROR].HttpReqGetIdcList2 failed[7]  \n",
          "[ERROR].http://127.0.0.1:1/api/index.php/user/list_detail_idc \n",
          "[ERROR].productcode=P1&trunk=OV&uname=ovuser&auth=", "[ERROR].HttpReqSwitchStatus failed[7]  \n",
          "[ERROR].IdcSpeedSubmmit failed[7]  \n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST_F(RequestsTest, LogsCarryNoSecrets) {
    api_->Script("/api/index.php/service/connect_service_by_anliang",
                 ScriptedReply::Json(R"({"success":true,"msg":"ok","data":{"cid":"c9","pwd":"Pw-31337",)"
                                     R"("session_key":"sk-4242","ip":"10.1.2.3"}})"));
    std::string reply;
    ASSERT_EQ(HttpReqAnLiang("c1", reply), 0);
    EXPECT_NE(reply.find("Pw-31337"), std::string::npos);  // the caller gets the reply unmasked
    ASSERT_EQ(HttpReqSubmitIdcListDelay(testbed::kDefaultWssToken, "{}", reply), 0);

    const std::string log = LogText();
    // The values of pwd and session_key become "***", and every other field is logged as sent.
    const std::string masked = R"({"success":true,"msg":"ok","data":{"cid":"c9","pwd":"***",)"
                               R"("session_key":"***","ip":"10.1.2.3"}})";
    const std::string url =
        api_->BaseOf("productionApi") + "/api/index.php/service/connect_service_by_anliang";
    const std::string services =
        api_->BaseOf("productionServices") + "/v1/ovsite/services/submit_idc_list_delay";
    std::vector<std::string> expected = {
        "[INFO].HttpReqAnLiang url:" + url + " \n",
        "[INFO].HttpReqAnLiang data:consume_data=c1&param_pub=" + kParamPub + "&uname=ovuser&auth=",
        "[INFO].HttpReqAnLiang result:" + masked + " \n",
        "[INFO].HttpReqAnLiang success  \n",
        "[INFO]." + masked + " \n",
        "[INFO].HttpReqSubmitIdcListDelay \n",
        "[INFO]." + services + " \n",
        "[INFO].list=%7B%7D \n",
        "[INFO].token:*** \n",
        R"([INFO].{"code":0,"msg":"ok"} )",
    };
    // Each line is searched for from the end of the previous match, so the lines must appear in
    // this order.
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n--- log:\n" << log;
        at = found + line.size();
    }
    // None of the secret values appears anywhere in the log.
    for (const char* secret : {"Pw-31337", "sk-4242", testbed::kDefaultWssToken, kUserToken}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// Non-empty values of token and password become ***. An empty value stays empty, and auth is
// logged as sent.
TEST(LogMaskTest, SecretValuesAreMasked) {
    EXPECT_EQ(MaskedFormBody("a=1&token=t0k&b=&password=p%26w&auth=ff"),
              "a=1&token=***&b=&password=***&auth=ff");
    // A field with no '=' and an empty token value are both left alone.
    EXPECT_EQ(MaskedFormBody("token=&x"), "token=&x");
    EXPECT_EQ(MaskedFormBody(""), "");

    struct Case {
        const char* label;
        std::string reply;
        std::string logged;
    } cases[] = {
        {"nested in a list", R"({"data":{"ser_data":[{"pwd":"p","n":1}]},"token":"t","session_key":""})",
         R"({"data":{"ser_data":[{"pwd":"***","n":1}]},"token":"***","session_key":""})"},
        {"no secret", R"({"a": [1, 2]})", R"({"a": [1, 2]})"},
        {"a number the reader takes a step off", std::string(58, '8'), std::string(58, '8')},
        {"not JSON", "<html>502</html>", "<html>502</html>"},
        {"not JSON, naming a secret", R"({"pwd":"p")", "(10 bytes withheld)"},
        {"too deep to walk", std::string(100, '[') + R"({"pwd":"p"})" + std::string(100, ']'),
         "(211 bytes withheld)"},
    };
    // Masking what was logged gives the same text again, so a line that is logged twice is never
    // changed further.
    for (const Case& c : cases) {
        EXPECT_EQ(MaskedReply(c.reply), c.logged) << c.label;
        EXPECT_EQ(MaskedReply(c.logged), c.logged) << c.label << ", logged again";
    }
    // A reply written again to hide its secret is logged the same once more, whatever its numbers.
    const std::string masked = MaskedReply(R"({"pwd":"p","n":)" + std::string(58, '8') + "}");
    // When a secret forces the reply to be rewritten, the 58-digit number is written back in the
    // reader's form starting 8.88. Without a secret the text is kept as received, digits and all.
    // A reply that is not JSON but names a secret, or one nested too deep, is replaced by its byte
    // count: 10 for {"pwd":"p", and 100 + 11 + 100 = 211.
    ASSERT_EQ(masked.rfind(R"({"pwd":"***","n":8.88)", 0), 0u) << masked;
    EXPECT_EQ(MaskedReply(masked), masked);
}

}  // namespace
}  // namespace corelink
