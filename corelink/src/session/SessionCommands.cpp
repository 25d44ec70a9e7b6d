// The exports that steer the running player, leave the queue, take the free-resource offer
// and list the services in use.
#include "session/SessionCommands.h"

#include <cstdint>
#include <string>

#include "connection/ConnectionRequests.h"
#include "connection/PipeServer.h"
#include "core/CommonResult.h"
#include "core/Endpoints.h"
#include "core/HttpClient.h"
#include "core/LastError.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "corelink.h"
#include "push/PushEvents.h"

namespace corelink {
namespace {

// GetProductInUseService and ChangeToUsingFreeResource hand out through the same buffer.
ResultBuffer<kListBufferSize> g_inUseBuffer;

// A command that did not reach the player is a failure the front end must see: the last error
// carries the send's result (1 no player, -1 the write).
int Sent(int sent) {
    if (sent == 0) return 0;
    SaveLastErrorText(kCategoryLocal, sent, kTextModuleLink);
    LOG_ERROR("commu server send failed ");
    return -2;
}

int SendToPlayer(int16_t type, int32_t value1, int32_t value2) {
    return Sent(CommuServerSend(NewPipeMessage(type, value1, value2)));
}

}  // namespace

std::string SelectionOf(const FreeResource1& offer) {
    FreeResourceSelection selection;
    selection.resid = offer.resid;
    selection.select_idc = offer.idc_id;
    return RapidJsonHelper::ToJsonText(selection);
}

int HttpReqGetProductInUseService(std::string& reply) {
    LOG_INFO("HttpReqGetProductInUseService");
    const SessionState& s = Session();
    FieldMap fields{{"mark", "16"}, {"version", "6.2.2.24"}, {"uname", s.userName}, {"token", s.userToken}};
    AddAuthSign(fields);
    const std::string url = BuildApiUrl(kApiListInuseService);
    const std::string body = BuildQueryString(fields);
    LOG_INFO("%s", url.c_str());
    LOG_INFO("%s", MaskedFormBody(body).c_str());
    const size_t start = reply.size();
    const int code = HttpClient().Post(url, body, reply);
    LOG_INFO("%s", MaskedReply(std::string_view(reply).substr(start)).c_str());
    return code;
}

}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int ChangeBitrate(const char* sessionToken, int bitrateMode) {
    LOG_INFO("changebitrate");
    if (!CheckSessionToken(sessionToken)) return -1;
    return SendToPlayer(protocol::COMMU_BITRATE, bitrateMode, 0);
}

extern "C" CORELINK_API int ChangeDisplayMode(const char* sessionToken, int displayMode) {
    if (!CheckSessionToken(sessionToken)) return -1;
    return SendToPlayer(protocol::COMMU_DISMODE, displayMode, 0);
}

extern "C" CORELINK_API int CloseServer(const char* sessionToken) {
    LOG_INFO("close server");
    if (!CheckSessionToken(sessionToken)) return -1;
    return SendToPlayer(protocol::COMMU_CLOSE, 0, 0);
}

extern "C" CORELINK_API int ChangeGameMode(const char* sessionToken, int gameMode) {
    if (!CheckSessionToken(sessionToken)) return -1;
    // The player knows game modes 2 and 3 only; callers of old were told any other mode with
    // this code and text, and still read them so.
    if (gameMode != 2 && gameMode != 3) {
        SaveLastErrorText(kCategoryLocal, kErrBuffer, kTextMemory);
        LOG_ERROR("memory allocate failed ");
        return -3;
    }
    return SendToPlayer(protocol::COMMU_GAMEMODE, gameMode, 1);
}

extern "C" CORELINK_API int DeQueue(const char* sessionToken) {
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqOutQueue(replyText);
    if (code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextOutQueue);
        return -2;
    }
    CleanJsonNull(replyText);
    CommonResult reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (!reply.success) {
        // The front end has always read a refused queue leave under the transport category.
        SaveLastError(kCategoryTransport, reply.status, Utf8ToAnsi(reply.msg));
        return -3;
    }
    return 0;
}

extern "C" CORELINK_API int GetProductInUseService(const char* sessionToken, const char** resultText,
                                                   unsigned int* resultLength) {
    LOG_INFO("GetProductInUseService");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqGetProductInUseService(replyText);
    if (code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextServicesInUse);
        return -2;
    }
    // The service's own text: the caller reads its status, a refusal included.
    return g_inUseBuffer.HandOut(replyText, resultText, resultLength, -4);
}

extern "C" CORELINK_API int ChangeToUsingFreeResource(const char* sessionToken, const char** resultText,
                                                      unsigned int* resultLength) {
    LOG_INFO("GetProductInUseService");
    if (!CheckSessionToken(sessionToken)) return -1;
    const std::string offerText = KeptFreeResourceOffer();
    LOG_ERROR("%s", offerText.c_str());
    // Without an offer there is nothing to choose: an empty selection would only be refused,
    // or worse, taken for a choice of the user's.
    if (offerText.empty()) {
        SaveLastError(kCategoryLocal, kErrNoOffer, kNoOfferMessage);
        LOG_ERROR("no free resource offer kept ");
        return 1;
    }
    FreeResource1 offer;
    RapidJsonHelper::FromJsonText(offer, offerText);

    std::string replyText;
    const int code = HttpReqEnterByIdcPush(Session().wssToken, SelectionOf(offer), replyText);
    if (code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextServicesInUse);
        return 1;
    }
    CommonResult2 reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (reply.code != 200) {
        SaveRefusal(reply.code, reply.msg);
        return 1;
    }
    return g_inUseBuffer.HandOut(offerText, resultText, resultLength, -4);
}
