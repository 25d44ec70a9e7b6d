// GetCurrentUsed, SetLogoutTime, GetLogoutTime and DeleteOftenUse.
#include "session/UsageFigures.h"

#include <rapidjson/document.h>

#include "connection/ConnectionRecords.h"
#include "connection/PlayerLaunch.h"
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

// GetCurrentUsed and GetLogoutTime each have a buffer of their own, so neither export's text is
// overwritten by the other's call.
ResultBuffer<kListBufferSize> g_currentUsedBuffer;
ResultBuffer<kListBufferSize> g_logoutTimeBuffer;

// The machine of the last player start. Before the first one the record is empty and the
// requests name no machine (an empty cid): the service's answer decides.
ServerData RunningMachine() { return CurrentServerData().value_or(ServerData{}); }

// success counts only when it is JSON true; anything that is not an object has an empty msg.
std::pair<bool, std::string> SuccessAndMessage(const std::string& reply) {
    rapidjson::Document doc;
    // A reply that does not parse, or is not an object, gives {false, ""}. SetLogoutTime then
    // saves a refusal with an empty message.
    if (!RapidJsonHelper::ParseJson(doc, reply) || !doc.IsObject()) return {false, {}};
    const auto success = doc.FindMember("success");
    const auto msg = doc.FindMember("msg");
    // Only a JSON true counts as success: "true" as a string or 1 both give false. A msg that is
    // not a string reads as empty.
    return {success != doc.MemberEnd() && success->value.IsTrue(),
            msg != doc.MemberEnd() && msg->value.IsString()
                ? std::string(msg->value.GetString(), msg->value.GetStringLength())
                : std::string()};
}

}  // namespace

// Clearing reply first means it holds only this answer, whatever the caller passed in.
int HttpReqCurrentUsed(const std::string& cid, int cType, std::string& reply) {
    const std::string body = FormBody().Add("c_type", std::to_string(cType)).Add("cid", cid).SignedBody();
    reply.clear();
    return PostLogged("HttpReqCurrentUsed", BuildApiUrl(kApiUseInfo), body, reply);
}

// kind is sent as "type" and value as "value", next to the machine's c_type and cid.
int HttpReqSetTime(const std::string& cid, int cType, int kind, int value, std::string& reply) {
    const std::string body = FormBody()
                                 .Add("c_type", std::to_string(cType))
                                 .Add("cid", cid)
                                 .Add("type", std::to_string(kind))
                                 .Add("value", std::to_string(value))
                                 .SignedBody();
    reply.clear();
    return PostLogged("HttpReqSetTime", BuildApiUrl(kApiSetUserOffTime), body, reply);
}

// The log label differs from the function name; only the session's user name is sent.
int HttpReqGetUserOffTime(std::string& reply) {
    const std::string body = FormBody().Add("uname", Session().userName).SignedBody();
    reply.clear();
    return PostLogged("URL_GETUSEROFFTIME", BuildApiUrl(kApiListUserOffTime), body, reply);
}

// Posts the product code with the session's user name; no machine is named.
int HttpReqDeleteOften(const std::string& productCode, std::string& reply) {
    const std::string body =
        FormBody().Add("productcode", productCode).Add("uname", Session().userName).SignedBody();
    reply.clear();
    return PostLogged("HttpReqDeleteOften", BuildApiUrl(kApiDeleteOftenService), body, reply);
}

}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int GetCurrentUsed(const char* sessionToken, const char** resultText,
                                           unsigned int* resultLength) {
    if (!CheckSessionToken(sessionToken)) return -1;
    // Before any player start, this sends the fields of an empty ServerData, and the service
    // decides.
    const ServerData server = RunningMachine();
    std::string replyText;
    if (const int code = HttpReqCurrentUsed(server.cid, server.c_type, replyText); code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextCurrentUsed);
        return -2;
    }
    CleanJsonNull(replyText);
    CurrentUsed reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (!reply.success) {
        SaveLastError(kCategoryTransport, kErrCurrentUsedRefused, Utf8ToAnsi(reply.msg));
        return -3;
    }
    CurrentUsedData figures = reply.data;
    // A status without a message is zeroed. For example, time_slot_status 2 with time_slot_msg ""
    // is handed out as 0.
    if (figures.time_slot_msg.empty()) figures.time_slot_status = 0;
    // Only the re-serialised data part is handed out, not the raw reply. A HandOut failure gives
    // -4.
    return g_currentUsedBuffer.HandOut(RapidJsonHelper::ToJsonText(figures), resultText, resultLength, -4);
}

extern "C" CORELINK_API int SetLogoutTime(const char* sessionToken, int kind, int value) {
    if (!CheckSessionToken(sessionToken)) return -1;
    const ServerData server = RunningMachine();
    std::string replyText;
    if (const int code = HttpReqSetTime(server.cid, server.c_type, kind, value, replyText); code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextSetLogoutTime);
        return -2;
    }
    // The reply is read directly instead of through a record, so a missing or non-boolean success
    // counts as refused.
    const auto [success, msg] = SuccessAndMessage(replyText);
    if (!success) {
        // A refusal here is saved under the service category, while GetCurrentUsed saves its
        // refusal under transport.
        SaveLastError(kCategoryService, kErrSetLogoutTimeRefused, Utf8ToAnsi(msg));
        return -3;
    }
    return 0;
}

extern "C" CORELINK_API int GetLogoutTime(const char* sessionToken, const char** resultText) {
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    if (const int code = HttpReqGetUserOffTime(replyText); code != 0) {
        // The get call saves the same text as SetLogoutTime on a transport failure.
        SaveLastErrorText(kCategoryTransport, code, kTextSetLogoutTime);
        return -2;
    }
    // Handed on as the service wrote it, failures included: the caller reads its fields.
    unsigned int length = 0;
    return g_logoutTimeBuffer.HandOut(replyText, resultText, &length, -3);
}

extern "C" CORELINK_API int DeleteOftenUse(const char* sessionToken, const char* productCode) {
    LOG_INFO("deleteOften use");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    if (const int code = HttpReqDeleteOften(Text(productCode), replyText); code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextDeleteOften);
        return -2;
    }
    CleanJsonNull(replyText);
    CommonResultStr reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (!reply.success) {
        // StatusNumber turns the record's status into the code saved with the message.
        SaveLastError(kCategoryTransport, StatusNumber(reply.status), Utf8ToAnsi(reply.msg));
        return -3;
    }
    return 0;
}
