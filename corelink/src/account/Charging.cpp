// ChargeMoney, ChargeMoney2, ChargeMoney3, CheckCharge and CheckGift.
#include "account/Charging.h"

#include "core/CommonResult.h"
#include "core/Endpoints.h"
#include "core/HttpClient.h"
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "core/UrlEncode.h"
#include "corelink.h"

namespace corelink {
namespace {

// g_chargeOrderBuffer holds the order that ChargeMoney2 hands out, including when it is reached
// through ChargeMoney3. g_giftBuffer serves only CheckGift.
ResultBuffer<kListBufferSize> g_chargeOrderBuffer;
ResultBuffer<kListBufferSize> g_giftBuffer;

// The three deal-control requests share this helper. It empties the reply, signs the form here,
// and posts through HttpClient directly instead of PostLogged, which is what keeps these requests
// out of the log.
int PostToDealControl(const FormBody& form, std::string& reply) {
    reply.clear();
    return HttpClient().Post(BuildGatewayUrl(kGatewayDealControl), form.SignedBody(), reply);
}

}  // namespace

std::string QrCodeAddress(const std::string& paymentData) {
    // The URL-encoded payment data is appended straight to the gateway address; no separator is
    // added here.
    return BuildGatewayUrl(kGatewayQrCodeBox) + UrlEncode(paymentData);
}

// Any type other than kChargeAlipayQrCode is sent as pcWeixinScan, and ChargeMoney2 has already
// limited type to the two known values. The amount goes as its decimal text, so 50 is sent as
// money=50. The order carries the request token, not the user token.
int HttpReqChargeOrder(int type, unsigned int amount, int activityMode, std::string& reply) {
    const SessionState& s = Session();
    return PostToDealControl(FormBody()
                                 .Add("act_mode", std::to_string(activityMode))
                                 .Add("channel_code", s.channelCode)
                                 .Add("mark", "16")
                                 .Add("money", std::to_string(amount))
                                 .Add("token", s.requestToken)
                                 .Add("type", type == kChargeAlipayQrCode ? "pcAlipayQRcode" : "pcWeixinScan")
                                 .Add("uname", s.userName),
                             reply);
}

int HttpReqCheckCharge(const std::string& payCode, std::string& reply) {
    return PostToDealControl(FormBody().Add("paycode", payCode).Add("type", "getPayRes"), reply);
}

int HttpReqCheckGift(std::string& reply) {
    return PostToDealControl(FormBody().Add("type", "pcKeyboard").Add("username", Session().userName), reply);
}

}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int ChargeMoney(const char* sessionToken) {
    if (!CheckSessionToken(sessionToken)) return -1;
    // GotoUrl's outcome is not checked: once the session token passes, the result is 0.
    GotoUrl(sessionToken, BuildSiteUrl(kSiteRecharge).c_str());
    return 0;
}

extern "C" CORELINK_API int ChargeMoney2(const char* sessionToken, unsigned int amount, int type,
                                         int activityMode, const char** resultText, unsigned int* resultLength) {
    LOG_ERROR("charge money2");
    if (!CheckSessionToken(sessionToken)) return -1;
    // This check runs before any request, so no order is placed when it could not be handed back.
    // An amount of 9999 passes and 10000 fails, 0 is not refused here, and a null resultText or
    // resultLength fails the same way as a bad type.
    if (amount > kMaxChargeAmount || (type != kChargeAlipayQrCode && type != kChargeWeixinScan) ||
        !resultText || !resultLength) {
        SaveLastErrorText(kCategoryToken, kErrState, kTextIllegalArgument);
        return -2;
    }
    std::string replyText;
    const int code = HttpReqChargeOrder(type, amount, activityMode, replyText);
    RechargeResult reply;
    // -3 and -4 are the two failure results ReadReply can give here, with kErrChargeRefused as its
    // refusal code. -5 is kept for HandOut, so the caller can tell each step's failure apart.
    if (const int failed =
            ReadReply(code, replyText, reply, ReplyFailure{kTextChargeMoney, -3, -4, kErrChargeRefused});
        failed != 0) {
        return failed;
    }
    ChargeOrder order;
    order.paycode = reply.paycode;
    // The QR address is built from msg, which carries the payment data on success.
    order.qrcodeUrl = QrCodeAddress(reply.msg);
    return g_chargeOrderBuffer.HandOut(RapidJsonHelper::ToJsonText(order), resultText, resultLength, -5);
}

extern "C" CORELINK_API int ChargeMoney3(const char* sessionToken, unsigned int amount, int type,
                                         const char** resultText, unsigned int* resultLength) {
    // This places the same order as ChargeMoney2 with activity mode 0.
    return ChargeMoney2(sessionToken, amount, type, 0, resultText, resultLength);
}

extern "C" CORELINK_API int CheckCharge(const char* sessionToken, const char* payCode) {
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqCheckCharge(Text(payCode), replyText);
    // Only a reply that says paid is paid: an unpaid order, a refusal and an unreadable reply
    // all answer -3, whatever status the service gave.
    CommonResult reply;
    return ReadReply(code, replyText, reply, ReplyFailure{kTextCheckCharge, -2, -3});
}

extern "C" CORELINK_API int CheckGift(const char* sessionToken, const char** resultText,
                                      unsigned int* resultLength) {
    LOG_ERROR("check gift");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqCheckGift(replyText);
    CheckGiftResult reply;
    if (const int failed = ReadReply(code, replyText, reply, ReplyFailure{kTextCheckGift, -2, -3}); failed != 0) {
        return failed;
    }
    const CheckGiftData gift = reply.data;
    if (const int failed = g_giftBuffer.HandOut(RapidJsonHelper::ToJsonText(gift), resultText, resultLength, -4);
        failed != 0) {
        return failed;
    }
    // On success the result is the service's status rather than 0, and the gift fields have
    // already been handed out by this point.
    return reply.status;
}
