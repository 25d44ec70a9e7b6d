// The repair exports: RepairServer hands out the connect answer, RepairRemoteServer has the
// service repair the machine's connection.
#include "session/Repair.h"

#include <string>

#include "connection/ConnectionRecords.h"
#include "connection/ConnectionRequests.h"
#include "core/CommonResult.h"
#include "core/Endpoints.h"
#include "core/JsonText.h"
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "corelink.h"

namespace corelink {
namespace {

constexpr int kStatusInUse = 100;  // the connect answer: the user has a machine running

// The one buffer behind RepairServer's text. Every call goes through it, so what a caller receives
// comes from this file-scope object and not from a string local to the call.
ResultBuffer<kRepairBufferSize> g_repairBuffer;

}  // namespace

// Sends only the signed cid field and returns PostLogged's libcurl code, which RepairRemoteServer
// treats as a transport failure when nonzero. The URL and the body are logged as they are.
int HttpReqRepairServer(const std::string& cid, std::string& reply) {
    LOG_INFO("http req repair server");
    const std::string url = BuildApiUrl(kApiRepairServerConnect);
    const std::string body = FormBody().Add("cid", cid).SignedBody();
    LOG_INFO("%s", url.c_str());
    LOG_INFO("%s", body.c_str());
    return PostLogged("HttpReqRepairServer", url, body, reply);
}

}  // namespace corelink

using namespace corelink;

// Never returns null. Every failure returns the static empty string after saving its last error.
// Only a connect answer of status 100 hands out the service's text, cleaned of JSON nulls. Unlike
// the other connect callers, timeSlot is passed through here.
extern "C" CORELINK_API const char* RepairServer(const char* sessionToken, const char* productCode,
                                                 int timeSlot) {
    // Static, so the empty string returned on failure outlives the call.
    static const char kNothing[] = "";
    LOG_INFO("start repair server\n");
    // The token check of every export, with a log line of its own.
    const std::string& stored = Session().sessionToken;
    // A stored token that is empty refuses every caller. Without that check, no logged-in session
    // could still be matched.
    if (!sessionToken || !*sessionToken || stored.empty() || stored != sessionToken) {
        SaveLastErrorText(kCategoryToken, kErrToken, kTextToken);
        LOG_ERROR("start repair check sdktoken failed ");
        return kNothing;
    }
    std::string replyText;
    const int code = HttpReqConnectService(Text(productCode), timeSlot, replyText);
    if (code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextConnectService);
        LOG_ERROR("start repair request failed ");
        return kNothing;
    }
    CleanJsonNull(replyText);
    ConnectResult reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    // This line is logged at error level on every call, successful ones included.
    LOG_ERROR("connect server result status: %d\n", reply.status);
    // Every empty answer leaves its own reason: a caller never reads an earlier failure's.
    if (reply.status != kStatusInUse) {
        SaveRefusal(reply.status, reply.msg);
        return kNothing;
    }
    // The length is kept only because HandOut needs somewhere to write it; this export returns the
    // pointer alone.
    const char* text = kNothing;
    unsigned int length = 0;
    // Any nonzero HandOut result, including the -1 given here, yields the empty string.
    return g_repairBuffer.HandOut(replyText, &text, &length, -1) == 0 ? text : kNothing;
}

// Results are -1 for the token, -2 or -3 for the account check, -4 for connect transport, -7 for a
// connect status other than 100, -6 for an answer naming no machine, -8 for repair transport, -9
// for a refused repair, and 0 once repaired.
extern "C" CORELINK_API int RepairRemoteServer(const char* sessionToken, const char* productCode) {
    LOG_INFO("repair server");
    if (!CheckSessionToken(sessionToken)) return -1;
    const std::string product = Text(productCode);

    std::string judgeText;
    CommonResult judge;
    // ReadReply turns the judge request's code and reply into -2 on transport and -3 on refusal.
    // Its nonzero result is returned as it stands.
    if (const int result = ReadReply(HttpReqJudgeAstrict(product, judgeText), judgeText, judge,
                                     ReplyFailure{kTextJudgeAstrict, -2, -3});
        result != 0) {
        return result;
    }

    std::string connectText;
    const int connectCode = HttpReqConnectService(product, 0, connectText);
    if (connectCode != 0) {
        SaveLastErrorText(kCategoryTransport, connectCode, kTextConnectService);
        return -4;
    }
    CleanJsonNull(connectText);
    ConnectResult connect;
    RapidJsonHelper::FromJsonText(connect, connectText);
    // Only 100 counts here. A 104, which FindMachineByConnect can accept, is refused with -7.
    if (connect.status != kStatusInUse) {
        SaveRefusal(connect.status, connect.msg);
        return -7;
    }

    LOG_INFO("server is now restarting ");
    // This check must come before front(), which is undefined on an empty list.
    if (connect.data.ser_data.items.empty()) {
        SaveLastErrorText(kCategoryLocal, kErrBadData, kTextServiceData);
        LOG_ERROR("server data error ");
        return -6;
    }
    std::string repairText;
    // Only the first listed machine is repaired.
    const int repairCode = HttpReqRepairServer(connect.data.ser_data.items.front().cid, repairText);
    if (repairCode != 0) {
        SaveLastErrorText(kCategoryTransport, repairCode, kTextRepairServer);
        return -8;
    }
    CommonResult repaired;
    RapidJsonHelper::FromJsonText(repaired, repairText);
    if (!repaired.success) {
        SaveRefusal(repaired.status, repaired.msg);
        return -9;
    }
    return 0;
}
