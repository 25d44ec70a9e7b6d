// The partner requests of the connection flow, and the exports offered to partner hosts:
// GetUserUseTime, GetConnectStatus, SetUsrInfo and SdkOpenVip.
#include "account/PartnerMode.h"

#include <string>

#include "core/CommonResult.h"
#include "core/Endpoints.h"
#include "core/JsonText.h"
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/RapidJsonHelper.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "corelink.h"

namespace corelink {
namespace {

// Shared by every GetUserUseTime call: each hand-out goes through this one buffer of
// kListBufferSize bytes.
ResultBuffer<kListBufferSize> g_useTimeBuffer;

// account, channel_code and handshake: the fields every consumption request starts with.
FormBody& AddPartnerHead(FormBody& form) {
    // handshake is "1" exactly when a partner sign token is held and "0" otherwise; keys go in
    // ascending byte order, the order every form in this file keeps.
    const SessionState& s = Session();
    return form.Add("account", s.partnerAccount)
        .Add("channel_code", s.channelCode)
        .Add("handshake", s.signToken.empty() ? "0" : "1");
}

// sign_token is sent even when empty, so the form has the same keys whether handshake is 1 or 0.
FormBody& AddSignToken(FormBody& form) { return form.Add("sign_token", Session().signToken); }

// The form is signed as a whole here, so every field must be added before this call.
int Post(const char* name, const std::string& url, const FormBody& form, std::string& reply) {
    return PostLogged(name, url, form.SignedBody(), reply);
}

// These exports serve partner hosts only: the own app is refused as a wrong token.
bool CheckPartnerToken(const char* token) {
    // A failed session token returns false at once; the wrong-token error below is filed only for
    // a valid token held by the own app.
    if (!CheckSessionToken(token)) return false;
    if (!Session().ownApp) return true;
    SaveLastErrorText(kCategoryToken, kErrToken, kTextToken);
    LOG_ERROR("check sdktoken failed ");
    return false;
}

}  // namespace

// Form keys: account, channel_code, handshake, product_code, sign_token, token.
int HttpReqPartnerConsume(const std::string& productCode, std::string& reply) {
    FormBody form;
    AddPartnerHead(form).Add("product_code", productCode);
    AddSignToken(form).Add("token", Session().requestToken);
    return Post("HttpReqPartnerConsume", BuildGatewayUrl(kGatewayPartnerConsume), form, reply);
}

int HttpReqPartnerConfirmConsume(const std::string& productCode, int timeSlotIn, std::string& reply) {
    FormBody form;
    AddPartnerHead(form).Add("product_code", productCode);
    // timeSlotIn goes as decimal text (30 becomes "30"), placed between sign_token and token to
    // keep the key order.
    AddSignToken(form).Add("time_slot_in", std::to_string(timeSlotIn)).Add("token", Session().requestToken);
    return Post("HttpReqPartnerConfirmConsume", BuildGatewayUrl(kGatewayPartnerConsumeConfirm), form, reply);
}

int HttpReqPartnerOpenApi(std::string& reply) {
    FormBody form;
    // No product field here: the head and the sign token are chained directly, giving account,
    // channel_code, handshake, sign_token, token.
    AddSignToken(AddPartnerHead(form)).Add("token", Session().requestToken);
    return Post("HttpReqPartnerOpenApi", BuildGatewayUrl(kGatewayPartnerOpenVipStatus), form, reply);
}

int HttpReqPartnerMobileCheck(const std::string& productCode, std::string& reply) {
    const SessionState& s = Session();
    // Unlike the other partner requests, this one carries no partner head and no sign token, only
    // the product, request token and user name.
    const FormBody form =
        FormBody().Add("product_code", productCode).Add("token", s.requestToken).Add("username", s.userName);
    return Post("HttpReqPartnerMobileCheck", BuildGatewayUrl(kGatewayPartnerMobileCheck), form, reply);
}

int HttpReqGetUserUseTime(const std::string& user, std::string& reply) {
    // Posts to the API host rather than the gateway, with the user name as the only field.
    return Post("HttpReqGetUserUseTime", BuildApiUrl(kApiGetUserUseTime), FormBody().Add("uname", user),
                reply);
}

int HttpReqConnectStatus(const std::string& productCode, const std::string& user, std::string& reply) {
    const FormBody form = FormBody().Add("productcode", productCode).Add("uname", user);
    return Post("HttpReqConnectStatus", BuildApiUrl(kApiConnectStatus), form, reply);
}

}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int GetUserUseTime(const char* sessionToken, const char** resultText,
                                           unsigned int* resultLength) {
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    // Returns -1 for a bad token, -2 with the libcurl code filed on transport failure, -3 when the
    // buffer cannot take the text, -4 on a refusal, and otherwise 0.
    if (const int code = HttpReqGetUserUseTime(Session().userName, replyText); code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextUserUseTime);
        return -2;
    }
    // JSON nulls are cleaned once, before both the hand-out and the parse, so the host and the
    // success check see the same text.
    CleanJsonNull(replyText);
    if (const int failed = g_useTimeBuffer.HandOut(replyText, resultText, resultLength, -3)) return failed;
    // The text goes out whatever it says, but a refusal (or a text that is no answer at all)
    // must not read as the user's figures.
    CommonResult reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (!reply.success) {
        SaveRefusal(reply.status, reply.msg);
        return -4;
    }
    return 0;
}

