// The data-centre exports: the plain and the detailed list, the default data centre, and
// the user's selection mode.
#include <string>

#include "core/JsonText.h"
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "corelink.h"
#include "datacentres/IdcRecords.h"
#include "datacentres/IdcRequests.h"

namespace corelink {
namespace {

// The switch's failures name the partner check's text, as the front end has always shown.
constexpr int kTextSwitchIntelliIdc = kTextCheckPartners;

// GetIDCList and GetIDCList2 hand out through the same buffer.
ResultBuffer<kListBufferSize> g_idcListBuffer;

// IdcListResult has no status, so list refusals are filed under their own code. A transport
// failure gives -2 and a refusal -3.
const ReplyFailure kListFailure{kTextIdcList, -2, -3, kErrIdcListRefused};
// With no code of its own, a refusal here is filed under the reply's status when CommonResult has
// one, and under 0 otherwise.
const ReplyFailure kSetDefaultFailure{kTextSetDefaultIdc, -2, -3};

int SetDefault(int curlCode, std::string& replyText) {
    CommonResult reply;
    return ReadReply(curlCode, replyText, reply, kSetDefaultFailure);
}

}  // namespace
}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int GetIDCList(const char* sessionToken, const char** resultText,
                                       unsigned int* resultLength) {
    LOG_INFO("GetIdcList");
    // A bad token returns -1 before any request; the token check has already set the last error.
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqGetIdcList(replyText);
    IdcResult reply;
    if (const int result = ReadReply(code, replyText, reply, kListFailure);
        result != 0) {
        return result;
    }
    // The reply is serialised again, so fields read with ReadOnlyField (ip, port) do not reach the
    // front end. A text too long for the 131072-byte buffer gives -4, though the length is still
    // reported. This buffer is shared with GetIDCList2, so each call invalidates the text the
    // other handed out.
    return g_idcListBuffer.HandOut(RapidJsonHelper::ToJsonText(reply), resultText, resultLength, -4);
}

extern "C" CORELINK_API int GetIDCList2(const char* sessionToken, const char** resultText,
                                        unsigned int* resultLength, const char* productCode) {
    LOG_INFO("GetIdcList2");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    // A null productCode is sent as the empty text.
    const int code = HttpReqGetIdcList2(Text(productCode), replyText);
    IdcResult2 reply;
    if (const int result = ReadReply(code, replyText, reply, kListFailure);
        result != 0) {
        return result;
    }
    const std::string json = RapidJsonHelper::ToJsonText(reply);
    LOG_INFO("%s", json.c_str());
    return g_idcListBuffer.HandOut(json, resultText, resultLength, -4);
}

extern "C" CORELINK_API int SetDefaultIdc(const char* sessionToken, int id) {
    LOG_INFO("SetDefault");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqSetDefaultIdc(id, replyText);
    return SetDefault(code, replyText);
}

extern "C" CORELINK_API int SetDefaultIdc2(const char* sessionToken, int selectIdc, int resid) {
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqSetDefaultIdc2(selectIdc, resid, replyText);
    return SetDefault(code, replyText);
}

extern "C" CORELINK_API int SwitchIntelliIdc(const char* sessionToken, bool on) {
    LOG_INFO("switch IntelliIDC");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqSwitchIntelliIdc(on, replyText);
    // The reply is read here rather than through ReadReply because a refusal takes a fixed code
    // and the partner-check text, and success must also record the mode.
    if (code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextSwitchIntelliIdc);
        return -2;
    }
    CleanJsonNull(replyText);
    CommonResultStr reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (!reply.success) {
        SaveLastErrorText(kCategoryService, kErrSwitchIntelliIdcRefused, kTextSwitchIntelliIdc);
        return -3;
    }
    // The header defines 2 as intelligent selection and 1 as manual. This field survives
    // ResetSessionState.
    Session().speedMode = on ? 2 : 1;
    return 0;
}

extern "C" CORELINK_API int GetUserSpeedMode(const char* sessionToken) {
    LOG_INFO("GetUserSpeedMode");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqUserSpeedMode(replyText);
    SpeedMode reply;
    if (const int result = ReadReply(code, replyText, reply,
                                     ReplyFailure{kTextUserSpeedMode, -2, -3, kErrUserSpeedModeRefused});
        result != 0) {
        return result;
    }
    // On success the export returns the mode itself, so positive results are modes and negative
    // results are failures.
    return reply.data.speed_mode;
}
