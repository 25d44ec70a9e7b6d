/*
 * Builds and posts the connection flow's requests to the gateway and the API. Each request gathers
 * form fields from the session state, signs them, posts them and returns the transport code,
 * leaving the answer in reply. ParamPub packs the session's app key, channel and partner into one
 * field for the requests that carry param_pub. The queue request assembles its body by hand around
 * a signature taken over different text. The pay-by-usage request posts directly so that it can
 * log its answer masked.
 */
#include "connection/ConnectionRequests.h"

#include "core/CodeString.h"
#include "core/Deployment.h"
#include "core/Endpoints.h"
#include "core/HttpClient.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/Md5.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "core/UrlEncode.h"

namespace corelink {
namespace {


}  // namespace

// Pairs joined as key:value before CodeStringTransform: key K, channel C and partner P give
// appKey:K,channelId:C,partnalId:P.
std::string ParamPub() {
    const SessionState& s = Session();
    return CodeStringTransform("appKey:" + s.appKey + ",channelId:" + s.channelCode +
                               ",partnalId:" + s.partner);
}

int HttpReqJudgeAstrict(const std::string& productCode, std::string& reply) {
    const std::string body = FormBody()
                                 .Add("op_type", "judge_userAstrict")
                                 .Add("product_code", productCode)
                                 .Add("uname", Session().userName)
                                 .SignedBody();
    return PostLogged("HttpReqJudgeAstrict", BuildGatewayUrl(kGatewayJudgeAstrict), body, reply);
}

// Any non-zero timeSlot counts as set, sending "1" and "1"; zero sends "false" and "0". The grade
// goes out as its decimal number.
int HttpReqConnectService(const std::string& productCode, int timeSlot, std::string& reply) {
    const SessionState& s = Session();
    const std::string body = FormBody()
                                 .Add("productcode", productCode)
                                 .Add("time_slot_in", timeSlot ? "1" : "false")
                                 .Add("time_slot_notice", timeSlot ? "1" : "0")
                                 .Add("token", s.userToken)
                                 .Add("uname", s.userName)
                                 .Add("versionNum", "1")
                                 .Add("version_code", s.versionCode)
                                 .Add("vip", std::to_string(s.vipGrade))
                                 .SignedBody();
    return PostLogged("HttpReqConnectService", BuildApiUrl(kApiConnectServiceChoice), body, reply);
}

int HttpReqInQueue(const std::string& queueData, int timeSlot, std::string& reply) {
    const SessionState& s = Session();
    // The grade rides inside the queue data for this request only: the service reads the
    // field's value as "<queue data>&vip=<grade>", so its "&" travels encoded.
    const std::string vip = std::to_string(s.vipGrade);
    FormBody rest;
    // Here timeSlot sends 1 or 2, unlike the connect request.
    rest.Add("time_slot_in", timeSlot ? "1" : "2").Add("param_pub", ParamPub()).Add("uname", s.userName);
    // The copy adds cque_data so that the signature covers it, while rest's body leaves it out
    // because the body writes it by hand in front. Grade 3 signs the value with a literal &vip=3
    // but sends the encoded queue data followed by %26vip=3.
    FormBody signedFields = rest;
    signedFields.Add("cque_data", queueData + "&vip=" + vip);
    const std::string body = "cque_data=" + UrlEncode(queueData) + "%26vip=" + vip + "&" + rest.Body() +
                             "&auth=" + Md5Hex(signedFields.SignText(Deployment().keys.signing));
    return PostLogged("HttpReqInQueue", BuildApiUrl(kApiQueueInsert), body, reply);
}

int HttpReqOutQueue(std::string& reply) {
    const std::string body = FormBody().Add("uname", Session().userName).SignedBody();
    return PostLogged("HttpReqOutQueue", BuildApiUrl(kApiQueueDelete), body, reply);
}

// Posted without PostLogged so that only this call's answer is masked before it is logged.
int HttpReqAnLiang(const std::string& consumeData, std::string& reply) {
    const std::string url = BuildApiUrl(kApiConnectByAnliang);
    const std::string body = FormBody()
                                 .Add("consume_data", consumeData)
                                 .Add("param_pub", ParamPub())
                                 .Add("uname", Session().userName)
                                 .SignedBody();
    LOG_INFO("HttpReqAnLiang url:%s", url.c_str());
    LOG_INFO("HttpReqAnLiang data:%s", MaskedFormBody(body).c_str());
    // reply may already hold text, so only what Post appends after start is masked and logged.
    const size_t start = reply.size();
    const int code = HttpClient().Post(url, body, reply);
    // The reply carries the machine's password and session key.
    const std::string received = MaskedReply(std::string_view(reply).substr(start));
    LOG_INFO("HttpReqAnLiang result:%s", received.c_str());
    if (code == 0) {
        LOG_INFO("HttpReqAnLiang success ");
    } else {
        LOG_ERROR("HttpReqAnLiang failed[%d] ", code);
    }
    LOG_INFO("%s", received.c_str());
    return code;
}

int HttpReqConfirmConnect(const std::string& confirmData, std::string& reply) {
    const std::string body = FormBody()
                                 .Add("confirm_data", confirmData)
                                 .Add("uname", Session().userName)
                                 .Add("param_pub", ParamPub())
                                 .SignedBody();
    return PostLogged("HttpReqConfirmConnect", BuildApiUrl(kApiConnectByConfirm), body, reply);
}

int HttpReqMutliUse(const std::string& confirmData, std::string& reply) {
    const std::string body = FormBody()
                                 .Add("anliang_confirm_data", confirmData)
                                 .Add("param_pub", ParamPub())
                                 .Add("uname", Session().userName)
                                 .SignedBody();
    return PostLogged("HttpReqMutliUse", BuildApiUrl(kApiAnliangConfirm), body, reply);
}

int HttpReqConnectServerByTime(const std::string& consumeData, std::string& reply) {
    const std::string body = FormBody()
                                 .Add("consume_data", consumeData)
                                 .Add("param_pub", ParamPub())
                                 .Add("uname", Session().userName)
                                 .SignedBody();
    return PostLogged("HttpReqConnectServerByTime", BuildApiUrl(kApiConnectByTimeInterval), body, reply);
}

int HttpReqSwitchStatus(const std::string& cid, std::string& reply) {
    // Only cid and a fixed switch_type of 1 are sent; no session field is added before signing.
    const std::string body = FormBody().Add("cid", cid).Add("switch_type", "1").SignedBody();
    return PostLogged("HttpReqSwitchStatus", BuildApiUrl(kApiSwitchStatus), body, reply);
}

}  // namespace corelink