extern "C" CORELINK_API int GetConnectStatus(const char* sessionToken, const char* /*unused*/,
                                             const char* productCode) {
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    if (const int code = HttpReqConnectStatus(Text(productCode), Session().userName, replyText); code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextConnectStatus);
        return -2;
    }
    CleanJsonNull(replyText);
    CommonResult reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    // Status 102 gives 1 and 100 gives 0; any other status, including one from a reply that does
    // not parse, files status and message and gives -3.
    if (reply.status == 102) return 1;
    if (reply.status == 100) return 0;
    SaveRefusal(reply.status, reply.msg);
    return -3;
}

extern "C" CORELINK_API int SetUsrInfo(const char* sessionToken, const char* account, int userVip,
                                       const char* email, const char* mobile, const char* userName,
                                       const char* nickname, const char* userAvatar) {
    // Only partner hosts may set user details; the own app gets -1 with the wrong-token error
    // filed.
    if (!CheckPartnerToken(sessionToken)) return -1;
    // Keys are in ascending byte order: user_vip precedes useravatar because '_' sorts before 'a'.
    // userVip goes as decimal text.
    const std::string body = FormBody()
                                 .Add("account", Text(account))
                                 .Add("email", Text(email))
                                 .Add("mobile", Text(mobile))
                                 .Add("nickname", Text(nickname))
                                 .Add("token", Session().requestToken)
                                 .Add("user_vip", std::to_string(userVip))
                                 .Add("useravatar", Text(userAvatar))
                                 .Add("username", Text(userName))
                                 .SignedBody();
    std::string replyText;
    const int code = PostLogged("SetUsrInfo", BuildGatewayUrl(kGatewayPartnerDetailInfo), body, replyText);
    CommonResult reply;
    // Gives -2 on transport failure and -3 on a refusal, passing its own refusal error code
    // through ReplyFailure.
    return ReadReply(code, replyText, reply, ReplyFailure{kTextSetUsrInfo, -2, -3, kErrSetUsrInfoRefused});
}

extern "C" CORELINK_API int SdkOpenVip(const char* sessionToken) {
    // Unlike SetUsrInfo, this checks only the session token, so the own app is accepted as well.
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqPartnerOpenApi(replyText);
    CommonResult reply;
    return ReadReply(code, replyText, reply, ReplyFailure{kTextOpenVip, -2, -3});
}
