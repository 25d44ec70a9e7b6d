// GetMobileLoginVCode, MobileLogin and WechatQQLogin. Phone numbers, codes, passwords and the
// account replies never reach the log: only request names, addresses and outcomes do.
#include "signin/MobileSignIn.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <ctime>

#include "core/CommonResult.h"
#include "core/Endpoints.h"
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "corelink.h"

namespace corelink {
namespace {

// Fixed values sent with both the mobile and the WeChat/QQ login requests.
constexpr char kMark[] = "16";
constexpr char kVersion[] = "634";

// {"mobile":...,"yzm_code":...} without white space; the writer escapes what JSON needs.
std::string MobileCodeJson(const std::string& mobile, const std::string& code) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> json(text);
    json.StartObject();
    json.Key("mobile");
    json.String(mobile.c_str(), static_cast<rapidjson::SizeType>(mobile.size()));
    json.Key("yzm_code");
    json.String(code.c_str(), static_cast<rapidjson::SizeType>(code.size()));
    json.EndObject();
    // GetString's text is copied into the returned string before the buffer goes away. Mobile
    // "138" and code "42" give {"mobile":"138","yzm_code":"42"}.
    return text.GetString();
}

// The two exchanges end alike: the account they name signs in through LoginApp.
int SignInWith(const char* sessionToken, const MobileLoginData& account, const char** resultText,
               unsigned int* resultLength) {
    // Only username and pwd are passed; the other arguments and signToken go in empty, so LoginApp
    // stores an empty sign token. Any nonzero result of LoginApp becomes -4, and its own last
    // error is left as it set it.
    return LoginApp(sessionToken, account.username.c_str(), account.pwd.c_str(), "", "", "", resultText,
                    resultLength) == 0
               ? 0
               : -4;
}

}  // namespace

// op_type is always "reg", whatever the operation. The sign field carries the machine id, and time
// is the current Unix time in seconds.
int HttpReqGetCode(const std::string& mobile, const std::string& operation, std::string& reply) {
    const std::string url = BuildGatewayUrl(kGatewayCaptcha);
    const std::string body = FormBody()
                                 .Add("mobile", mobile)
                                 .Add("operation", operation)
                                 .Add("op_type", "reg")
                                 .Add("sign", Session().machineId)
                                 .Add("time", std::to_string(std::time(nullptr)))
                                 .SignedBody();
    LOG_INFO("HttpReqGetCode %s", url.c_str());
    reply.clear();
    return PostLogged("HttpReqGetCode", url, body, reply);
}

// msg is always sent empty. validate_code carries the value that the code request's reply returned
// in msg.
int HttpReqSmsCtrl(const std::string& mobile, const std::string& smsType, const std::string& validateCode,
                   std::string& reply) {
    const std::string url = BuildGatewayUrl(kGatewaySms);
    const std::string body = FormBody()
                                 .Add("mobile", mobile)
                                 .Add("msg", "")
                                 .Add("sign", Session().machineId)
                                 .Add("type", smsType)
                                 .Add("validate_code", validateCode)
                                 .SignedBody();
    LOG_INFO("HttpReqSmsCtrl %s", url.c_str());
    reply.clear();
    return PostLogged("HttpReqSmsCtrl", url, body, reply);
}

// The mobile number and code are sent twice, as plain form fields and inside the data JSON. imei
// and udid go empty.
int HttpReqMobileLogin(const std::string& mobile, const std::string& code, std::string& reply) {
    const SessionState& s = Session();
    const std::string url = BuildGatewayUrl(kGatewayUserLogin);
    const std::string body = FormBody()
                                 .Add("channel_code", s.channelCode)
                                 .Add("data", MobileCodeJson(mobile, code))
                                 .Add("event", "yzm_login")
                                 .Add("imei", "")
                                 .Add("mark", kMark)
                                 .Add("mobile", mobile)
                                 .Add("token", s.requestToken)
                                 .Add("udid", "")
                                 .Add("version", kVersion)
                                 .Add("yzm_code", code)
                                 .SignedBody();
    LOG_ERROR("HttpReqMobileLogin %s (body withheld)", url.c_str());
    reply.clear();
    return PostLogged("HttpReqMobileLogin", url, body, reply);
}

// accountData goes out verbatim as data. Unlike the mobile login, no mobile field is sent.
int HttpReqWechatQQLogin(const std::string& accountData, std::string& reply) {
    const SessionState& s = Session();
    const std::string url = BuildGatewayUrl(kGatewayUserLogin);
    const std::string body = FormBody()
                                 .Add("channel_code", s.channelCode)
                                 .Add("data", accountData)
                                 .Add("event", "qq_wx_login")
                                 .Add("imei", "")
                                 .Add("mark", kMark)
                                 .Add("token", s.requestToken)
                                 .Add("udid", "")
                                 .Add("version", kVersion)
                                 .SignedBody();
    LOG_ERROR("HttpReqWechatQQLogin %s (sign text and body withheld)", url.c_str());
    reply.clear();
    return PostLogged("HttpReqWechatQQLogin", url, body, reply);
}

}  // namespace corelink

