// LogoutServer, LogoutServer2 and RestartServer: each asks the service what the step means,
// asks the user, and only then gives the machine back or restarts it. The player is told to
// close (or, out of the pipes' reach, ended by its process) once the service has accepted, so a
// refused step leaves the user's session as it was.
#include "session/MachineExit.h"

#include <string>
#include <string_view>
#include <system_error>

#include "account/RechargeTiers.h"
#include "connection/ConnectionRequests.h"
#include "connection/PipeServer.h"
#include "connection/PlayerLaunch.h"
#include "core/CallbackText.h"
#include "core/Callbacks.h"
#include "core/CommonResult.h"
#include "core/Endpoints.h"
#include "core/JsonText.h"
#include "core/LastError.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "core/Workers.h"
#include "corelink.h"

namespace corelink {
namespace {

using RapidJsonHelper::FromJsonText;

constexpr char kRestartQuestion[] = "确认重启？重启服务将需要1~2分钟左右。";
// What the exit statistics report as the delay of a log-out.
constexpr int kExitDelayMs = 10;

int TransportFailure(int curlCode, int tableText, int result) {
    SaveLastErrorText(kCategoryTransport, curlCode, tableText);
    return result;
}

int Refused(int category, int code, const std::string& msg, int result) {
    SaveLastError(category, code, Utf8ToAnsi(msg));
    return result;
}

FormBody MachineFields(const HeldMachine& machine) {
    FormBody body;
    body.Add("c_type", std::to_string(machine.c_type)).Add("cid", machine.cid);
    return body;
}

// The user is asked with a text of the call's own; 0 goes ahead.
int Confirm(int code, std::string_view text) {
    const std::string own = BoundedText(text, kConfirmTextLimit);
    return RaiseEvent(code, own.c_str(), static_cast<int>(own.size()), 0, 0);
}

// The machine is gone or restarting: the player has nothing left to show. The step has been
// taken whether the player heard it or not; one the close does not reach is ended by its process.
void ClosePlayer() {
    const int sent = CommuServerSend(NewPipeMessage(protocol::COMMU_CLOSE, 0, 0));
    if (sent == 0) return;
    LOG_WARN("close message not delivered to the player: %d ", sent);
    EndPlayerByProcess();
}

void StartExitStatistics() {
    try {
        Workers::Instance().Start("LogoutServerlogProc", [user = Session().userName] {
            std::string reply;
            HttpReqLogoutServerlog(user, kExitDelayMs, reply);
        });
    } catch (const std::system_error& e) {
        LOG_ERROR("cannot start the exit statistics: %s", e.what());
    }
}

// Where the failures of one log-out export go: its results and the categories of its refusals.
struct LogoutSteps {
    int textTransport, textRefused, textRefusalCategory;
    int exitTransport, exitRefused, exitRefusalCategory;
    bool figuresInPartnerModes;  // partner hosts are shown the figures, not the service's text
};

int LogOut(const HeldMachine& machine, const LogoutSteps& steps) {
    std::string text;
    int code = HttpReqLogoutServerTxt(machine, text);
    if (code != 0) return TransportFailure(code, kTextLogoutApply, steps.textTransport);
    CleanJsonNull(text);
    LogoutResult exit;
    FromJsonText(exit, text);
    if (!exit.success) return Refused(steps.textRefusalCategory, exit.status, exit.msg, steps.textRefused);

    const bool figures = steps.figuresInPartnerModes && Session().mode != 1;
    const int answer = Confirm(EVENT_CODE_CONFIRM_LOGOUT,
                               figures ? RapidJsonHelper::ToJsonText(exit.data) : Utf8ToAnsi(exit.txt));
    LOG_INFO("logout cancel ret:%d", answer);
    if (answer != 0) return 0;

    text.clear();
    code = HttpReqLogoutServer(machine, text);
    if (code != 0) return TransportFailure(code, kTextLogout, steps.exitTransport);
    CleanJsonNull(text);
    LogoutSuccess done;
    FromJsonText(done, text);
    if (!done.success)
        return Refused(steps.exitRefusalCategory, kErrLogoutRefused, done.msg, steps.exitRefused);

    ClosePlayer();
    StartExitStatistics();
    LOG_INFO("logout ok");
    return 1;
}

}  // namespace

int HttpReqLogoutServerTxt(const HeldMachine& machine, std::string& reply) {
    return PostLogged("HttpReqLogoutServerTxt", BuildApiUrl(kApiExitServerText),
                      MachineFields(machine).SignedBody(), reply);
}

int HttpReqLogoutServer(const HeldMachine& machine, std::string& reply) {
    const std::string body = MachineFields(machine).SignedBody();
    const size_t start = reply.size();
    const int code = PostLogged("HttpReqLogoutServer", BuildApiUrl(kApiExitServer), body, reply);
    LOG_INFO("%s", MaskedFormBody(body).c_str());
    LOG_INFO("%s", MaskedReply(std::string_view(reply).substr(start)).c_str());
    return code;
}

int HttpReqRestartServer(const HeldMachine& machine, std::string& reply) {
    return PostLogged("HttpReqRestartServer", BuildApiUrl(kApiRestart), MachineFields(machine).SignedBody(),
                      reply);
}

int HttpReqLogoutServerlog(const std::string& userName, int delayMs, std::string& reply) {
    const std::string body = FormBody()
                                 .Add("actionSign", "exit_server")
                                 .Add("delayTime", std::to_string(delayMs) + "ms")
                                 .Add("deviceSign", "flow")
                                 .Add("serviceIp", "")
                                 .Add("uname", userName)
                                 .SignedBody();
    return PostLogged("HttpReqLogoutServerlog", BuildStatUrl(kStatDelayLog), body, reply);
}

std::optional<int> FindMachineByConnect(const std::string& productCode, const ConnectLookup& lookup,
                                        HeldMachine& machine) {
    std::string text;
    int code = HttpReqJudgeAstrict(productCode, text);
    if (code != 0) return TransportFailure(code, kTextJudgeAstrict, -2);
    CleanJsonNull(text);
    CommonResult account;
    FromJsonText(account, text);
    if (!account.success) return Refused(lookup.accountRefusalCategory, account.status, account.msg, -3);

    text.clear();
    code = HttpReqConnectService(productCode, 0, text);
    if (code != 0) return TransportFailure(code, kTextConnectService, -4);
    CleanJsonNull(text);
    ConnectResult connect;
    FromJsonText(connect, text);
    if (connect.status != 100 && !(lookup.accept104 && connect.status == 104)) {
        return Refused(kCategoryService, connect.status, connect.msg, -5);
    }
    if (connect.data.ser_data.items.empty()) {
        SaveLastErrorText(kCategoryLocal, kErrBadData, kTextServiceData);
        LOG_ERROR("server data error ");
        return -6;
    }
    const ServerData& first = connect.data.ser_data.items.front();
    machine = HeldMachine{first.cid, first.c_type};
    return std::nullopt;
}

std::optional<int> FindMachineByServiceStatus(const std::string& productCode, HeldMachine& machine) {
    // The service status serves the front end's own app only, and refuses others as a wrong token.
    if (!Session().ownApp) {
        SaveLastErrorText(kCategoryToken, kErrToken, kTextToken);
        LOG_ERROR("check sdktoken failed ");
        return -2;
    }
    UserServiceStatusData status;
    if (ReadUserServiceStatus(productCode, status) != 0) return -2;
    machine = HeldMachine{std::to_string(status.cid), status.c_type};
    return std::nullopt;
}

}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int LogoutServer(const char* sessionToken, const char* productCode) {
    LOG_INFO("logout server");
    if (!CheckSessionToken(sessionToken)) return -1;
    HeldMachine machine;
    if (const std::optional<int> failed =
            FindMachineByConnect(Text(productCode), ConnectLookup{kCategoryTransport, true}, machine)) {
        return *failed;
    }
    return LogOut(machine, LogoutSteps{-7, -8, kCategoryTransport, -9, -10, kCategoryTransport, true});
}

