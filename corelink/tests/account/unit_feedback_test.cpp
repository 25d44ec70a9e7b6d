// The problem report's multipart form and the password reset by SMS code, against the test bed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SignInOnTestBed.h"
#include "core/LastError.h"
#include "core/ResultBuffer.h"
#include "corelink.h"
#include "signin/SignIn.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

// Scripted to fail in ReportFailures, and read back through FeedbackReports in the other tests.
const std::string kReport = "/api/feedback/report.php";
const std::string kUserControl = "/api/userControl.php";
constexpr char kPhone[] = "13800000017";

// Signed in by SignInOnTestBed. Every test starts from the same machine id and an empty request
// record.
class FeedbackTest : public SignInOnTestBed {
  protected:
    void SetUp() override {
        SignInOnTestBed::SetUp();
        Session().machineId = "0123456789abcdef0123456789abcdef";
        // Clearing here keeps the sign-in's own requests out of FeedbackReports and RequestsTo, so
        // the counts below cover only each test's calls.
        api_->ClearRecord();
    }

    // Builds three parallel arrays that point into the caller's strings; they stay valid because
    // the strings outlive the call. names must hold at least images.size() entries. The
    // description carries '&' and '=' to show that form encoding gives them back unchanged.
    int Report(const std::vector<std::string>& names, const std::vector<std::string>& images) {
        std::vector<const char*> fileNames;
        std::vector<const unsigned char*> data;
        std::vector<int> sizes;
        for (size_t i = 0; i < images.size(); ++i) {
            fileNames.push_back(names[i].c_str());
            data.push_back(reinterpret_cast<const unsigned char*>(images[i].data()));
            sizes.push_back(static_cast<int>(images[i].size()));
        }
        // With no images the count is 0 and the three arrays are empty, so the call must accept
        // empty arrays with a zero count.
        return ClientQuestionAndFeedback(kSessionToken, 3, "qq:12345", "画面卡顿 & 黑屏=1",
                                         static_cast<int>(images.size()), fileNames.data(), data.data(),
                                         sizes.data(), "fa-1");
    }

    // Asks for a code with purpose "yzm_pwd", then reads the code the test bed recorded as sent to
    // kPhone.
    std::string SmsCodeForReset() {
        EXPECT_EQ(GetMobileLoginVCode(kSessionToken, kPhone, 2, 0, "yzm_pwd"), 0) << ReadLastError().message;
        return api_->LastSms(kPhone)->code;
    }
};

TEST_F(FeedbackTest, ReportSendsItsFieldsSignedThenTheImagesInOrder) {
    // The explicit length keeps the embedded '\0' and the bytes after it, so the comparison shows
    // binary data passes through whole.
    const std::string png("\x89PNG\r\n\x1a\n\0\x01--", 12);
    ASSERT_EQ(Report({"a.png", "b.jpg"}, {png, "jpeg-bytes"}), 0) << ReadLastError().message;
    ASSERT_EQ(Report({}, {}), 0) << ReadLastError().message;

    const std::vector<testbed::FeedbackReport> reports = api_->FeedbackReports();
    ASSERT_EQ(reports.size(), 2u);
    // The auth value is taken from the recorded report because the test does not compute the
    // signature. The other fields appear in name order, and uname comes from the session, not from
    // Report's arguments.
    const testbed::FormFields expected = {{"auth", reports[0].fields.at(0).second},
                                          {"contact", "qq:12345"},
                                          {"desc", "画面卡顿 & 黑屏=1"},
                                          {"friend_auth", "fa-1"},
                                          {"platform", "4"},
                                          {"question_type", "3"},
                                          {"uname", testbed::kDefaultUser}};
    EXPECT_EQ(reports[0].fields, expected);
    ASSERT_EQ(reports[0].images.size(), 2u);
    EXPECT_EQ(reports[0].images[0].name, "images[0]");
    EXPECT_EQ(reports[0].images[0].fileName, "a.png");
    EXPECT_EQ(reports[0].images[0].contentType, "image/*");
    EXPECT_EQ(reports[0].images[0].data, png);
    EXPECT_EQ(reports[0].images[1].name, "images[1]");
    EXPECT_EQ(reports[0].images[1].data, "jpeg-bytes");
    // The signature does not cover the images: the same text fields sign alike.
    EXPECT_EQ(reports[1].fields, reports[0].fields);
    EXPECT_TRUE(reports[1].images.empty());
    // The log must not hold the session's scrambled password.
    EXPECT_EQ(LogText().find(kScrambledPassword), std::string::npos);
}