using namespace corelink;

// purpose 1 asks for a login code and 2 for a password code; any other value returns -7 before any
// request. Then the code request runs, and the SMS request follows. Returns -1 bad token, -2/-3
// code request transport/refused, -6 already sent, -4/-5 SMS transport/refused, or 0.
extern "C" CORELINK_API int GetMobileLoginVCode(const char* sessionToken, const char* mobile, int purpose,
                                                int proceed, const char* smsType) {
    if (!CheckSessionToken(sessionToken)) return -1;
    const char* operation = purpose == 1 ? "yzm_login" : purpose == 2 ? "yzm_pwd" : nullptr;
    if (!operation) return -7;

    std::string replyText;
    if (const int code = HttpReqGetCode(Text(mobile), operation, replyText); code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextGetCode);
        return -2;
    }
    MobileYzmMsg codeReply;
    // On a refusal, the service's status and message become the last error.
    RapidJsonHelper::FromJsonText(codeReply, replyText);
    if (!codeReply.success) {
        SaveLastError(kCategoryService, codeReply.status, Utf8ToAnsi(codeReply.msg));
        return -3;
    }
    // This is reached only after a successful reply. With proceed 0 the call stops at -6; any
    // other proceed value goes on to send the SMS again.
    if (codeReply.status == kCodeAlreadySent && proceed == 0) {
        SaveLastError(kCategoryService, kCodeAlreadySent, "");
        return -6;
    }

    // replyText is reused; HttpReqSmsCtrl clears it before posting, so no text from the code reply
    // is left in it.
    if (const int code = HttpReqSmsCtrl(Text(mobile), Text(smsType), codeReply.msg, replyText); code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextSmsCtrl);
        return -4;
    }
    CommonResult smsReply;
    RapidJsonHelper::FromJsonText(smsReply, replyText);
    if (!smsReply.success) {
        // The SMS reply's own code is not kept: kErrSmsRefused stands for every refusal.
        SaveLastError(kCategoryService, kErrSmsRefused, Utf8ToAnsi(smsReply.msg));
        return -5;
    }
    return 0;
}

// Returns -1 bad token, -2 transport, -3 refused, or SignInWith's 0 / -4. The password is copied
// out before the sign-in, so the caller has it even when LoginApp fails.
extern "C" CORELINK_API int MobileLogin(const char* sessionToken, const char* mobile, const char* code,
                                        const char** resultText, unsigned int* resultLength, char* password) {
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    if (const int failure = HttpReqMobileLogin(Text(mobile), Text(code), replyText); failure != 0) {
        SaveLastErrorText(kCategoryTransport, failure, kTextMobileLogin);
        return -2;
    }
    MobileLoginResult reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (!reply.success) {
        SaveLastError(kCategoryService, reply.code, Utf8ToAnsi(reply.msg));
        return -3;
    }
    if (password) {
        // The front end's buffer holds CORELINK_PASSWORD_BUFFER_SIZE bytes: a password that does
        // not fit is not handed out at all, as a cut one would be a wrong one.
        const std::string& pwd = reply.data.pwd;
        // With a 64-byte buffer, a 10-byte password copies 10 bytes and ends at index 10. A
        // password of 64 or more bytes copies none and leaves an empty string.
        const size_t length = pwd.size() < CORELINK_PASSWORD_BUFFER_SIZE ? pwd.size() : 0;
        std::memcpy(password, pwd.data(), length);
        password[length] = '\0';
    }
    return SignInWith(sessionToken, reply.data, resultText, resultLength);
}

// Only accountData is used. A reply counts only when success is true and the code is
// kOpenAccountAccepted; any other code, even with success true, saves the code and message and
// returns -3.
extern "C" CORELINK_API int WechatQQLogin(const char* sessionToken, const char* /*unionId*/, int /*kind*/,
                                          const char* /*unused1*/, const char* /*unused2*/,
                                          const char* accountData, const char** resultText,
                                          unsigned int* resultLength) {
    LOG_ERROR("wechatqq login");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    if (const int failure = HttpReqWechatQQLogin(Text(accountData), replyText); failure != 0) {
        SaveLastErrorText(kCategoryTransport, failure, kTextWechatQQLogin);
        return -2;
    }
    MobileLoginResult reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (reply.success && reply.code == kOpenAccountAccepted) {
        LOG_INFO("wechat qq login call login app ");
        return SignInWith(sessionToken, reply.data, resultText, resultLength);
    }
    LOG_ERROR("%d", reply.code);
    LOG_ERROR("%s", reply.msg.c_str());
    SaveLastError(kCategoryService, reply.code, Utf8ToAnsi(reply.msg));
    return -3;
}
