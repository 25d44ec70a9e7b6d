// Data-centre lists, the user's choices, and the speed-test submissions.
#include "Endpoints.h"

#include <rapidjson/document.h>

#include <optional>
#include <set>

#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

// The user a listing is for: an empty name lists anonymously (the client measures the data
// centres at start-up, before anyone signs in); nullopt with a refusal for an unknown name.
struct Lister {
    // At most one of user and refusal is set; both empty means an anonymous listing, so every
    // caller tests refusal first and then treats a missing user as anonymous.
    std::optional<TestUser> user;
    std::optional<ScriptedReply> refusal;
};

// Reads "uname" once and looks it up only when it is non-empty, so an anonymous call never needs a
// stored user.
Lister ListerOf(const Call& call) {
    const std::string name = call.Field("uname");
    if (name.empty()) return {};
    std::optional<TestUser> user = call.store.User(name);
    // An unknown name becomes the UnknownUser reply, which ListIdc and ListDetailIdc return
    // unchanged.
    if (!user) return {std::nullopt, UnknownUser()};
    return {std::move(user), std::nullopt};
}

// The plain list: every data centre once, in order of first appearance.
std::vector<DataCentre> PlainList(const std::vector<DataCentreModule>& modules) {
    std::vector<DataCentre> plain;
    // Deduplicates by id, so a centre listed under several modules keeps the fields of its first
    // module: modules A [7, 3] and B [3, 9] give [7, 3, 9], with 3 taken from A.
    std::set<std::string> seen;
    for (const DataCentreModule& module : modules) {
        for (const DataCentre& entry : module.entries) {
            if (seen.insert(entry.id).second) plain.push_back(entry);
        }
    }
    return plain;
}

// The user's choice, else the first entry: the service always has a default for a user.
std::string DefaultOf(const std::string& chosen, const std::vector<DataCentre>& entries) {
    // A non-empty choice is returned as it is, without checking that it is among entries; an empty
    // choice gives the first id, and an empty list gives "". For example, "" with [7, 3] gives
    // "7".
    if (!chosen.empty() || entries.empty()) return chosen;
    return entries.front().id;
}

// Thresholds partly as text, as the service sends them.
void WriteExtra(JsonOut& json, const DataCentreExtra& extra) {
    // Only excellent, max_idc and networkInferior go out as JSON numbers; medium and the three
    // delay thresholds are turned into decimal strings by std::to_string, so a medium of 50 is
    // sent as "50". The key spellings, such as netWork_param, are written exactly as shown.
    json.Key("extra");
    json.StartObject();
    Member(json, "explainCon", extra.explainCon);
    json.Key("excellent");
    json.Int(extra.excellent);
    Member(json, "medium", std::to_string(extra.medium));
    json.Key("max_idc");
    json.Int(extra.max_idc);
    json.Key("delay_param");
    json.StartObject();
    Member(json, "excellent", std::to_string(extra.delayExcellent));
    Member(json, "medium", std::to_string(extra.delayMedium));
    Member(json, "inferior", std::to_string(extra.delayInferior));
    json.EndObject();
    json.Key("netWork_param");
    json.StartObject();
    json.Key("inferior");
    json.Int(extra.networkInferior);
    json.EndObject();
    json.EndObject();
}

// is_default comes from the caller rather than from the entry; every other member is copied from
// the entry as stored.
void WriteEntry(JsonOut& json, const DataCentre& entry, bool isDefault) {
    json.StartObject();
    Member(json, "id", entry.id);
    Member(json, "title", entry.title);
    Member(json, "ip", entry.ip);
    Member(json, "ping_ip", entry.ping_ip);
    Member(json, "port", entry.port);
    Member(json, "use_status", entry.use_status);
    json.Key("is_default");
    json.Bool(isDefault);
    Member(json, "queue_num", entry.queue_num);
    Member(json, "expqueue_num", entry.expqueue_num);
    Member(json, "feequeue_num", entry.feequeue_num);
    Member(json, "mark", entry.mark);
    json.EndObject();
}

// An anonymous listing leaves chosen empty, so no entry is marked default. For a signed-in user
// with no defaultIdc, the first centre of the deduplicated list is marked default.
ScriptedReply ListIdc(const Call& call) {
    const Lister lister = ListerOf(call);
    if (lister.refusal) return *lister.refusal;
    const std::vector<DataCentre> plain = PlainList(call.store.DataCentres());
    // The default is resolved against the deduplicated list, so the fallback is the first centre
    // across all modules, not the first of any one module.
    const std::string chosen = lister.user ? DefaultOf(lister.user->defaultIdc, plain) : "";
    return Succeed([&](JsonOut& json) {
        json.Key("data");
        json.StartArray();
        // The non-empty guard stops an entry whose id is "" from being marked default when nothing
        // was chosen.
        for (const DataCentre& entry : plain) WriteEntry(json, entry, !chosen.empty() && entry.id == chosen);
        json.EndArray();
        // The thresholds follow the data array inside the same reply object.
        WriteExtra(json, call.store.Extra());
    });
}

