// The push handlers that complete a connection or tell the user something, the requests they
// send, and the free-resource offer they keep.
#include "push/PushEvents.h"

#include <mutex>
#include <string_view>

#include "connection/PlayerLaunch.h"
#include "core/CallbackText.h"
#include "core/Callbacks.h"
#include "core/Endpoints.h"
#include "core/HttpClient.h"
#include "core/JsonText.h"
#include "core/LastError.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/RapidJsonHelper.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "corelink.h"
#include "push/PushDispatcher.h"

namespace corelink {
namespace {

using RapidJsonHelper::FromJsonText;
using RapidJsonHelper::ToJsonText;

// The fixed notice RestartFinishProc logs and raises before it reads the message. Unlike the other
// prompts, it does not pass through PushText.
constexpr char kRestartFinished[] = "服务重启完成，请重新连接服务!";

// Guards g_keptOffer. FreeResouceProc writes it on its handler thread while KeptFreeResourceOffer
// and ClearFreeResourceOffer reach it from other threads, so each access assigns, copies or clears
// the whole text under this lock.
std::mutex g_offerMutex;
std::string g_keptOffer;

// Reads a handler's message into its record; nulls become empty texts where asked.
template <class Record>
Record ReadPush(const std::string& message, bool cleanNulls) {
    Record record;
    if (cleanNulls) {
        // CleanJsonNull works on a string it can change, and the handler's message is const, so
        // the text is copied first.
        std::string text = message;
        CleanJsonNull(text);
        FromJsonText(record, text);
    } else {
        FromJsonText(record, message);
    }
    return record;
}

// A prompt or notice as the front end shows it: in its code page, bounded by its buffer.
std::string PushText(std::string_view utf8) { return BoundedText(Utf8ToAnsi(utf8), kPushTextLimit); }

int RaiseText(int code, const std::string& text, int value1 = 0) {
    // The front end's answer comes back as the result. The handlers treat 0 as "go on" and
    // anything else as "stop". value1 rides along as the third argument; QueueReturnProc passes 60
    // there.
    return RaiseEvent(code, text.c_str(), static_cast<int>(text.size()), value1, 0);
}

void CancelUse(const std::string& resourceId) {
    // The reply and the result are not read. Every caller goes on the same way whether the cancel
    // succeeded or not.
    std::string reply;
    HttpReqCancelUse(resourceId, reply);
}

// Starts the player for a machine the service assigned; a failure is the last error.
int Launch(const ServerData& server, const std::string& productCode) {
    const int start = LaunchWithConnectParams(kAppModeNew, server, productCode);
    // A failure is saved under the player category with kTextFile. That is why callers that report
    // it raise ErrorMessage(kTextFile).
    if (start != 0) SaveLastErrorText(kCategoryPlayer, start, kTextFile);
    return start;
}

// Machines carry passwords and session keys: what the log gets is masked.
std::string ForLog(const RapidJsonHelper::JsonBase& record) { return MaskedReply(ToJsonText(record)); }

}  // namespace

int HttpReqConnectByQueue(const WebResourceDataDetail1& detail, std::string& reply) {
    // Sends most of the queue-ready detail back, plus the session's user name. QueueReturnProc
    // reads the reply as QueueSerData.
    const std::string body = FormBody()
                                 .Add("login_name", detail.login_name)
                                 .Add("pcode", detail.pcode)
                                 .Add("product_vip", detail.product_vip)
                                 .Add("productcode", detail.productcode)
                                 .Add("resourceid", detail.resourceid)
                                 .Add("time_slot_in", std::to_string(detail.time_slot_in))
                                 .Add("uname", Session().userName)
                                 .SignedBody();
    return PostLogged("HttpReqConnectByQueue", BuildApiUrl(kApiConnectByQueue), body, reply);
}

int HttpReqQueueAssist(const std::string& productCode, const std::string& loginName, std::string& reply) {
    const std::string body = FormBody()
                                 .Add("login_name", loginName)
                                 .Add("nettype", "1")
                                 .Add("productcode", productCode)
                                 .Add("uname", Session().userName)
                                 .SignedBody();
    // Goes through HttpClient directly rather than PostLogged, so this request and its reply are
    // not logged like the others.
    return HttpClient().Post(BuildApiUrl(kApiConnectByAssist), body, reply);
}

int HttpReqCancelUse(const std::string& resourceId, std::string& reply) {
    const std::string body = FormBody().Add("resourceid", resourceId).SignedBody();
    return PostLogged("HttpReqCancelUse", BuildApiUrl(kApiCancelUseStatus), body, reply);
}

int HttpReqEnterByIdcPush(const std::string& token, const std::string& selection, std::string& reply) {
    const std::string url = BuildServicesUrl(kServicesEnterByIdcPush);
    // Body() rather than SignedBody(): the token that PostWithTokenLogged sends identifies the
    // user instead.
    const std::string body = FormBody().Add("select_idc", selection).Body();
    return PostWithTokenLogged(url, body, token, reply);
}

std::string KeptFreeResourceOffer() {
    std::lock_guard<std::mutex> lock(g_offerMutex);
    // The copy is made under the lock, so a reader never sees an offer that FreeResouceProc is
    // halfway through replacing.
    return g_keptOffer;
}

void ClearFreeResourceOffer() {
    std::lock_guard<std::mutex> lock(g_offerMutex);
    g_keptOffer.clear();
}

void QueueReturnProc(const std::string& message) {
    const WebResourceDataDetail1 detail = ReadPush<WebResource1>(message, true).data.package.data;
    // time_slot_in decides the prompt. With time_slot_in 1 the prompt is time_slot_txt; with 0 or
    // any other value it is txt.
    const std::string prompt = PushText(detail.time_slot_in == 1 ? detail.time_slot_txt : detail.txt);
    LOG_WARN("queue ready,if connect?");
    const int answer = RaiseText(EVENT_CODE_QUEUE_READY, prompt, 60);
    LOG_WARN("QueueReturnProc:%d\n", answer);
    // Declining gives the resource back at once with CancelUse, so it is not left held for a user
    // who said no.
    if (answer != 0) {
        CancelUse(detail.resourceid);
        LOG_WARN("user refuse to connect by queue ");
        return;
    }

    std::string reply;
    const int code = HttpReqConnectByQueue(detail, reply);
    // On a transport failure the machine is given back and the error saved, but no event is
    // raised. The front end learns of it only through the last error.
    if (code != 0) {
        CancelUse(detail.resourceid);
        SaveLastErrorText(kCategoryTransport, code, kTextConnectByQueue);
        return;
    }
    CleanJsonNull(reply);
    QueueSerData machine;
    FromJsonText(machine, reply);
    if (!machine.success) {
        // Unless it is given back the machine stays set aside for nobody, and the user, who
        // said yes, would wait for a player that never comes: tell them as a failed start.
        LOG_ERROR("connect streamplayer by queue failed ");
        CancelUse(detail.resourceid);
        if (machine.msg.empty()) {
            SaveLastErrorText(kCategoryService, 0, kTextServiceData);
        } else {
            SaveRefusal(0, machine.msg);
        }
        RaiseText(EVENT_CODE_PLAYER_START_FAILED, ErrorMessage(kTextFile));
        return;
    }
    LOG_INFO("connect streamplayer by queue ");
    // Launch has already saved the error, and no event is raised here. This differs from
    // ServerReadyProc, which raises EVENT_CODE_PLAYER_START_FAILED.
    if (const int start = Launch(ToServerData(machine.data), detail.productcode); start != 0) {
        LOG_ERROR("connect streamplayer failed[%d] ", start);
    }
}

void ServerReadyProc(const std::string& message) {
    // Read without cleaning nulls. A declining answer just returns; unlike QueueReturnProc, no
    // cancel request is sent.
    const ServerReadyDetail detail = ReadPush<ServerReadyDataResp>(message, false).data.package.data;
    const int answer = RaiseText(EVENT_CODE_MACHINE_READY, PushText(detail.txt));
    LOG_WARN("ServerReadyProc:%d", answer);
    if (answer != 0) return;

    std::string reply;
    const int code = HttpReqQueueAssist(detail.productcode, detail.login_name, reply);
    // Failures of the assist request and of its reply are only logged. Only a failed launch below
    // reaches the front end.
    if (code != 0) {
        LOG_ERROR("HttpReqQueueAssist failed[%d] ", code);
        return;
    }
    QueueAssist machine;
    FromJsonText(machine, reply);
    if (!machine.success) {
        LOG_ERROR("QueueAssist error ");
        return;
    }
    if (const int start = Launch(ToServerData(machine.data), detail.productcode); start != 0) {
        RaiseText(EVENT_CODE_PLAYER_START_FAILED, ErrorMessage(kTextFile));
        LOG_ERROR("fail error[%d]", start);
    }
}

void RestartFinishProc(const std::string& message) {
    LOG_ERROR("notice content:%s", kRestartFinished);
    // The user is asked before the message is even parsed, so a declined restart never reads or
    // logs the machine's details.
    if (RaiseText(EVENT_CODE_RESTART_FINISHED, kRestartFinished) != 0) {
        LOG_ERROR("client didnot enter game");
        return;
    }
    // The raw message carries the machine's password and session key, hence the masking here and
    // in ForLog.
    LOG_ERROR("notice content:%s", MaskedReply(message).c_str());
    const RebootOK reboot = ReadPush<RebootOkResp>(message, true).data.package;
    LOG_ERROR("reboot msg:%s", ForLog(reboot).c_str());
    const ServerData server = ToServerData(reboot.data);
    LOG_INFO("connect streamplayer by reboot proc ");
    LOG_INFO("%s", ForLog(server).c_str());
    // The ServerDataReboot overload of ToServerData keeps the machine's own tool port. productcode
    // comes from the reboot data, because ServerData has no such field.
    if (const int start = Launch(server, reboot.data.productcode); start != 0) {
        LOG_ERROR("connect streamplayer failed[%d] ", start);
    }
}

void DeductFailProc(const std::string& message) {
    LOG_INFO("DeductFailProc");
    // The front end's answer is ignored: this push only informs.
    const DeductFailDetail detail = ReadPush<DeductFailResp>(message, false).data.package.data;
    RaiseText(EVENT_CODE_DEDUCT_FAILED, PushText(detail.txt));
}

void ServerInvalidProc(const std::string& message) {
    LOG_INFO("ServerInvalidProc");
    // Reads the same detail shape as DeductFailProc, through the ServerInvalidDetail alias.
    const ServerInvalidDetail detail = ReadPush<ServerInvalidResp>(message, false).data.package.data;
    RaiseText(EVENT_CODE_MACHINE_INVALID, PushText(detail.txt));
}

void CancellationNoticeProc(const std::string& message) {
    const EchoMsgDetail detail = ReadPush<EchoMsgResp>(message, true).data.package.data;
    // Converted once, so the log and the event show the same bounded text.
    const std::string notice = PushText(detail.txt);
    LOG_ERROR("notice content:%s", notice.c_str());
    RaiseText(EVENT_CODE_CANCELLATION_NOTICE, notice);
}

void FreeResouceProc(const std::string& message) {
    LOG_ERROR("FreeResouceProc");
    // Taken as .data.package with no .data after it, because the offer's fields sit in the package
    // itself.
    const FreeResource1 offer = ReadPush<FreeResourceResp>(message, false).data.package;
    const std::string notice = PushText(offer.msg);
    // ToJsonText writes the fields in Fields() order, and this text is what KeptFreeResourceOffer
    // later hands out.
    const std::string text = ToJsonText(offer);
    LOG_ERROR("machineMsg data:%d", static_cast<int>(text.size()));
    // An offer that does not fit is dropped whole; the one kept before stays good.
    if (text.size() + 1 >= kKeptOfferBytes) return;
    {
        // Worked example: 8190 bytes of text plus its NUL is 8191, which is kept; 8191 bytes gives
        // 8192 and is dropped. The notice below is raised only when the offer was kept.
        std::lock_guard<std::mutex> lock(g_offerMutex);
        g_keptOffer = text;
    }
    LOG_ERROR("callback");
    RaiseText(EVENT_CODE_FREE_RESOURCE_OFFER, notice);
}

}  // namespace corelink
