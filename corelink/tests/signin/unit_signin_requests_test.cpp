// The sign-in and sign-out requests as the test bed receives them, and the sign-in records.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <regex>

#include "SignInOnTestBed.h"
#include "signin/SignInRecords.h"
#include "signin/SignInRequests.h"

namespace corelink {
namespace {

using SignInRequestsTest = SignInOnTestBed;

// Form encoding written out independently of the client's.
std::string Enc(const std::string& text) {
    // Letters, digits and -_.~ stay as they are, a space becomes '+', and every other byte becomes
    // % plus two upper-case hex digits from its high and low nibble. For example, ':' (0x3A)
    // becomes %3A, as in the MAC address below, and '&' (0x26) becomes %26.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

TEST_F(SignInRequestsTest, SignedBodiesInFieldOrder) {
    struct Case {
        const char* label;
        std::function<int(std::string&)> send;
        const char* host;
        const char* path;
        // signText joins each name and raw value with no separators, in field order, and appends
        // the signing key for every case except sign-out.
        std::string body;      // as sent, without the trailing auth
        std::string signText;  // what auth hashes
        const char* replyHas;
    } cases[] = {
        {"sign-in",
         [](std::string& reply) { return HttpReqLogin("ovuser", kScrambledPassword, "", "", 0, reply); },
         "productionApi", "/api/index.php/user/login_app",
         "channelId=&mac=00%3A1A%3A2B%3A3C%3A4D%3A5E&mark=16&platform=0&registrationId=&trunk=OV&"
         "uname=ovuser&upasswd=" +
             Enc(kScrambledPassword) + "&versioncode=634",
         "channelId=mac=" + std::string(kAdapterMac) +
             "mark=16platform=0registrationId=trunk=OVuname=ovuserupasswd=" + kScrambledPassword +
             "versioncode=634" + api_->Keys().signing,
         R"("success":true)"},
        {"sign-in by phone, with ids and platform",
         [](std::string& reply) {
             // "ch 1" and "r&9" are form-encoded in the body as ch+1 and r%269, but enter the
             // signed text raw.
             return HttpReqLogin("13800000017", kScrambledPassword, "ch 1", "r&9", 2, reply);
         },
         "productionApi", "/api/index.php/user/login_app",
         "channelId=ch+1&mac=00%3A1A%3A2B%3A3C%3A4D%3A5E&mark=16&platform=2&registrationId=r%269&trunk=OV&"
         "uname=13800000017&upasswd=" +
             Enc(kScrambledPassword) + "&versioncode=634",
         "channelId=ch 1mac=" + std::string(kAdapterMac) +
             "mark=16platform=2registrationId=r&9trunk=OVuname=13800000017upasswd=" + kScrambledPassword +
             "versioncode=634" + api_->Keys().signing,
         R"("uname":"ovuser")"},
        {"user detail", HttpReqUserDetail, "productionWap", "/api/tech/userdetail.php",
         "pwd=" + Enc(kScrambledPassword) + "&uname=ovuser",
         "pwd=" + kScrambledPassword + "uname=ovuser" + api_->Keys().signing, R"("vipGrade":"3")"},
        // The sign-out's signature has no key.
        {"sign-out", HttpReqLogoutApp, "productionApi", "/api/index.php/user/login_out",
         "mark=16&token=ut-7f00c2&uname=ovuser", "mark=16token=ut-7f00c2uname=ovuser", R"("success":true)"},
    };
    // The greedy first group takes everything before the final &auth=, which must be followed by
    // exactly 32 lower-case hex digits.
    const std::regex signedBody("(.*)&auth=([0-9a-f]{32})");
    for (const Case& c : cases) {
        SignInAtTestBed();  // each sign-in issues a new user token
        api_->ClearRecord();
        // The "kept:" prefix must survive, showing that each request appends its reply rather than
        // replacing the string.
        std::string reply = "kept:";
        ASSERT_EQ(c.send(reply), 0) << c.label;
        EXPECT_EQ(reply.rfind("kept:", 0), 0u) << c.label;
        EXPECT_NE(reply.find(c.replyHas), std::string::npos) << c.label << ": " << reply;

        const auto requests = api_->Requests();
        // Each call makes exactly one request, on the host named by the case.
        ASSERT_EQ(requests.size(), 1u) << c.label;
        EXPECT_EQ(requests[0].host, c.host) << c.label;
        EXPECT_EQ(requests[0].path, c.path) << c.label;
        EXPECT_EQ(requests[0].authVerdict, "ok") << c.label;
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(requests[0].body, parts, signedBody))
            << c.label << ": " << requests[0].body;
        EXPECT_EQ(parts[1], c.body) << c.label;
        // The auth value is the MD5 hex of the case's signText, compared with what the test bed
        // computes.
        EXPECT_EQ(parts[2], testbed::Md5Hex(c.signText)) << c.label;
    }
}

TEST_F(SignInRequestsTest, ClientLoginSendsItsSelfSignedRecordAsFormData) {
    std::string reply;
    ASSERT_EQ(httpReqClientLogin(reply), 0);
    // Waits up to one second for the request to reach the test bed.
    const auto request = api_->WaitForRequest("/api/apk/client_login.php", std::chrono::seconds(1));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->host, "productionWap");
    EXPECT_EQ(request->authVerdict, "not checked");  // the form itself carries no auth