// Unlike ListIdc, entries are not deduplicated: each module lists its own entries. Each module's
// default comes from the user's moduleDefaults under its resid, and otherwise falls back to that
// module's first entry.
ScriptedReply ListDetailIdc(const Call& call) {
    const Lister lister = ListerOf(call);
    if (lister.refusal) return *lister.refusal;
    const std::vector<DataCentreModule> modules = call.store.DataCentres();
    return Succeed([&](JsonOut& json) {
        json.Key("data");
        json.StartArray();
        for (const DataCentreModule& module : modules) {
            // chosen is reset for each module and stays empty for an anonymous listing.
            std::string chosen;
            if (lister.user) {
                const auto found = lister.user->moduleDefaults.find(module.resid);
                chosen = DefaultOf(found == lister.user->moduleDefaults.end() ? "" : found->second,
                                   module.entries);
            }
            json.StartObject();
            Member(json, "resid", module.resid);
            Member(json, "name", module.name);
            Member(json, "resource_code", module.resource_code);
            Member(json, "config_desc", module.config_desc);
            json.Key("idc_list");
            json.StartArray();
            for (const DataCentre& entry : module.entries) {
                WriteEntry(json, entry, !chosen.empty() && entry.id == chosen);
            }
            json.EndArray();
            json.EndObject();
        }
        json.EndArray();
        WriteExtra(json, call.store.Extra());
    });
}

// Linear search by id; an empty list gives false.
bool ListsDataCentre(const std::vector<DataCentre>& entries, const std::string& id) {
    for (const DataCentre& entry : entries) {
        if (entry.id == id) return true;
    }
    return false;
}

// The user is checked before the centre, so a request with an unknown user and an unknown centre
// is refused as an unknown user. The id only has to appear in some module.
ScriptedReply SetIdc(const Call& call) {
    const std::string id = call.Field("idc_id");
    if (!call.store.User(call.Field("uname"))) return UnknownUser();
    if (!ListsDataCentre(PlainList(call.store.DataCentres()), id)) return UnknownDataCentre();
    // The user's existence was already checked above, so the result of UpdateUser is not examined
    // here.
    call.store.UpdateUser(call.Field("uname"), [&](TestUser& user) { user.defaultIdc = id; });
    return ScriptedReply::Ok();
}

// select_idc is the JSON text {"resid":"3","select_idc":"7"}.
ScriptedReply ListIdcSet(const Call& call) {
    // select_idc must be a JSON object whose resid and select_idc are both strings; numeric values
    // such as {"resid":3} are refused as a bad parameter.
    if (!call.store.User(call.Field("uname"))) return UnknownUser();
    rapidjson::Document selection;
    const std::string text = call.Field("select_idc");
    selection.Parse(text.c_str(), text.size());
    if (selection.HasParseError() || !selection.IsObject() || !selection.HasMember("resid") ||
        !selection.HasMember("select_idc") || !selection["resid"].IsString() ||
        !selection["select_idc"].IsString()) {
        return BadParameter();
    }
    const std::string resid = selection["resid"].GetString();
    const std::string id = selection["select_idc"].GetString();
    bool known = false;
    // The pair must match within one module. Id 7 with resid "3" passes only if the module whose
    // resid is "3" lists 7. The loop does not stop early, but |= keeps any match.
    for (const DataCentreModule& module : call.store.DataCentres()) {
        known |= module.resid == resid && ListsDataCentre(module.entries, id);
    }
    if (!known) return UnknownDataCentre();
    // Stored under resid, which is where ListDetailIdc looks up the module's default.
    call.store.UpdateUser(call.Field("uname"), [&](TestUser& user) { user.moduleDefaults[resid] = id; });
    return ScriptedReply::Ok();
}

// This endpoint sends its status as text.
ScriptedReply SetSpeedMode(const Call& call) {
    const std::string mode = call.Field("speed_mode");
    // The mode is checked before the user, so a bad mode for an unknown user is answered as a bad
    // parameter. "2" stores 2 and "1" stores 1.
    if (mode != "1" && mode != "2") return BadParameter();
    // An unknown user is detected by UpdateUser returning false rather than by a separate lookup.
    if (!call.store.UpdateUser(call.Field("uname"),
                               [&](TestUser& user) { user.speedMode = mode == "2" ? 2 : 1; })) {
        return UnknownUser();
    }
    return ScriptedReply::Json(R"({"success":true,"status":"1","msg":"设置成功"})");
}

