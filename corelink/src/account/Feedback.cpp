// ClientQuestionAndFeedback, ClientForgotPasswordGetKey and ClientForgotPasswordResetPasswd.
// The report goes without the user's password: the service knows the user by name and the
// signature covers what is sent. Phone numbers, codes, reset keys and passwords are not logged.
#include "account/Feedback.h"

#include "core/CommonResult.h"
#include "core/Endpoints.h"
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "corelink.h"

namespace corelink {
namespace {

// Written only by ClientForgotPasswordGetKey; valid until its next call.
ResultBuffer<kSmallBufferSize> g_resetKeyBuffer;

// Reads a reply as a CommonResult. Success gives 0. Otherwise the service's status and its
// message, passed through Utf8ToAnsi, are saved under the service category, and the result is -3.
// Both the feedback report and the password reset end with this step.
int Refusal(const std::string& replyText) {
    CommonResult reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (reply.success) return 0;
    SaveLastError(kCategoryService, reply.status, Utf8ToAnsi(reply.msg));
    return -3;
}

}  // namespace

int HttpReqClientQuestionAndFeedback(const FeedbackReport& report, std::string& reply) {
    LOG_INFO("HttpReqClientQuestionAndFeedback");
    const SessionState& s = Session();
    // The fields go as a map, with the platform fixed at 4 and the question type sent as decimal
    // text. AddAuthSign is applied only after every field is in place.
    FieldMap fields{{"contact", report.contact},
                    {"desc", report.description},
                    {"friend_auth", report.friendAuth},
                    {"platform", "4"},
                    {"question_type", std::to_string(report.questionType)},
                    {"uname", s.userName}};
    AddAuthSign(fields);
    // Only each image's length is logged, never its name or its bytes.
    for (const ImagePart& image : report.images) LOG_INFO("file sz:%d", image.length);
    const std::string url = BuildGatewayUrl(kGatewayFeedbackReport);
    LOG_INFO("%s", url.c_str());
    reply.clear();
    // This is a multipart post that sends the fields and every image part together. Its code is
    // logged here, because the post does not go through PostLogged.
    const int code = HttpClient().PostMultipart(url, fields, report.images, reply);
    LOG_INFO("HttpReqClientQuestionAndFeedback ret:%d", code);
    return code;
}

int httpReqClientForgotPasswordGetKey(const std::string& mobile, const std::string& code,
                                      std::string& reply) {
    const std::string url = BuildGatewayUrl(kGatewayUserControl);
    LOG_INFO("httpReqClientForgotPasswordGetKey %s", url.c_str());
    // The body is built with BuildQueryString instead of the FormBody signing that the catalogue
    // uses. The verification code travels as yzm, and only the address is logged before the post.
    const std::string body =
        BuildQueryString({{"mobile", mobile}, {"type", "resetPwdMobile"}, {"yzm", code}});
    reply.clear();
    return PostLogged("httpReqClientForgotPasswordGetKey", url, body, reply);
}

int httpReqClientForgotPasswordResetPasswd(const std::string& mobile, const std::string& password,
                                           const std::string& repeated, const std::string& key,
                                           std::string& reply) {
    const std::string url = BuildGatewayUrl(kGatewayUserControl);
    LOG_INFO("httpReqClientForgotPasswordResetPasswd %s", url.c_str());
    // password and repeated are sent as pwd and pwd2 exactly as given, and nothing here compares
    // them. key is the text that ClientForgotPasswordGetKey handed out.
    const std::string body = BuildQueryString({{"key", key},
                                               {"mobile", mobile},
                                               {"pwd", password},
                                               {"pwd2", repeated},
                                               {"type", "resetUserMobile"}});
    reply.clear();
    return PostLogged("httpReqClientForgotPasswordResetPasswd", url, body, reply);
}

}  // namespace corelink

using namespace corelink;

// Results: -1 for a rejected session token, -2 when the post fails (with the transport code
// saved), -3 when the service refuses, and 0 on success.
extern "C" CORELINK_API int ClientQuestionAndFeedback(const char* sessionToken, int questionType,
                                                      const char* contact, const char* description,
                                                      int imageCount, const char** fileNames,
                                                      const unsigned char** images, const int* imageSizes,
                                                      const char* friendAuth) {
    LOG_ERROR("ClientQuestionAndFeedback");
    if (!CheckSessionToken(sessionToken)) return -1;
    FeedbackReport report{questionType, Text(contact), Text(description), Text(friendAuth), {}};
    // Without its three arrays the report goes without images rather than read through null.
    const int count = fileNames && images && imageSizes ? imageCount : 0;
    for (int i = 0; i < count; ++i) {
        report.images.push_back(
            {"images[" + std::to_string(i) + "]", Text(fileNames[i]), images[i], imageSizes[i]});
    }
    std::string replyText;
    if (const int code = HttpReqClientQuestionAndFeedback(report, replyText); code != 0) {
        // The saved text is a fixed message, and the transport code goes with it as the error
        // number.
        SaveLastError(kCategoryTransport, code, kFeedbackTransportMessage);
        return -2;
    }
    LOG_ERROR("%s", replyText.c_str());
    return Refusal(replyText);
}

// Results: -1, then -2 on a failed post, -3 on a refusal (with the service's status and message
// saved), -5 when HandOut fails, and 0 with the key from reply.msg handed out.
extern "C" CORELINK_API int ClientForgotPasswordGetKey(const char* sessionToken, const char* mobile,
                                                       const char* code, const char** resultText,
                                                       unsigned int* resultLength) {
    LOG_ERROR("client forgot password");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    if (const int failure = httpReqClientForgotPasswordGetKey(Text(mobile), Text(code), replyText);
        failure != 0) {
        SaveLastError(kCategoryTransport, failure, kPasswordResetTransportMessage);
        return -2;
    }
    CommonResult reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (!reply.success) {
        LOG_ERROR("not success");
        SaveLastError(kCategoryService, reply.status, Utf8ToAnsi(reply.msg));
        return -3;
    }
    // For an oversized key only its length is logged, never the key itself. Whether the key fits
    // is left to HandOut.
    if (reply.msg.size() >= kSmallBufferSize) LOG_ERROR("length: %d", static_cast<int>(reply.msg.size()));
    // A secret: no tail of an earlier, longer key may stay behind the new one.
    g_resetKeyBuffer.Clear();
    return g_resetKeyBuffer.HandOut(reply.msg, resultText, resultLength, -5);
}

extern "C" CORELINK_API int ClientForgotPasswordResetPasswd(const char* sessionToken, const char* mobile,
                                                            const char* password, const char* repeated,
                                                            const char* key) {
    LOG_ERROR("ClientForgotPasswordResetPasswd");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    // The results match the report's: -1, then -2 with the transport code saved, then Refusal's 0
    // or -3.
    if (const int code = httpReqClientForgotPasswordResetPasswd(Text(mobile), Text(password), Text(repeated),
                                                                Text(key), replyText);
        code != 0) {
        SaveLastError(kCategoryTransport, code, kPasswordResetTransportMessage);
        return -2;
    }
    return Refusal(replyText);
}