    // The signature covers the record's fields sorted by name (app_vision, platform, pwd, uname)
    // plus the signing key. The record itself is written in its own field order, with auth last.
    const std::string auth = testbed::Md5Hex("app_vision=634platform=pcApppwd=" + kScrambledPassword +
                                             "uname=ovuser" + api_->Keys().signing);
    const std::string record = R"({"app_vision":"634","pwd":")" + kScrambledPassword +
                               R"(","uname":"ovuser","platform":"pcApp","auth":")" + auth + R"("})";
    // The body is an empty en_w, then the record as JSON, form-encoded.
    EXPECT_EQ(request->body, "en_w=&data=" + Enc(record));
    EXPECT_EQ(request->form, (testbed::FormFields{{"en_w", ""}, {"data", record}}));

    // The test bed accepted the signature and issued a fresh push-channel token.
    const std::string issued = api_->User(testbed::kDefaultUser)->wssToken;
    EXPECT_NE(issued, testbed::kDefaultWssToken);
    EXPECT_NE(reply.find(R"("wss_token":")" + issued + "\""), std::string::npos) << reply;
}

TEST_F(SignInRequestsTest, SignOutWhileSignedOutSendsNothing) {
    Session().signedIn = false;
    std::string reply = "kept";
    // While signed out, sign-out returns 0, leaves the reply untouched and makes no request.
    EXPECT_EQ(HttpReqLogoutApp(reply), 0);
    EXPECT_EQ(reply, "kept");
    EXPECT_TRUE(api_->Requests().empty());
}

// Reads text into a fresh record and writes it again.
template <class Record>
std::string Rewritten(const std::string& text) {
    Record record;
    RapidJsonHelper::FromJsonText(record, text);
    // The output follows the record's own key order and types, not those of the input text.
    return RapidJsonHelper::ToJsonText(record);
}

TEST(SignInRecordsTest, WriteOrders) {
    // Every key is written, missing ones with their defaults; numbers sent as text become numbers.
    EXPECT_EQ(Rewritten<UserDetailData>(R"({"uname":"a","vipGrade":"3"})"),
              R"({"uname":"a","phone":"","email":"","invitecode":"","ext":"","points":"","vipGrade":3,)"
              R"("growUpValue":"","preSell":0,"avatar":"","uid":"","nickname":"","qq_bind":0,"wx_bind":0,)"
              R"("qq_nickname":"","wx_nickname":""})");
    // A bind flag sent as the text "1" comes out as the number 1, and an absent vipGrade is
    // written as 0.
    EXPECT_EQ(
        Rewritten<UserDetailData>(R"({"uid":"9","preSell":1,"avatar":"p.png","qq_bind":"1","wx_bind":1})"),
        R"({"uname":"","phone":"","email":"","invitecode":"","ext":"","points":"","vipGrade":0,)"
        R"("growUpValue":"","preSell":1,"avatar":"p.png","uid":"9","nickname":"","qq_bind":1,"wx_bind":1,)"
        R"("qq_nickname":"","wx_nickname":""})");
    EXPECT_EQ(Rewritten<LoginResult>(
                  R"({"data":{"push_tag":"p","uname":"u","token":"t"},"show":"s","msg":"m","success":true})"),
              R"({"success":true,"msg":"m","show":"s","data":{"token":"t","uname":"u","push_tag":"p"}})");
    EXPECT_EQ(
        Rewritten<ClientLogin>(R"({"auth":"a","platform":"pcApp","pwd":"p","uname":"u","app_vision":"634"})"),
        R"({"app_vision":"634","pwd":"p","uname":"u","platform":"pcApp","auth":"a"})");
    // Nested records keep their own key order at every level.
    EXPECT_EQ(
        Rewritten<ClientLoginResultRes>(
            R"({"data":{"data":{"wss_token":"w","token":"t"},"status":"1","msg":"","success":true},)"
            R"("en_w":""})"),
        R"({"en_w":"","data":{"success":true,"msg":"","status":"1","data":{"token":"t","wss_token":"w"}}})");
}

TEST(SignInRecordsTest, ClientLoginReplyWithoutDataIsNoSuccess) {
    ClientLoginResultRes reply;
    // With no data object, data.success stays false even though the top level says success.
    RapidJsonHelper::FromJsonText(reply, R"({"en_w":"","success":true})");
    EXPECT_FALSE(reply.data.success);
}

}  // namespace
}  // namespace corelink