TEST_F(FeedbackTest, ReportFailures) {
    // A bad token returns -1 before any request is sent.
    EXPECT_EQ(ClientQuestionAndFeedback("bad", 1, "", "", 0, nullptr, nullptr, nullptr, ""), -1);
    ExpectLastError("token", kCategoryToken, kErrToken, ErrorMessage(kTextToken));
    // A count of 1 scripts only the next request to kReport; later ones get the test bed's normal
    // answer.
    api_->Script(kReport, ScriptedReply::Drop(), 1);
    EXPECT_EQ(Report({}, {}), -2);
    // A dropped request gives -2 in the transport category with code 52. A reply that is not JSON
    // gives -3 in the service category with code 0 and an empty message.
    ExpectLastError("transport", kCategoryTransport, 52, kFeedbackTransportMessage);
    api_->Script(kReport, ScriptedReply::NonJson(), 1);
    EXPECT_EQ(Report({}, {}), -3);
    ExpectLastError("not JSON", kCategoryService, 0, "");
    // The test bed does not know this user name, so the service refuses with 40004.
    Session().userName = "nobody";
    EXPECT_EQ(Report({}, {}), -3);
    ExpectLastError("unknown user", kCategoryService, 40004, "用户不存在");
}

TEST_F(FeedbackTest, PasswordResetWithTheSmsCode) {
    ClearSignIn();  // needs no signed-in user
    const char* key = nullptr;
    unsigned int length = 0;
    // A wrong SMS code is refused by the service with -3 and code 40011.
    EXPECT_EQ(ClientForgotPasswordGetKey(kSessionToken, kPhone, "000000", &key, &length), -3);
    ExpectLastError("wrong code", kCategoryService, 40011, "验证码错误");

    ASSERT_EQ(ClientForgotPasswordGetKey(kSessionToken, kPhone, SmsCodeForReset().c_str(), &key, &length), 0);
    // Copied at once: the returned pointer refers to a buffer that a later call rewrites, as
    // ResetKeyFitsItsBufferOrIsRefused shows.
    const std::string resetKey(key, length);
    EXPECT_EQ(ClientForgotPasswordResetPasswd(kSessionToken, kPhone, "new&pass=1", "other", resetKey.c_str()),
              -3);
    ExpectLastError("mismatch", kCategoryService, 40012, "两次密码不一致");
    ASSERT_EQ(
        ClientForgotPasswordResetPasswd(kSessionToken, kPhone, "new&pass=1", "new&pass=1", resetKey.c_str()),
        0)
        << ReadLastError().message;
    // The stored password equals the one sent, so '&' and '=' survived the form.
    EXPECT_EQ(api_->User(testbed::kDefaultUser)->password, "new&pass=1");

    // Unsigned, and nothing of the session goes with them.
    for (const testbed::RecordedRequest& r : api_->RequestsTo(kUserControl)) {
        // Every field of every userControl request must be one of these six, so no auth, uname or
        // token is sent.
        for (const auto& [name, value] : r.form) {
            EXPECT_TRUE(name == "key" || name == "mobile" || name == "pwd" || name == "pwd2" ||
                        name == "type" || name == "yzm")
                << name;
        }
    }
    const std::string log = LogText();
    EXPECT_EQ(log.find(resetKey), std::string::npos);
    EXPECT_EQ(log.find("new&pass"), std::string::npos);
}

// The length is reported in both cases. A 1023-character key comes back terminated, while 1024
// characters give -5 and no pointer.
TEST_F(FeedbackTest, ResetKeyFitsItsBufferOrIsRefused) {
    const char* key = nullptr;
    unsigned int length = 0;
    for (const size_t size : {size_t{1023}, size_t{1024}}) {
        const std::string longKey(size, 'k');
        api_->Script(kUserControl,
                     ScriptedReply::Json(R"({"success":true,"status":1,"msg":")" + longKey + "\"}"), 1);
        // Reset before each call so the refused case shows whether the call handed out a pointer.
        key = nullptr;
        const int result = ClientForgotPasswordGetKey(kSessionToken, kPhone, "1", &key, &length);
        EXPECT_EQ(length, size);
        if (size == 1023) {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(std::string(key), longKey);
        } else {
            EXPECT_EQ(result, -5);
            EXPECT_EQ(key, nullptr);
            ExpectLastError("too long", kCategoryLocal, kErrBuffer, ErrorMessage(kTextMemory));
        }
    }

    // A shorter key leaves nothing of a longer one behind it in the buffer.
    for (const std::string& next : {std::string(1023, 'k'), std::string("short")}) {
        api_->Script(kUserControl, ScriptedReply::Json(R"({"success":true,"status":1,"msg":")" + next + "\"}"), 1);
        ASSERT_EQ(ClientForgotPasswordGetKey(kSessionToken, kPhone, "1", &key, &length), 0);
    }
    // The first kSmallBufferSize bytes must be "short" followed by zeros, so the buffer is cleared
    // before each copy, not just terminated.
    EXPECT_EQ(std::string(key, kSmallBufferSize), "short" + std::string(kSmallBufferSize - 5, '\0'));

    // A count of 2 drops both following requests, one per call. Each call reports -2 with the same
    // transport message.
    api_->Script(kUserControl, ScriptedReply::Drop(), 2);
    EXPECT_EQ(ClientForgotPasswordGetKey(kSessionToken, kPhone, "1", &key, &length), -2);
    ExpectLastError("transport", kCategoryTransport, 52, kPasswordResetTransportMessage);
    EXPECT_EQ(ClientForgotPasswordResetPasswd(kSessionToken, kPhone, "a", "a", "k"), -2);
    ExpectLastError("transport", kCategoryTransport, 52, kPasswordResetTransportMessage);
}

}  // namespace
}  // namespace corelink
