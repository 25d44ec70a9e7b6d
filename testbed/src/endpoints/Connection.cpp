// The connection service: the account check, the connect request and the follow-ups its
// statuses lead to, the queue, the machines taken from the queue or by a push, and the
// free-resource offer taken at the services gateway.
#include <rapidjson/document.h>

#include <optional>
#include <string>

#include "ConnectionService.h"
#include "Endpoints.h"
#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

// This refusal is used when connect data sent back does not map to a product for that user, that
// is, when ProductOf yields nothing.
ScriptedReply UnknownConnectData() { return ScriptedReply::Refuse(40012, "连接数据无效"); }

// The service's own text for a connect status.
std::string StatusText(int status) {
    // This text is used only when the plan supplies no msg of its own. A status with no case, such
    // as 111, gets the default text.
    switch (status) {
        case 100:
            return "您有正在使用的服务";
        case 101:
            return "账户余额不足";
        case 102:
            return "账户已被冻结";
        case 103:
            return "您已在排队中";
        case 104:
            return "当前服务暂不可用";
        case 105:
            return "暂无空闲机器，是否排队？";
        case 106:
            return "是否按量计费？";
        case 107:
            return "是否确认连接？";
        case 108:
            return "请先测速";
        case 109:
            return "服务维护中";
        case 110:
            return "您已有服务在使用，是否再开一台？";
        case 112:
            return "账户使用受限";
        case 113:
            return "是否使用包时段？";
        case 114:
            return "是否切换到包时段？";
        case 115:
            return "请重新测速";
        default:
            return "未知状态";
    }
}

std::string AccountText(int status) {
    // Only 100 also makes JudgeAstrict report success true. Other statuses without a case, such as
    // 101, get the default text.
    switch (status) {
        case 100:
            return "可以连接";
        case 102:
            return "账户余额不足，请充值";
        case 103:
            return "账户已被限制使用";
        default:
            return "账户异常";
    }
}

// The appKey, channel and partner the client scrambled into param_pub: the partner must be
// known with that key.
bool ValidParamPub(const Call& call) {
    // After unscrambling, the text must have the form
    // "appKey:<key>,channelId:<channel>,partnalId:<partner>". For example,
    // "appKey:K1,channelId:7,partnalId:P9" gives key "K1" and partner "P9". The channel value is
    // only located, never checked.
    const std::string text = Unscramble(call.Field("param_pub"));
    const std::string keyTag = "appKey:", channelTag = ",channelId:", partnerTag = ",partnalId:";
    const size_t channel = text.find(channelTag);
    const size_t partner = text.find(partnerTag);
    // The text must start with the key tag, and the partner tag must come after the channel tag. A
    // text that puts partnalId before channelId is rejected.
    if (text.rfind(keyTag, 0) != 0 || channel == std::string::npos || partner == std::string::npos ||
        partner < channel) {
        return false;
    }
    // The partner is everything after its tag up to the end of the text, and the key is everything
    // between "appKey:" and ",channelId:". Note the argument order: partner first, then key.
    return call.store.IsPartner(text.substr(partner + partnerTag.size()),
                                text.substr(keyTag.size(), channel - keyTag.size()));
}

ScriptedReply BadParamPub() { return ScriptedReply::Refuse(1003, "商户验证失败"); }

// Number writes a JSON number. Where a field must go out as text instead, as product_vip does in
// WriteQueuedMachine, Member is given std::to_string of the value.
void Number(JsonOut& json, const char* key, int value) {
    json.Key(key);
    json.Int(value);
}

