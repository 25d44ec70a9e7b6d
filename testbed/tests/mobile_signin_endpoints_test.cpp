// The SMS-code, account-exchange, problem-report and password-reset endpoints, driven by a
// plain libcurl client: what they refuse, as the service would.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "FormClient.h"
#include "testbed/Codec.h"
#include "testbed/TestBedSuite.h"
#include "testbed/WebApi.h"

namespace testbed {
namespace {

using form::Auth;
using form::Body;
using form::Fields;
using form::Perform;
using form::Post;
using form::SignedBody;

// The form signed when a key is given.
std::string PostForm(const std::string& url, const Fields& fields, const std::string& key) {
    return Post(url, key.empty() ? Body(fields) : SignedBody(fields, key));
}

std::string PostMultipart(const std::string& url, const Fields& fields, const Fields& files) {
    CURL* curl = curl_easy_init();
    curl_mime* form = curl_mime_init(curl);
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, name.c_str());
        curl_mime_data(part, value.data(), value.size());
    }
    for (size_t i = 0; i < files.size(); ++i) {
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, ("images[" + std::to_string(i) + "]").c_str());
        curl_mime_filename(part, files[i].first.c_str());
        curl_mime_type(part, "image/*");
        curl_mime_data(part, files[i].second.data(), files[i].second.size());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    const std::string reply = Perform(curl, url).body;
    curl_mime_free(form);
    return reply;
}

class MobileSignInEndpointsTest : public TestBedSuite {
  protected:
    static std::string Gateway(const std::string& path) { return api_->BaseOf("productionGateway") + path; }
    static std::string Now() {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    }
};

TEST_F(MobileSignInEndpointsTest, CodeRequestChecksItsFieldsAndTheSmsNeedsItsValidation) {
    const std::string& key = api_->Keys().signing;
    const std::string machine = Md5Hex("aa:bb");
    const auto getCode = [&](const std::string& operation, const std::string& time,
                             const std::string& signKey) {
        return PostForm(Gateway("/api/yzm/getCode.php"),
                        {{"mobile", "139"},
                         {"operation", operation},
                         {"op_type", "reg"},
                         {"sign", machine},
                         {"time", time}},
                        signKey);
    };
    EXPECT_NE(getCode("yzm_login", Now(), "wrong").find("\"success\":false"), std::string::npos);
    EXPECT_NE(getCode("yzm_other", Now(), key).find("1002"), std::string::npos);
    EXPECT_NE(getCode("yzm_login", "1000", key).find("1002"), std::string::npos);
    const std::string issued = getCode("yzm_pwd", Now(), key);
    ASSERT_NE(issued.find("\"success\":true"), std::string::npos) << issued;
    const std::string validation = issued.substr(issued.find("\"msg\":\"") + 7, 13);

    const auto sms = [&](const std::string& value) {
        return PostForm(Gateway("/api/smsCtrl.php"),
                        {{"mobile", "139"},
                         {"msg", ""},
                         {"sign", machine},
                         {"type", "yzm_pwd"},
                         {"validate_code", value}},
                        key);
    };
    EXPECT_NE(sms("v000").find("40010"), std::string::npos);
    EXPECT_FALSE(api_->LastSms("139"));
    EXPECT_NE(sms(validation).find("\"success\":true"), std::string::npos);
    ASSERT_TRUE(api_->LastSms("139"));
    EXPECT_EQ(api_->LastSms("139")->code.size(), 6u);
    // A validation value is good for one SMS.
    EXPECT_NE(sms(validation).find("40010"), std::string::npos);
}

TEST_F(MobileSignInEndpointsTest, ReportIsReadAsAMultipartFormSignedOverItsFields) {
    const Fields fields = {{"contact", "c"},  {"desc", "a&b=c"},      {"friend_auth", ""},
                           {"platform", "4"}, {"question_type", "2"}, {"uname", kDefaultUser}};
    const std::string image("\r\n--\0png", 8);
    Fields signedFields = fields;
    signedFields.insert(signedFields.begin(), {"auth", Auth(fields, api_->Keys().signing)});
    EXPECT_NE(PostMultipart(Gateway("/api/feedback/report.php"), signedFields, {{"x.png", image}})
                  .find("\"success\":true"),
              std::string::npos);
    Fields badlySigned = fields;
    badlySigned.insert(badlySigned.begin(), {"auth", Auth(fields, "other")});
    EXPECT_NE(PostMultipart(Gateway("/api/feedback/report.php"), badlySigned, {}).find("1001"),
              std::string::npos);

    const std::vector<FeedbackReport> reports = api_->FeedbackReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields, signedFields);
    ASSERT_EQ(reports[0].images.size(), 1u);
    EXPECT_EQ(reports[0].images[0].fileName, "x.png");
    EXPECT_EQ(reports[0].images[0].data, image);
}

