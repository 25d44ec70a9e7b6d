// SwitchTimeslotMode, ResetTimeslotServer and ResetTimeslotServer2.
#include "session/BillingMode.h"

#include <optional>
#include <string>

#include "connection/ConnectionRecords.h"
#include "connection/PipeServer.h"
#include "connection/PlayerLaunch.h"
#include "core/CallbackText.h"
#include "core/Callbacks.h"
#include "core/CommonResult.h"
#include "core/Endpoints.h"
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "corelink.h"
#include "session/MachineExit.h"

namespace corelink {
namespace {

// The time-slot threads of the pipe dispatcher switch the billing mode through the export.
[[maybe_unused]] const bool g_switchRegistered = [] {
    // Runs during this file's static initialization. [[maybe_unused]] is there because nothing
    // ever reads the bool.
    SetTimeslotSwitch(&SwitchTimeslotMode);
    return true;
}();

// Where the failures of one reset export go.
struct ResetSteps {
    // textLimit bounds the question. The first pair of codes covers the text request's transport
    // failure and refusal; the second pair covers the reset request. A pair may share a code, as
    // -9 does for ResetTimeslotServer.
    size_t textLimit;
    int textTransport, textRefused, resetTransport, resetRefused;
};

// Two requests with the user's confirmation between them. A declining answer returns 0 without
// resetting, so declining is not an error.
int ResetSystem(const std::string& cid, const ResetSteps& steps) {
    std::string text;
    int code = HttpReqSwitchSystemTxt(cid, text);
    CommonResult described;
    if (const int failed = ReadReply(
            code, text, described, ReplyFailure{kTextResetSystem, steps.textTransport, steps.textRefused})) {
        return failed;
    }
    // The service words the question itself, in its message.
    const std::string question = BoundedText(Utf8ToAnsi(described.msg), steps.textLimit);
    if (RaiseEvent(EVENT_CODE_CONFIRM_RESET, question.c_str(), static_cast<int>(question.size()), 0, 0) !=
        0) {
        return 0;
    }

    // Emptied before it is reused for the reset request's reply.
    text.clear();
    code = HttpReqSwitchSystem(cid, text);
    CommonResult reset;
    return ReadReply(code, text, reset,
                     ReplyFailure{kTextResetSystem, steps.resetTransport, steps.resetRefused});
}

}  // namespace

int HttpReqSwitchTimeslot(const std::string& cid, int switchType, std::string& reply) {
    // switch_type goes out as decimal text, and partner_data carries the session's channel code.
    const std::string body = FormBody()
                                 .Add("cid", cid)
                                 .Add("partner_data", Session().channelCode)
                                 .Add("switch_type", std::to_string(switchType))
                                 .SignedBody();
    return PostLogged("HttpReqSwitchTimeslot", BuildApiUrl(kApiSwitchStatus), body, reply);
}

int HttpReqSwitchSystemTxt(const std::string& cid, std::string& reply) {
    return PostLogged("httpReq_SwitchSystemTxt", BuildApiUrl(kApiSwitchSystemText),
                      FormBody().Add("cid", cid).SignedBody(), reply);
}

int HttpReqSwitchSystem(const std::string& cid, std::string& reply) {
    return PostLogged("HttpReqSwitchSystem", BuildApiUrl(kApiSwitchSystem),
                      FormBody().Add("cid", cid).SignedBody(), reply);
}

}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int SwitchTimeslotMode(const char* sessionToken, int switchType) {
    LOG_INFO("switchtimeslotMode");
    if (!CheckSessionToken(sessionToken)) return -1;
    // Read under the launch's guard: a launch on another thread may be replacing the record.
    // Before the first launch the record is empty and its empty cid goes out: the service answers.
    const ServerData running = CurrentServerData().value_or(ServerData{});
    std::string text;
    const int code = HttpReqSwitchTimeslot(running.cid, switchType, text);
    TimeSlotMode reply;
    // Results: -1 for a bad token, -2 for a transport failure, -3 for a refusal. Otherwise the
    // result is whatever ReadReply gives.
    return ReadReply(code, text, reply, ReplyFailure{kTextTimeSlotSwitch, -2, -3});
}

extern "C" CORELINK_API int ResetTimeslotServer(const char* sessionToken, const char* productCode) {
    if (!CheckSessionToken(sessionToken)) return -1;
    HeldMachine machine;
    // An engaged optional is the failure code to return. An empty one means the machine record was
    // filled.
    if (const std::optional<int> failed =
            FindMachineByConnect(Text(productCode), ConnectLookup{kCategoryService, false}, machine)) {
        return *failed;
    }
    // Both exports differ from each other only in how the machine is found, the question's bound
    // and the codes. Here the text request fails with -7/-9 and the reset with -8/-9.
    return ResetSystem(machine.cid, ResetSteps{kResetTextLimit, -7, -9, -8, -9});
}

extern "C" CORELINK_API int ResetTimeslotServer2(const char* sessionToken, const char* productCode) {
    if (!CheckSessionToken(sessionToken)) return -1;
    HeldMachine machine;
    if (const std::optional<int> failed = FindMachineByServiceStatus(Text(productCode), machine))
        return *failed;
    // This export finds the machine by service status and bounds the question by
    // kConfirmTextLimit. The text request fails with -3/-4 and the reset with -5/-6.
    return ResetSystem(machine.cid, ResetSteps{kConfirmTextLimit, -3, -4, -5, -6});
}