// A machine as connect replies carry it.
void WriteMachine(JsonOut& json, const Machine& m) {
    // This form is used by ConnectServiceChoice, the follow-up hand-outs and SwitchStatus. It
    // writes product_vip as a number and includes toolport and spare_port.
    json.StartObject();
    Member(json, "cid", m.cid);
    Number(json, "c_type", m.c_type);
    Member(json, "ip", m.ip);
    Member(json, "pwd", m.pwd);
    Member(json, "login_name", m.login_name);
    Member(json, "etime", m.etime);
    Member(json, "session_key", m.session_key);
    Member(json, "innerip", m.innerip);
    Member(json, "rdpport", m.rdpport);
    Number(json, "audioport", m.audioport);
    Number(json, "videoport", m.videoport);
    Number(json, "centport", m.centport);
    Member(json, "msg", "ok");
    Number(json, "product_vip", m.product_vip);
    Number(json, "speed_port", m.speed_port);
    Number(json, "cursorport", m.cursorport);
    Number(json, "operport", m.operport);
    Number(json, "tcpcentport", m.tcpcentport);
    Number(json, "tcpvideoport", m.tcpvideoport);
    Number(json, "toolport", m.toolport);
    Number(json, "spare_port", m.spare_port);
    Member(json, "pcode", m.pcode);
    json.EndObject();
}

// A machine as the queue and the assist request hand it out: its own spelling, grade as text,
// no tool port.
void WriteQueuedMachine(JsonOut& json, const Machine& m) {
    json.StartObject();
    Member(json, "cid", m.cid);
    Number(json, "c_type", m.c_type);
    Member(json, "ip", m.ip);
    Member(json, "innerip", m.innerip);
    Member(json, "pwd", m.pwd);
    Member(json, "login_name", m.login_name);
    Member(json, "etime", m.etime);
    Member(json, "session_key", m.session_key);
    Member(json, "rdpport", m.rdpport);
    Number(json, "audioport", m.audioport);
    Number(json, "videoport", m.videoport);
    Number(json, "centport", m.centport);
    Member(json, "msg", "ok");
    // The grade is text here; for example, grade 2 is sent as "2" where WriteMachine sends 2.
    Member(json, "product_vip", std::to_string(m.product_vip));
    Number(json, "speed_port", m.speed_port);
    Number(json, "cursorport", m.cursorport);
    // The key is spelled operPort, while WriteMachine uses operport. tcpvideoport also comes
    // before tcpcentport, and spare_port is absent as well as toolport.
    Number(json, "operPort", m.operport);
    Number(json, "tcpvideoport", m.tcpvideoport);
    Number(json, "tcpcentport", m.tcpcentport);
    Member(json, "pcode", m.pcode);
    json.EndObject();
}

template <class WriteData>
ScriptedReply MachineReply(WriteData writeData) {
    return Succeed([&](JsonOut& json) {
        json.Key("data");
        writeData(json);
    });
}

