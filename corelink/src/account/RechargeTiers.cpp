// GetRechargeStall and GetUserServiceStatus.
#include "account/RechargeTiers.h"

#include "core/Ciphers.h"
#include "core/CommonResult.h"
#include "core/Deployment.h"
#include "core/Endpoints.h"
#include "core/HttpClient.h"
#include "core/JsonText.h"
#include "core/LastError.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/Md5.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "core/UrlEncode.h"
#include "corelink.h"

namespace corelink {
namespace {

// There is one buffer per export, so a recharge-tier hand-out and a service-status hand-out never
// share storage.
ResultBuffer<kListBufferSize> g_rechargeStallBuffer;
ResultBuffer<kListBufferSize> g_userServiceStatusBuffer;

// These requests serve the front end's own app: a partner host is refused as a wrong token.
bool CheckOwnAppToken(const char* token) {
    // This mirrors the partner check: a valid token held by a partner host gets false, with the
    // wrong-token error filed.
    if (!CheckSessionToken(token)) return false;
    if (Session().ownApp) return true;
    SaveLastErrorText(kCategoryToken, kErrToken, kTextToken);
    LOG_ERROR("check sdktoken failed ");
    return false;
}

int PostEnciphered(const std::string& url, const std::string& requestKey, const std::string& replyKey,
                   const RapidJsonHelper::JsonBase& request, std::string& plain) {
    // Cleared first, so a transport failure returns its libcurl code with plain empty.
    plain.clear();
    std::string reply;
    if (const int code =
            HttpClient().Post(url, EncipheredBody(requestKey, RapidJsonHelper::ToJsonText(request)), reply);
        code != 0) {
        return code;
    }
    ChargeStallAes envelope;
    RapidJsonHelper::FromJsonText(envelope, reply);
    // A reply whose data cannot be deciphered leaves plain empty but still returns 0, because the
    // transport itself succeeded.
    if (!Aes128CbcDecrypt(replyKey, envelope.data, plain)) plain.clear();
    return 0;
}

}  // namespace

std::string EncipheredBody(const std::string& keyText, const std::string& json) {
    std::string cipher;
    Aes128CbcEncrypt(keyText, json, cipher);
    // The cipher text is percent-encoded so that Base64 characters such as + / = survive form
    // decoding.
    return "en_w=" + Md5Hex("AES2") + "&data=" + UrlEncode(cipher);
}

int HttpReqRechargeStall(std::string& plain) {
    const SessionState& s = Session();
    ChargeStall request;
    request.uname = s.userName;
    request.pwd = s.password;
    // The keys go in ascending order, with mark fixed at 16 as in ChargeStall's default. For user
    // bob and password pw, this is the MD5 of "mark=16pwd=pwuname=bobvisual_group=" followed by
    // the signing key.
    request.auth = Md5Hex("mark=16pwd=" + s.password + "uname=" + s.userName +
                          "visual_group=" + Deployment().keys.signing);
    const DeploymentKeys& keys = Deployment().keys;
    // The request is enciphered with the request key, and the reply's data is deciphered with the
    // separate reply key.
    return PostEnciphered(BuildGatewayUrl(kGatewayRechargeStall), keys.request, keys.reply, request, plain);
}

int HttpReqUserServiceStatus(const std::string& productCode, std::string& plain) {
    const SessionState& s = Session();
    UserServiceStatusAes request;
    request.productCode = productCode;
    request.uname = s.userName;
    request.auth = Md5Hex("productCode=" + productCode + "uname=" + s.userName + Deployment().keys.signing);
    const std::string& key = Deployment().keys.userServiceStatus;
    // This request uses one key in both directions and goes to the API host rather than the
    // gateway.
    return PostEnciphered(BuildApiUrl(kApiUserServiceStatus), key, key, request, plain);
}

int ReadUserServiceStatus(const std::string& productCode, UserServiceStatusData& status) {
    std::string plain;
    const int code = HttpReqUserServiceStatus(productCode, plain);
    CommonResult result;
    // The deciphered text is read first as a common result to catch transport failure and refusal,
    // then read again below as the list.
    if (const int failed = ReadReply(code, plain, result, ReplyFailure{kTextUserServiceStatus, -2, -3});
        failed != 0) {
        return failed;
    }
    UserServiceStatus list;
    RapidJsonHelper::FromJsonText(list, plain);
    // A successful reply with no entries is filed as a service error with code 0 and gives -4.
    if (list.data.items.empty()) {
        SaveLastErrorText(kCategoryService, 0, kTextUserServiceStatusData);
        return -4;
    }
    // Only the first entry counts; any further entries are ignored.
    status = list.data.items.front();
    return 0;
}

}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int GetRechargeStall(const char* sessionToken, const char** resultText,
                                             unsigned int* resultLength) {
    if (!CheckOwnAppToken(sessionToken)) return -1;
    std::string plain;
    const int code = HttpReqRechargeStall(plain);
    LOG_ERROR("Get rechar stall ");
    LOG_ERROR("%s", MaskedReply(plain).c_str());
    ChargeStallDetail reply;
    if (const int failed = ReadReply(code, plain, reply, ReplyFailure{kTextRechargeStall, -2, -3});
        failed != 0) {
        return failed;
    }
    ChargeStallDetail2 tiers;
    // Copies only the tier array, so the handed-out JSON holds the data list and nothing else.
    tiers.data = reply.data;
    const std::string json = RapidJsonHelper::ToJsonText(tiers);
    LOG_ERROR("Get rechar stall2 ");
    LOG_ERROR("%s", json.c_str());
    // Gives -4 when the JSON does not fit the buffer; -1, -2 and -3 come from the token check and
    // ReadReply above.
    return g_rechargeStallBuffer.HandOut(json, resultText, resultLength, -4);
}

extern "C" CORELINK_API int GetUserServiceStatus(const char* sessionToken, const char* productCode,
                                                 const char** resultText, unsigned int* resultLength) {
    LOG_ERROR("get user service status");
    if (!CheckOwnAppToken(sessionToken)) return -1;
    UserServiceStatusData status;
    // -2, -3 or -4 from ReadUserServiceStatus pass through unchanged.
    if (const int failed = ReadUserServiceStatus(Text(productCode), status); failed != 0) return failed;
    // The single entry is serialised rather than the list; gives -5 when it does not fit.
    return g_userServiceStatusBuffer.HandOut(RapidJsonHelper::ToJsonText(status), resultText, resultLength,
                                             -5);
}
