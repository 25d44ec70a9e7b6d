// The session commands' side of the service: the services a user holds now, and the repair of
// a running machine's connection.
#include <optional>
#include <string>

#include "ConnectionService.h"
#include "Endpoints.h"
#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

// Only the session of the latest sign-in may ask; the list names each machine the user holds
// now (handed out, neither given back by a log-out nor run out), never its secrets. Status 100
// says services are in use.
ScriptedReply ListInUseService(const Call& call) {
    const std::optional<TestUser> user = call.store.User(call.Field("uname"));
    if (!user) return UnknownUser();
    const std::string token = call.Field("token");
    if (token.empty() || token != user->userToken)
        return ScriptedReply::Refuse(40003, "登录已失效，请重新登录");
    if (call.Field("mark") != "16" || call.Field("version").empty()) return BadParameter();
    const std::vector<Machine> held = call.store.Connection().InUse(user->name);
    constexpr int kInUse = 100;
    return Succeed(held.empty() ? 1 : kInUse, "ok", [&](JsonOut& json) {
        json.Key("data");
        json.StartArray();
        for (const Machine& machine : held) {
            json.StartObject();
            Member(json, "cid", machine.cid);
            Member(json, "productcode", machine.productcode);
            Member(json, "pcode", machine.pcode);
            Member(json, "etime", machine.etime);
            json.EndObject();
        }
        json.EndArray();
    });
}

ScriptedReply RepairServerConnect(const Call& call) {
    if (!call.store.Connection().MachineOf(call.Field("cid")))
        return ScriptedReply::Refuse(40013, "连接不存在");
    return ScriptedReply::Ok();
}

}  // namespace

std::vector<Endpoint> SessionCommandEndpoints() {
    return {
        {"/api/index.php/service/list_inuse_service",
         "POST",
         kApi,
         AuthRule::Signed,
         {"mark", "token", "uname", "version"},
         ListInUseService},
        {"/api/index.php/serverMange/repair_server_connect",
         "POST",
         kApi,
         AuthRule::Signed,
         {"cid"},
         RepairServerConnect},
    };
}

}  // namespace testbed
