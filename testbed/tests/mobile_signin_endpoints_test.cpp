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
    // An empty key sends the fields unsigned; any other key sends them signed with it.
    return Post(url, key.empty() ? Body(fields) : SignedBody(fields, key));
}

// Each field becomes a plain part and each file a part named images[i] with its file name and an
// image type; data is given with its size, so bytes such as NUL or CR LF travel intact.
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
    // The form is freed only after Perform, since the transfer reads it.
    curl_mime_free(form);
    return reply;
}

class MobileSignInEndpointsTest : public TestBedSuite {
  protected:
    static std::string Gateway(const std::string& path) { return api_->BaseOf("productionGateway") + path; }
    // The current Unix time in whole seconds, as decimal text, for the time field.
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
    // A wrong signing key is refused outright, while an unknown operation or a time of "1000", far
    // from the present, gives code 1002.
    EXPECT_NE(getCode("yzm_login", Now(), "wrong").find("\"success\":false"), std::string::npos);
    EXPECT_NE(getCode("yzm_other", Now(), key).find("1002"), std::string::npos);
    EXPECT_NE(getCode("yzm_login", "1000", key).find("1002"), std::string::npos);
    const std::string issued = getCode("yzm_pwd", Now(), key);
    ASSERT_NE(issued.find("\"success\":true"), std::string::npos) << issued;
    // The validation value is taken as the 13 characters after "msg":" in the reply; the 7 skips
    // that marker.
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
    // A wrong validation value gives 40010 and sends no SMS.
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
    // The length 8 keeps the NUL, and the CR LF and dashes resemble a multipart boundary, so the
    // image must survive the form's encoding byte for byte.
    const std::string image("\r\n--\0png", 8);
    Fields signedFields = fields;
    // The auth value is computed over the fields without itself and then placed first, the same
    // order the stored report is compared against below.
    signedFields.insert(signedFields.begin(), {"auth", Auth(fields, api_->Keys().signing)});
    EXPECT_NE(PostMultipart(Gateway("/api/feedback/report.php"), signedFields, {{"x.png", image}})
                  .find("\"success\":true"),
              std::string::npos);
    Fields badlySigned = fields;
    badlySigned.insert(badlySigned.begin(), {"auth", Auth(fields, "other")});
    // A form signed with another key gives 1001 and is not stored, so only the first report is
    // kept.
    EXPECT_NE(PostMultipart(Gateway("/api/feedback/report.php"), badlySigned, {}).find("1001"),
              std::string::npos);

    const std::vector<FeedbackReport> reports = api_->FeedbackReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fields, signedFields);
    ASSERT_EQ(reports[0].images.size(), 1u);
    EXPECT_EQ(reports[0].images[0].fileName, "x.png");
    EXPECT_EQ(reports[0].images[0].data, image);
}

}  // namespace
}  // namespace testbed