// The front end's open-account request: a bound account signs in, an unbound one is asked for
// a phone (10002), a phone binds with its code (a new phone makes an account), and a phone
// whose user has another account of the platform is refused (10006).
TEST_F(MobileSignInEndpointsTest, OpenAccountSignInBindsAPhoneWithItsCode) {
    const std::string& key = api_->Keys().signing;
    const std::string machine = Md5Hex("aa:bb");
    const auto signIn = [&](const std::string& data) {
        return PostForm(Gateway("/api/userLoginController.php"),
                        {{"channel_code", ""},
                         {"data", data},
                         {"event", "qq_wx_login"},
                         {"imei", ""},
                         {"mark", "16"},
                         {"token", Scramble(std::string(kDefaultAppKey) + "," + kDefaultPartner)},
                         {"udid", ""},
                         {"version", "634"}},
                        key);
    };
    const auto request = [](const std::string& openid, int platform, const std::string& mobile,
                            const std::string& code, const std::string& profileUnionId,
                            const std::string& relation = "") {
        return R"({"mobile":")" + mobile + R"(","openid":")" + openid + R"(","platform":)" +
               std::to_string(platform) + R"(,"relation_id":")" + relation +
               R"(","userInfo":"{\"nickname\":\"n\",\"unionid\":\")" + profileUnionId + R"(\"}","yzm_code":")" +
               code + R"("})";
    };
    const auto sendCode = [&](const std::string& mobile) {
        const std::string issued = PostForm(Gateway("/api/yzm/getCode.php"),
                                            {{"mobile", mobile},
                                             {"operation", "yzm_login"},
                                             {"op_type", "reg"},
                                             {"sign", machine},
                                             {"time", Now()}},
                                            key);
        PostForm(Gateway("/api/smsCtrl.php"),
                 {{"mobile", mobile},
                  {"msg", ""},
                  {"sign", machine},
                  {"type", "yzm_mobile_check"},
                  {"validate_code", issued.substr(issued.find("\"msg\":\"") + 7, 13)}},
                 key);
        const auto sms = api_->LastSms(mobile);
        return sms ? sms->code : std::string();
    };
    TestUser taken = *api_->User(kDefaultUser);
    taken.name = "taken";
    taken.profile.phone = "13800000009";
    taken.profile.wx_bind = 1;
    api_->AddUser(taken);

    const auto code = [](const std::string& reply) {
        const size_t at = reply.find("\"code\":");
        return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 7);
    };
    EXPECT_EQ(code(signIn(request("u-new", 4, "", "", "u-new"))), 10002);
    // WeChat's profile must be the account's own.
    EXPECT_EQ(code(signIn(request("u-new", 4, "", "", "u-other"))), 1002);
    EXPECT_EQ(code(signIn(request("u-new", 4, "13900000001", "000000", "u-new"))), 40011);
    const std::string fresh = signIn(request("u-new", 4, "13900000001", sendCode("13900000001"), "u-new"));
    EXPECT_EQ(code(fresh), 10000) << fresh;
    EXPECT_NE(fresh.find("\"username\":\"m13900000001\""), std::string::npos) << fresh;
    EXPECT_EQ(code(signIn(request("u-new", 4, "", "", "u-new"))), 10000);
    // The code was used: it binds once.
    EXPECT_EQ(api_->LastSms("13900000001"), std::nullopt);
    EXPECT_EQ(code(signIn(request("u-two", 4, "13800000009", sendCode("13800000009"), "u-two"))), 10006);
    // QQ finds its account by the unionid, else by the openid; the first form still works.
    api_->BindOpenAccount("qq-union", kDefaultUser);
    EXPECT_EQ(code(signIn(request("qq-open", 3, "", "", "", "qq-union"))), 10000);
    EXPECT_EQ(code(signIn(request("qq-open", 3, "", "", "", ""))), 10002);
    EXPECT_EQ(code(signIn(R"({"unionid":"qq-union"})")), 10000);
}

}  // namespace
}  // namespace testbed