// A refusal of the replies that carry no status.
ScriptedReply NotTaken(const std::string& msg) {
    // This refusal has success false and a msg but no status key. ByQueue and ByAssist use it.
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("success");
    json.Bool(false);
    Member(json, "msg", msg);
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

// Every centre in one answer gets the same resid, the plan's offeredResid. is_default is always
// false, and is_bgp and is_dispatch are the text "0".
void WriteOffered(JsonOut& json, const DataCentre& centre, const std::string& resid) {
    json.StartObject();
    Member(json, "id", centre.id);
    Member(json, "title", centre.title);
    Member(json, "ip", centre.ip);
    Member(json, "port", centre.port);
    Member(json, "use_status", centre.use_status);
    Member(json, "queue_num", centre.queue_num);
    Member(json, "mark", centre.mark);
    json.Key("is_default");
    json.Bool(false);
    Member(json, "description", "");
    Member(json, "ping_ip", centre.ping_ip);
    Member(json, "is_bgp", "0");
    Member(json, "is_dispatch", "0");
    Member(json, "resid", resid);
    json.EndObject();
}

ScriptedReply JudgeAstrict(const Call& call) {
    const std::optional<TestUser> user = call.store.User(call.Field("uname"));
    if (!user) return UnknownUser();
    const auto [status, msg] = call.store.Connection().AccountStatus(user->name);
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("success");
    // success mirrors the status, so only 100 reads as success. The msg is the service's own text
    // when it has one, and AccountText's otherwise.
    json.Bool(status == 100);
    Number(json, "status", status);
    Member(json, "msg", msg.empty() ? AccountText(status) : msg);
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

// Only the session of the latest sign-in may connect. The answer has no success key.
ScriptedReply ConnectServiceChoice(const Call& call) {
    const std::optional<TestUser> user = call.store.User(call.Field("uname"));
    if (!user) return UnknownUser();
    const std::string token = call.Field("token");
    // This is the same rule as OftenServices: the token must equal the one from the user's latest
    // sign-in, and an empty token never passes.
    if (token.empty() || token != user->userToken)
        return ScriptedReply::Refuse(40003, "登录已失效，请重新登录");
    const std::string slot = call.Field("time_slot_in"), notice = call.Field("time_slot_notice");
    // Only the pairs slot "1" with notice "1", or slot "false" with notice "0", are accepted, and
    // versionNum must be "1". For example, slot "1" with notice "0" is refused.
    if (!((slot == "1" && notice == "1") || (slot == "false" && notice == "0")) ||
        call.Field("versionNum") != "1") {
        return BadParameter();
    }
    const std::string product = call.Field("productcode");
    ConnectionService& service = call.store.Connection();
    // AnswerConnect picks the status, and everything written below depends on it and on the plan
    // it carries.
    const ConnectionService::Answer answer = service.AnswerConnect(user->name, product);
    const ConnectPlan& plan = answer.plan;
    // A machine goes out only for status 100 or 114, and only when the plan says to send one.
    // HeldOrHandOut is called only inside that branch, so no other status takes a machine.
    const bool withMachine = (answer.status == 100 || answer.status == 114) && plan.sendMachine;
    const bool withCentres = answer.status == 108 || answer.status == 115;
    // With an empty queue the order defaults to 1. The time is order times secondsPerPlace; for
    // example, place 3 at 20 seconds per place gives 60.
    const int order = answer.queue.places.empty() ? 1 : answer.queue.places.front();

    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    Number(json, "status", answer.status);
    Member(json, "msg", plan.msg.empty() ? StatusText(answer.status) : plan.msg);
    json.Key("data");
    json.StartObject();
    json.Key("ser_data");
    json.StartArray();
    // ser_data is always an array, either empty or holding exactly one machine.
    if (withMachine) WriteMachine(json, service.HeldOrHandOut(user->name, product));
    json.EndArray();
    json.Key("que_data");
    json.StartObject();
    Number(json, "order", order);
    Number(json, "time", order * answer.queue.secondsPerPlace);
    json.EndObject();
    // c_data is the connect data that the follow-up requests later send back for ProductOf to
    // resolve.
    Member(json, "c_data", answer.connectData);
    json.Key("idc_data");
    json.StartArray();
    if (withCentres) {
        for (const DataCentre& centre : plan.offeredCentres) WriteOffered(json, centre, plan.offeredResid);
    }
    json.EndArray();
    // mould_data is filled only for status 106 and is otherwise sent as "".
    Member(json, "mould_data", answer.status == 106 ? plan.mouldData : "");
    json.EndObject();
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

// The follow-ups send back connect data the service issued to the same user.
struct FollowUp {
    // ReadFollowUp leaves only refusal set when a check fails. On success it sets both user and
    // product and leaves refusal empty.
    std::optional<TestUser> user;
    std::optional<std::string> product;
    std::optional<ScriptedReply> refusal;
};

FollowUp ReadFollowUp(const Call& call, const char* dataField) {
    FollowUp f;
    f.user = call.store.User(call.Field("uname"));
    // The checks run in a fixed order: user, then param_pub, then connect data. When several fail,
    // this order decides which refusal the caller sees.
    if (!f.user) return {std::nullopt, std::nullopt, UnknownUser()};
    if (!ValidParamPub(call)) return {std::nullopt, std::nullopt, BadParamPub()};
    // The data is resolved against this user's issued connect data, so data issued to another user
    // yields no product.
    f.product = call.store.Connection().ProductOf(f.user->name, call.Field(dataField));
    if (!f.product) return {std::nullopt, std::nullopt, UnknownConnectData()};
    return f;
}

// Once the follow-up checks pass, a machine is handed out for the resolved product with no further
// status check. dataField names the field that carries the connect data for each endpoint.
ScriptedReply HandOutFor(const Call& call, const char* dataField) {
    const FollowUp f = ReadFollowUp(call, dataField);
    if (f.refusal) return *f.refusal;
    const Machine machine = call.store.Connection().HandOut(f.user->name, *f.product);
    return MachineReply([&](JsonOut& json) { WriteMachine(json, machine); });
}

// ByAnliang and ByTimeInterval both read consume_data, while ByConfirm reads confirm_data.
ScriptedReply ByAnliang(const Call& call) { return HandOutFor(call, "consume_data"); }
ScriptedReply ByConfirm(const Call& call) { return HandOutFor(call, "confirm_data"); }
ScriptedReply ByTimeInterval(const Call& call) { return HandOutFor(call, "consume_data"); }

// The multi-open answer carries its own status, and queue data or a machine by it.
ScriptedReply AnliangConfirm(const Call& call) {
    const FollowUp f = ReadFollowUp(call, "anliang_confirm_data");
    if (f.refusal) return *f.refusal;
    ConnectionService& service = call.store.Connection();
    // The multi-open status comes from the plan. With 104 a machine is handed out, with 103 fresh
    // queue data is issued, and with any other status neither happens.
    const int status = service.PlanOf(f.user->name, *f.product).multiOpenStatus;
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    Number(json, "status", status);
    Member(json, "msg",
           status == 104   ? "多开成功"
           : status == 103 ? "暂无空闲机器，是否排队？"
                           : "暂不能多开");
    json.Key("data");
    json.StartObject();
    json.Key("ser_data");
    // ser_data is an object here, empty when there is no machine, unlike the array in
    // ConnectServiceChoice.
    if (status == 104) {
        WriteMachine(json, service.HandOut(f.user->name, *f.product));
    } else {
        json.StartObject();
        json.EndObject();
    }
    // This issued data is what QueueInsert later accepts, with "&vip=" and a grade appended.
    Member(json, "cque_data", status == 103 ? service.IssueConnectData(f.user->name, *f.product) : "");
    json.EndObject();
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

// switch_type 1 moves to the time-slot package, 0 back to paying by usage.
ScriptedReply SwitchStatus(const Call& call) {
    const std::string type = call.Field("switch_type");
    // Any value but "1" or "0" is refused before the cid is looked up.
    if (type != "1" && type != "0") return BadParameter();
    const std::optional<Machine> machine = call.store.Connection().MachineOf(call.Field("cid"));
    if (!machine) return ScriptedReply::Refuse(40013, "连接不存在");
    return MachineReply([&](JsonOut& json) { WriteMachine(json, *machine); });
}

// cque_data is the connect data followed by "&vip=" and the grade.
ScriptedReply QueueInsert(const Call& call) {
    // The checks run in order: user, param_pub, the slot and "&vip=" format, and then the connect
    // data.
    const std::optional<TestUser> user = call.store.User(call.Field("uname"));
    if (!user) return UnknownUser();
    if (!ValidParamPub(call)) return BadParamPub();
    const std::string slot = call.Field("time_slot_in");
    const std::string queueData = call.Field("cque_data");
    // The last "&vip=" splits the field. For example, "abc&vip=2" gives connect data "abc". The
    // grade after it is not checked.
    const size_t vip = queueData.rfind("&vip=");
    if ((slot != "1" && slot != "2") || vip == std::string::npos) return BadParameter();
    ConnectionService& service = call.store.Connection();
    const std::optional<std::string> product = service.ProductOf(user->name, queueData.substr(0, vip));
    if (!product) return UnknownConnectData();
    // Join fails when the user is already in a queue, and that case gets refusal 103 rather than a
    // position.
    if (!service.Join(user->name, *product)) {
        return ScriptedReply::Refuse(103, "您正在其他队列中排队，是否退出后重新排队？");
    }
    // The position is read after joining, so it includes this user's new place.
    const QueuePlan plan = service.QueueOf(user->name);
    const int order = plan.places.empty() ? 1 : plan.places.front();
    return Succeed([&](JsonOut& json) {
        json.Key("data");
        json.StartObject();
        Number(json, "order", order);
        Number(json, "time", order * plan.secondsPerPlace);
        json.EndObject();
    });
}

ScriptedReply QueueDelete(const Call& call) {
    const std::optional<TestUser> user = call.store.User(call.Field("uname"));
    if (!user) return UnknownUser();
    if (!call.store.Connection().Leave(user->name)) return ScriptedReply::Refuse(40010, "当前不在队列中");
    return ScriptedReply::Ok();
}

// The machine a queue-ready push offered, when every detail sent back is that offer's.
ScriptedReply ByQueue(const Call& call) {
    const std::optional<TestUser> user = call.store.User(call.Field("uname"));
    if (!user) return UnknownUser();
    ConnectionService& service = call.store.Connection();
    const std::string resourceId = call.Field("resourceid");
    // The set-aside machine is only peeked at first, so a request whose details do not match
    // leaves it in place for a correct retry.
    const std::optional<ConnectionService::SetAside> aside = service.PeekSetAside(user->name, resourceId);
    if (!aside) return NotTaken("资源已失效");
    const Machine& m = aside->machine;
    // The grade and time slot are compared as decimal text; for example, grade 2 must arrive as
    // "2", and "02" fails. All five details must match.
    if (call.Field("login_name") != m.login_name || call.Field("pcode") != m.pcode ||
        call.Field("product_vip") != std::to_string(m.product_vip) ||
        call.Field("productcode") != m.productcode ||
        call.Field("time_slot_in") != std::to_string(aside->timeSlotIn)) {
        return NotTaken("资源信息不符");
    }
    // The machine is taken only after every check passes. m refers into the local aside, so it
    // stays valid after the service's entry is removed.
    service.TakeSetAside(user->name, resourceId);
    return MachineReply([&](JsonOut& json) { WriteQueuedMachine(json, m); });
}

ScriptedReply ByAssist(const Call& call) {
    const std::optional<TestUser> user = call.store.User(call.Field("uname"));
    if (!user) return UnknownUser();
    // Only nettype "1" is accepted. TakeReady then matches the ready machine by user, product code
    // and login name.
    if (call.Field("nettype") != "1") return BadParameter();
    const std::optional<Machine> machine =
        call.store.Connection().TakeReady(user->name, call.Field("productcode"), call.Field("login_name"));
    if (!machine) return NotTaken("没有就绪的机器");
    return MachineReply([&](JsonOut& json) { WriteQueuedMachine(json, *machine); });
}

ScriptedReply CancelUse(const Call& call) {
    // The cancel is keyed by resourceid alone; uname is not among this endpoint's field names.
    if (!call.store.Connection().Cancel(call.Field("resourceid"))) {
        return ScriptedReply::Refuse(40011, "资源不存在");
    }
    return ScriptedReply::Ok();
}

// The services gateway knows the user by the push-channel token in the "token" header;
// select_idc is the JSON {"resid":"..","select_idc":<number>}.
ScriptedReply EnterByIdcPush(const Call& call) {
    // A missing "token" header is passed on as an empty string, and UserOfWssToken decides whether
    // that matches anyone.
    const auto header = call.request.headers.find("token");
    const std::optional<TestUser> user =
        call.store.UserOfWssToken(header == call.request.headers.end() ? "" : header->second);
    // This reply passes 401 as a second argument as well. The other replies in this function carry
    // their code only in the body.
    if (!user) return ScriptedReply::Json(R"({"code":401,"msg":"token invalid"})", 401);
    rapidjson::Document selection;
    const std::string text = call.Field("select_idc");
    // The JSON text is parsed with its explicit length, as read from the field.
    selection.Parse(text.c_str(), text.size());
    // For example, {"resid":"r1","select_idc":3} passes. A select_idc sent as the string "3", or a
    // missing key, gets code 400.
    if (selection.HasParseError() || !selection.IsObject() || !selection.HasMember("resid") ||
        !selection.HasMember("select_idc") || !selection["resid"].IsString() ||
        !selection["select_idc"].IsInt()) {
        return ScriptedReply::Json(R"({"code":400,"msg":"select_idc invalid"})");
    }
    // TakeOffer is given the user, the resid and the chosen centre's number. When it fails, the
    // reply carries code 404 in its body.
    if (!call.store.Connection().TakeOffer(user->name, selection["resid"].GetString(),
                                           selection["select_idc"].GetInt())) {
        return ScriptedReply::Json(R"({"code":404,"msg":"该资源已被占用"})");
    }
    return ScriptedReply::Json(R"({"code":200,"msg":"切换成功"})");
}

}  // namespace

std::vector<Endpoint> ConnectionEndpoints() {
    // JudgeAstrict shares the catalogue's script path and is told apart by its operation name. The
    // other paths are used exactly as written, including "conncet". EnterByIdcPush is unsigned on
    // the services host and checks its user through the token header itself.
    return {
        {"/api/apk/get_allList.php",
         "POST",
         kGateway,
         AuthRule::Signed,
         {"op_type", "product_code", "uname"},
         JudgeAstrict,
         "judge_userAstrict"},
        {"/api/index.php/service/connect_service_choice",
         "POST",
         kApi,
         AuthRule::Signed,
         {"productcode", "time_slot_in", "time_slot_notice", "token", "uname", "versionNum", "version_code",
          "vip"},
         ConnectServiceChoice},
        {"/api/index.php/queue/insert",
         "POST",
         kApi,
         AuthRule::Signed,
         {"cque_data", "time_slot_in", "param_pub", "uname"},
         QueueInsert},
        {"/api/index.php/queue/delete", "POST", kApi, AuthRule::Signed, {"uname"}, QueueDelete},
        {"/api/index.php/service/connect_service_by_anliang",
         "POST",
         kApi,
         AuthRule::Signed,
         {"consume_data", "param_pub", "uname"},
         ByAnliang},
        {"/api/index.php/service/connect_service_by_confirm",
         "POST",
         kApi,
         AuthRule::Signed,
         {"confirm_data", "uname", "param_pub"},
         ByConfirm},
        {"/api/index.php/service/anliang_confirm",
         "POST",
         kApi,
         AuthRule::Signed,
         {"anliang_confirm_data", "param_pub", "uname"},
         AnliangConfirm},
        {"/api/index.php/service/connect_service_by_timeInterval",
         "POST",
         kApi,
         AuthRule::Signed,
         {"consume_data", "param_pub", "uname"},
         ByTimeInterval},
        {"/api/index.php/service/switchStatus",
         "POST",
         kApi,
         AuthRule::Signed,
         {"cid", "switch_type"},
         SwitchStatus},
        {"/api/index.php/service/connect_service_by_queue",
         "POST",
         kApi,
         AuthRule::Signed,
         {"login_name", "pcode", "product_vip", "productcode", "resourceid", "time_slot_in", "uname"},
         ByQueue},
        {"/api/index.php/service/conncet_service_by_assist",
         "POST",
         kApi,
         AuthRule::Signed,
         {"login_name", "nettype", "productcode", "uname"},
         ByAssist},
        {"/api/index.php/service/cancel_use_status",
         "POST",
         kApi,
         AuthRule::Signed,
         {"resourceid"},
         CancelUse},
        {"/v1/ovsite/services/enter_by_idc_push",
         "POST",
         kServices,
         AuthRule::None,
         {"select_idc"},
         EnterByIdcPush},
    };
}

}  // namespace testbed
