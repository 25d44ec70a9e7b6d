// The enciphered requests: the recharge tiers and the user's service status. The request's
// JSON travels in the AES-128 envelope under "data", with its own auth inside; every answer,
// refusals included, is sealed with the reply key.
#include <rapidjson/document.h>

#include <optional>

#include "Endpoints.h"
#include "Hosts.h"
#include "endpoints/Replies.h"
#include "testbed/Envelope.h"

namespace testbed {
namespace {

// The fields of the opened request, when it is an object of texts holding every name given.
using Opened = std::map<std::string, std::string>;

// Returns nullopt unless en_w equals the AES marker, "data" opens under key, and the text parses
// as a JSON object.
std::optional<Opened> OpenRequest(const Call& call, const std::string& key, std::vector<std::string> names) {
    if (call.Field("en_w") != Aes2Marker()) return std::nullopt;
    const std::optional<std::string> plain = OpenAes2(key, call.Field("data"));
    if (!plain) return std::nullopt;
    rapidjson::Document doc;
    doc.Parse(plain->data(), plain->size());
    if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
    Opened fields;
    // Each listed name must be present and a string, or the whole request fails. A numeric "mark"
    // is enough to fail. Members not listed are dropped, so they never enter the signature.
    for (const std::string& name : names) {
        const auto member = doc.FindMember(name.c_str());
        if (member == doc.MemberEnd() || !member->value.IsString()) return std::nullopt;
        fields[name] = member->value.GetString();
    }
    return fields;
}

// auth is the MD5 of the other fields in name order and the signing key.
bool SignedInside(const Opened& fields, const DeploymentKeys& keys) {
    std::string text;
    // fields is a std::map, so names come in sorted order and pairs are joined with no separator.
    // For example, {auth, mark:"16", uname:"a"} gives "mark=16uname=a", and the signing key is
    // appended before hashing.
    for (const auto& [name, value] : fields) {
        if (name != "auth") text += name + "=" + value;
    }
    const auto auth = fields.find("auth");
    // A request without an "auth" field never verifies.
    return auth != fields.end() && auth->second == Md5Hex(text + keys.signing);
}

// Wraps a finished JSON answer as {"en_w": marker, "data": sealed text}, the same shape the
// requests arrive in.
ScriptedReply Sealed(const std::string& key, const std::string& json) {
    rapidjson::StringBuffer text;
    JsonOut out(text);
    out.StartObject();
    Member(out, "en_w", Aes2Marker());
    Member(out, "data", SealAes2(key, json));
    out.EndObject();
    return ScriptedReply::Json(text.GetString());
}

ScriptedReply SealedRefusal(const std::string& key, int status, const std::string& msg) {
    // Even refusals are sealed, so a client needs the reply key to read any answer.
    return Sealed(key, ScriptedReply::Refuse(status, msg).body);
}

ScriptedReply RechargeStall(const Call& call) {
    // This endpoint opens the request with keys.request but seals its answers with keys.reply.
    // UserServiceStatus uses one key for both.
    const std::string& key = call.keys.reply;
    const std::optional<Opened> request =
        OpenRequest(call, call.keys.request, {"uname", "pwd", "visual_group", "mark", "auth"});
    if (!request) return SealedRefusal(key, 1002, "参数错误");
    // Checks run in order, each with its own code: malformed 1002, bad signature 1001, unknown
    // user 40004, wrong password 40007.
    if (!SignedInside(*request, call.keys)) return SealedRefusal(key, 1001, "签名验证失败");
    const std::optional<TestUser> user = call.store.User(request->at("uname"));
    if (!user) return SealedRefusal(key, 40004, "用户不存在");
    // pwd must equal the scrambled stored password, as in the unsealed sign-in.
    if (Scramble(user->password) != request->at("pwd")) return SealedRefusal(key, 40007, "密码错误");
    const std::vector<RechargeTier> tiers = call.store.Usage().Tiers();
    return Sealed(key, Succeed([&](JsonOut& json) {
                           json.Key("data");
                           json.StartArray();
                           for (const RechargeTier& tier : tiers) {
                               json.StartObject();
                               json.Key("recharge_num");
                               json.Int(tier.recharge_num);
                               json.Key("pay_money");
                               json.Int(tier.pay_money);
                               Member(json, "desc", tier.desc);
                               Member(json, "gift_desc", tier.gift_desc);
                               // Each tier's corner_icon goes through the store's Picture before
                               // it is sent.
                               Member(json, "corner_icon", call.store.Picture(tier.corner_icon));
                               json.Key("be_vip");
                               json.Int(tier.be_vip);
                               json.EndObject();
                           }
                           json.EndArray();
                       }).body);
}

// Without entries of its own the service reports the user's latest machine of the product that
// is still in use, or no service at all.
std::vector<ServiceStatusEntry> DerivedStatus(const Call& call, const std::string& user,
                                              const std::string& product) {
    // Fields other than productCode keep ServiceStatusEntry's defaults. With no matching machine,
    // that default entry is the "no service" answer.
    ServiceStatusEntry entry;
    entry.productCode = product;
    for (const Machine& machine : call.store.Connection().InUse(user)) {
        if (machine.productcode != product) continue;
        // Each matching machine overwrites the entry, so the last match in InUse's order wins.
        entry.mode = 1;
        entry.status = 1;
        entry.c_type = machine.c_type;
        const size_t digits = machine.cid.find_first_of("0123456789");
        // Reads the number starting at the first digit and stopping at the next non-digit. For
        // example, "pc-0042x" gives 42. A cid with no digit gives 0.
        entry.cid = digits == std::string::npos ? 0 : std::atoi(machine.cid.c_str() + digits);
    }
    return {entry};
}

ScriptedReply UserServiceStatus(const Call& call) {
    const std::string& key = call.keys.userServiceStatus;
    const std::optional<Opened> request = OpenRequest(call, key, {"productCode", "uname", "auth"});
    if (!request) return SealedRefusal(key, 1002, "参数错误");
    if (!SignedInside(*request, call.keys)) return SealedRefusal(key, 1001, "签名验证失败");
    const std::string& name = request->at("uname");
    const std::string& product = request->at("productCode");
    if (!call.store.User(name)) return SealedRefusal(key, 40004, "用户不存在");
    const std::vector<ServiceStatusEntry> entries =
        call.store.Usage().StatusOf(name, product).value_or(DerivedStatus(call, name, product));
    return Sealed(key, Succeed([&](JsonOut& json) {
                           json.Key("data");
                           json.StartArray();
                           for (const ServiceStatusEntry& e : entries) {
                               json.StartObject();
                               Member(json, "productCode", e.productCode);
                               // The five integers are written after productCode, always in this
                               // fixed order.
                               for (const auto& [k, v] : {std::pair{"mode", e.mode},
                                                          {"status", e.status},
                                                          {"c_type", e.c_type},
                                                          {"cid", e.cid},
                                                          {"time_slot_status", e.time_slot_status}}) {
                                   json.Key(k);
                                   json.Int(v);
                               }
                               json.EndObject();
                           }
                           json.EndArray();
                       }).body);
}

}  // namespace

// Both endpoints use AuthRule::None because the outer form is unsigned. The signature travels as
// "auth" inside the sealed JSON.
std::vector<Endpoint> RechargeEndpoints() {
    return {
        {"/api/apk/get_recharge_stall.php",
         "POST",
         kGateway,
         AuthRule::None,
         {"en_w", "data"},
         RechargeStall},
        {"/api/index.php/serverMange/user_service_status",
         "POST",
         kApi,
         AuthRule::None,
         {"en_w", "data"},
         UserServiceStatus},
    };
}

}  // namespace testbed
