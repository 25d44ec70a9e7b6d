// Giving a machine back, restarting it and resetting its system, each with the text the user
// is shown first; and the statistics of a log-out.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "Endpoints.h"
#include "Hosts.h"
#include "MachineExitData.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

ScriptedReply NoSuchMachine() { return ScriptedReply::Refuse(40013, "连接不存在"); }

// The machine a request names while someone still holds it. The connect replies name a machine
// by its cid, the user's service status by the cid's number. A request that sends c_type must
// send the machine's own.
struct Named {
    std::optional<Machine> machine;
    std::optional<ScriptedReply> refusal;
};

std::optional<Machine> MachineNamed(const Call& call) {
    const std::string cid = call.Field("cid");
    std::optional<Machine> machine = call.store.Connection().MachineOf(cid);
    const bool number =
        !cid.empty() && std::all_of(cid.begin(), cid.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!machine && number) machine = call.store.Connection().MachineOf("c-" + cid);
    return machine;
}

Named HeldMachine(const Call& call) {
    const std::optional<Machine> machine = MachineNamed(call);
    if (!machine || call.store.Connection().IsReleased(machine->cid)) return {std::nullopt, NoSuchMachine()};
    if (call.Has("c_type") && call.Field("c_type") != std::to_string(machine->c_type)) {
        return {std::nullopt, BadParameter()};
    }
    return {machine, std::nullopt};
}

ScriptedReply ExitText(const Call& call) {
    const Named named = HeldMachine(call);
    if (named.refusal) return *named.refusal;
    const MachineExitTexts texts = call.store.MachineExit().Texts();
    return Succeed([&](JsonOut& json) {
        Member(json, "txt", texts.logoutTxt);
        json.Key("data");
        json.StartObject();
        json.Key("type");
        json.Int(texts.type);
        json.Key("leftTime");
        json.Int(texts.leftTime);
        json.Key("refundMoney");
        json.Int(texts.refundMoney);
        json.EndObject();
    });
}

// The machine goes back to the service; asking again about it is refused.
ScriptedReply Exit(const Call& call) {
    const Named named = HeldMachine(call);
    if (named.refusal) return *named.refusal;
    call.store.Connection().Release(named.machine->cid);
    return Succeed([&](JsonOut& json) {
        json.Key("data");
        json.StartObject();
        Member(json, "idc_id", "7");
        Member(json, "ser_id", named.machine->cid);
        Member(json, "start_time", "2026-12-14 09:00:00");
        Member(json, "end_time", "2026-12-14 10:00:00");
        json.EndObject();
    });
}

ScriptedReply Restart(const Call& call) {
    const Named named = HeldMachine(call);
    return named.refusal ? *named.refusal : ScriptedReply::Ok();
}

// The reset's question comes in the message.
ScriptedReply ResetText(const Call& call) {
    const Named named = HeldMachine(call);
    if (named.refusal) return *named.refusal;
    return Succeed(1, call.store.MachineExit().Texts().resetTxt, [](JsonOut&) {});
}

ScriptedReply Reset(const Call& call) {
    const Named named = HeldMachine(call);
    return named.refusal ? *named.refusal : ScriptedReply::Ok();
}

// delayTime is a whole number of milliseconds followed by "ms".
ScriptedReply DelayLog(const Call& call) {
    const std::string delay = call.Field("delayTime");
    const bool wellFormed =
        delay.size() > 2 && delay.compare(delay.size() - 2, 2, "ms") == 0 &&
        std::all_of(delay.begin(), delay.end() - 2, [](unsigned char c) { return std::isdigit(c); });
    if (!wellFormed || call.Field("actionSign").empty() || !call.store.User(call.Field("uname"))) {
        return BadParameter();
    }
    return ScriptedReply::Ok();
}

}  // namespace

std::vector<Endpoint> MachineExitEndpoints() {
    return {
        {"/api/index.php/serverMange/exit_server_txt",
         "POST",
         kApi,
         AuthRule::Signed,
         {"c_type", "cid"},
         ExitText},
        {"/api/index.php/serverMange/exit_server", "POST", kApi, AuthRule::Signed, {"c_type", "cid"}, Exit},
        {"/api/index.php/serverMange/restart", "POST", kApi, AuthRule::Signed, {"c_type", "cid"}, Restart},
        {"/api/index.php/serverMange/switchSystemText", "POST", kApi, AuthRule::Signed, {"cid"}, ResetText},
        {"/api/index.php/serverMange/switchSystem", "POST", kApi, AuthRule::Signed, {"cid"}, Reset},
        {"/api/v1/delaylog",
         "POST",
         kStatistics,
         AuthRule::Signed,
         {"actionSign", "delayTime", "deviceSign", "serviceIp", "uname"},
         DelayLog},
    };
}

}  // namespace testbed