ScriptedReply UserSpeedMode(const Call& call) {
    // Answers the stored speedMode as a JSON number, even though SetSpeedMode accepts it as text.
    const std::optional<TestUser> user = call.store.User(call.Field("uname"));
    if (!user) return UnknownUser();
    return Succeed([&](JsonOut& json) {
        json.Key("data");
        json.StartObject();
        json.Key("speed_mode");
        json.Int(user->speedMode);
        json.EndObject();
    });
}

// Kept per user ("" for a tourist); idc_data must be the JSON list of modules.
ScriptedReply ListDetailIdcSubmit(const Call& call) {
    const std::string name = call.Field("uname");
    // An empty uname is accepted without a lookup and kept under ""; a non-empty name must belong
    // to a stored user.
    if (!name.empty() && !call.store.User(name)) return UnknownUser();
    const std::string modules = call.Field("idc_data");
    rapidjson::Document list;
    list.Parse(modules.c_str(), modules.size());
    // idc_data only has to parse as a JSON array; its elements are not checked, and the raw text
    // is kept along with is_auto and tourists as sent.
    if (list.HasParseError() || !list.IsArray()) return BadParameter();
    call.store.KeepSubmission(name, IdcSubmission{modules, call.Field("is_auto"), call.Field("tourists")});
    return ScriptedReply::Ok();
}

// The services gateway: no form signature; the user is known by the push-channel token in the
// "token" header. Its answers are its own JSON, not the web API's.
ScriptedReply SubmitIdcListDelay(const Call& call) {
    const auto header = call.request.headers.find("token");
    const std::optional<TestUser> user =
        call.store.UserOfWssToken(header == call.request.headers.end() ? "" : header->second);
    // Failures use the gateway's own code/msg JSON together with the matching HTTP status.
    if (!user) return ScriptedReply::Json(R"({"code":401,"msg":"token invalid"})", 401);

    const std::string list = call.Field("list");
    rapidjson::Document delays;
    delays.Parse(list.c_str(), list.size());
    // The submission keeps the raw text and, once it is validated, the parsed name-to-delay map.
    DelaySubmission kept{list, {}};
    // Every member value must be an integer: {"7":12,"3":40} keeps 7→12 and 3→40, while {"7":"12"}
    // or 12.5 makes the list invalid. An empty object {} is accepted with no delays. A repeated
    // name keeps its last value.
    bool valid = !delays.HasParseError() && delays.IsObject();
    if (valid) {
        for (const auto& member : delays.GetObject()) {
            valid &= member.value.IsInt();
            // After the first non-integer, valid stays false, so no later member is inserted.
            if (valid) kept.delays[member.name.GetString()] = member.value.GetInt();
        }
    }
    if (!valid) return ScriptedReply::Json(R"({"code":400,"msg":"list invalid"})", 400);
    // Kept under the name of the user who owns the token, not under any form field.
    call.store.KeepDelayList(user->name, std::move(kept));
    return ScriptedReply::Json(R"({"code":0,"msg":"ok"})");
}

}  // namespace

// Each row pairs a path and method on one host with its auth rule, a list of field names and its
// handler. The services-gateway row has no signature rule and no fields because its handler reads
// the token header and the list itself.
std::vector<Endpoint> DataCentreEndpoints() {
    return {
        {"/api/index.php/user/list_idc/", "POST", kApi, AuthRule::Signed, {"trunk", "uname"}, ListIdc},
        {"/api/index.php/user/list_detail_idc",
         "POST",
         kApi,
         AuthRule::Signed,
         {"productcode", "trunk", "uname"},
         ListDetailIdc},
        {"/api/index.php/user/set_idc", "POST", kApi, AuthRule::Signed, {"idc_id", "uname"}, SetIdc},
        {"/api/index.php/user/list_idc_set",
         "POST",
         kApi,
         AuthRule::Signed,
         {"select_idc", "uname"},
         ListIdcSet},
        {"/api/index.php/user/set_speed_mode",
         "POST",
         kApi,
         AuthRule::Signed,
         {"speed_mode", "uname"},
         SetSpeedMode},
        {"/api/index.php/user/user_speed_mode", "POST", kApi, AuthRule::Signed, {"uname"}, UserSpeedMode},
        {"/api/index.php/user/list_detail_idc_submit",
         "POST",
         kApi,
         AuthRule::Signed,
         {"idc_data", "is_auto", "tourists", "uname"},
         ListDetailIdcSubmit},
        {"/v1/ovsite/services/submit_idc_list_delay",
         "POST",
         kServices,
         AuthRule::None,
         {},
         SubmitIdcListDelay},
    };
}

}  // namespace testbed
