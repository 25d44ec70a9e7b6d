// The connection flow's requests; their replies come with the flow itself.
#include "Endpoints.h"

#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

ScriptedReply NotConnecting(const Call&) { return ScriptedReply::Refuse(0, "暂时无法连接服务"); }

}  // namespace

std::vector<Endpoint> ConnectionEndpoints() {
    return {
        {"/api/apk/get_allList.php",
         "POST",
         kGateway,
         AuthRule::Signed,
         {"op_type", "product_code", "uname"},
         NotConnecting,
         "judge_userAstrict"},
        {"/api/index.php/service/connect_service_choice",
         "POST",
         kApi,
         AuthRule::Signed,
         {"productcode", "time_slot_in", "time_slot_notice", "token", "uname", "versionNum", "version_code",
          "vip"},
         NotConnecting},
        {"/api/index.php/queue/insert",
         "POST",
         kApi,
         AuthRule::Signed,
         {"cque_data", "time_slot_in", "param_pub", "uname"},
         NotConnecting},
        {"/api/index.php/queue/delete", "POST", kApi, AuthRule::Signed, {"uname"}, NotConnecting},
        {"/api/index.php/service/connect_service_by_anliang",
         "POST",
         kApi,
         AuthRule::Signed,
         {"consume_data", "param_pub", "uname"},
         NotConnecting},
        {"/api/index.php/service/connect_service_by_confirm",
         "POST",
         kApi,
         AuthRule::Signed,
         {"confirm_data", "uname", "param_pub"},
         NotConnecting},
        {"/api/index.php/service/anliang_confirm",
         "POST",
         kApi,
         AuthRule::Signed,
         {"anliang_confirm_data", "param_pub", "uname"},
         NotConnecting},
        {"/api/index.php/service/connect_service_by_timeInterval",
         "POST",
         kApi,
         AuthRule::Signed,
         {"consume_data", "param_pub", "uname"},
         NotConnecting},
        {"/api/index.php/service/switchStatus",
         "POST",
         kApi,
         AuthRule::Signed,
         {"cid", "switch_type"},
         NotConnecting},
    };
}

}  // namespace testbed
