// GetDefaultSettings, SetQueueAssist and GetLastConnection.
#include "account/UserSettings.h"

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

// 128 bytes, shared by every GetLastConnection call.
ResultBuffer<kLastConnectionBufferSize> g_lastConnectionBuffer;

}  // namespace

int HttpReqUserSettings(std::string& reply) {
    const SessionState& s = Session();
    // Keys go channelcode then uname, in ascending order; the body is signed before reply is
    // cleared and the post is made.
    const std::string body = FormBody().Add("channelcode", s.channelCode).Add("uname", s.userName).SignedBody();
    reply.clear();
    return PostLogged("HttpReqUserSettings", BuildApiUrl(kApiUserSettings), body, reply);
}

int HttpReqSetQueueAssist(int isOpen, std::string& reply) {
    const std::string body =
        FormBody().Add("is_open", std::to_string(isOpen)).Add("uname", Session().userName).SignedBody();
    reply.clear();
    return PostLogged("HttpReqSetQueueAssist", BuildApiUrl(kApiSetQueueAssist), body, reply);
}

}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int GetDefaultSettings(const char* sessionToken, int* speedMode, int* queueAssist) {
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqUserSettings(replyText);
    DefaultSetting reply;
    if (const int failed = ReadReply(code, replyText, reply, ReplyFailure{kTextDefaultSettings, -2, -3});
        failed != 0) {
        return failed;
    }
    // Null out-pointers are skipped, so a caller may ask for one setting only; values are written
    // only after ReadReply succeeds.
    if (speedMode) *speedMode = reply.data.speed_mode;
    if (queueAssist) *queueAssist = reply.data.queue_assist;
    return 0;
}

extern "C" CORELINK_API int SetQueueAssist(const char* sessionToken, int isOpen) {
    LOG_ERROR("set queue assist");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqSetQueueAssist(isOpen, replyText);
    CommonResult reply;
    return ReadReply(code, replyText, reply, ReplyFailure{kTextQueueAssist, -2, -3});
}

extern "C" CORELINK_API int GetLastConnection(const char* sessionToken, const char* /*productCode*/,
                                              const char** resultText, unsigned int* resultLength,
                                              int* resultFlag) {
    LOG_ERROR("get last connection");
    if (!CheckSessionToken(sessionToken)) return -1;
    unsigned int length = 0;
    // A cut address would name some other machine: one that does not fit is handed out empty.
    if (g_lastConnectionBuffer.HandOut(LastConnectionAddress(), resultText, &length, -1) != 0) {
        // The empty text is the fallback hand-out; its own result is not checked.
        g_lastConnectionBuffer.HandOut("", resultText, &length, -1);
    }
    // The length goes through a local variable, so the hand-out still runs when resultLength is
    // null.
    if (resultLength) *resultLength = length;
    // Always 0; once the token passes, the call returns 0 whether or not the address fitted.
    if (resultFlag) *resultFlag = 0;
    return 0;
}