extern "C" CORELINK_API int LogoutServer2(const char* sessionToken, const char* productCode) {
    LOG_INFO("logout server2");
    if (!CheckSessionToken(sessionToken)) return -1;
    HeldMachine machine;
    if (const std::optional<int> failed = FindMachineByServiceStatus(Text(productCode), machine))
        return *failed;
    return LogOut(machine, LogoutSteps{-3, -4, kCategoryService, -5, -6, kCategoryService, false});
}

extern "C" CORELINK_API int RestartServer(const char* sessionToken, const char* productCode) {
    LOG_INFO("restart server");
    if (!CheckSessionToken(sessionToken)) return -1;
    HeldMachine machine;
    if (const std::optional<int> failed =
            FindMachineByConnect(Text(productCode), ConnectLookup{kCategoryService, false}, machine)) {
        return *failed;
    }
    if (Confirm(EVENT_CODE_CONFIRM_RESTART, kRestartQuestion) != 0) return 0;

    std::string text;
    const int code = HttpReqRestartServer(machine, text);
    if (code != 0) return TransportFailure(code, kTextRestart, -7);
    CleanJsonNull(text);
    CommonResult restarted;
    FromJsonText(restarted, text);
    if (!restarted.success) return Refused(kCategoryTransport, 0, restarted.msg, -8);
    ClosePlayer();
    return 0;
}
