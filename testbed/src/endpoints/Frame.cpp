// The start-up statistics and the partner check.
#include "Endpoints.h"

#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

ScriptedReply PcLoginLog(const Call&) { return ScriptedReply::Ok(); }

// The catalogue script serves many operations under one path; an operation it does not know
// is a parameter error, as the service answers it.
ScriptedReply UnknownOperation(const Call&) { return BadParameter(); }

ScriptedReply CheckPartners(const Call& call) {
    if (call.store.IsRequestToken(call.Field("token"))) return ScriptedReply::Ok();
    return ScriptedReply::Refuse(40001, "商户验证失败");
}

}  // namespace

std::vector<Endpoint> FrameEndpoints() {
    return {
        {"/api/v1/pcloginlog",
         "POST",
         kStatistics,
         AuthRule::StatisticsKey,
         {"channelcode", "mark", "nstatus", "partner", "sign", "type", "uname", "version"},
         PcLoginLog},
        {"/api/v1/checkPartners",
         "POST",
         kOpen,
         AuthRule::Signed,
         {"pkg", "token", "version"},
         CheckPartners},
        {"/api/apk/get_allList.php", "POST", kGateway, AuthRule::Signed, {"op_type"}, UnknownOperation},
    };
}

}  // namespace testbed
