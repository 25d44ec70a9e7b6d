// The in-session panel (usage figures, shut-down schedule), often-used services, the update
// check of the open platform and the site's signed web login.
#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "Endpoints.h"
#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

ScriptedReply UnknownMachine() { return ScriptedReply::Refuse(40006, "服务不存在"); }

// The service's numbers are plain decimal; anything else is a parameter error.
std::optional<int> Decimal(const std::string& text) {
    // At most nine characters keeps the value inside int range for std::atoi, so "999999999" is
    // the largest value accepted and a tenth digit is a parameter error rather than an overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    // A leading minus is allowed once; a plus sign, spaces or a decimal point are refused by the
    // digit loop.
    size_t start = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and is refused here, before atoi could read it as 0.
    if (start == text.size()) return std::nullopt;
    for (size_t i = start; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    }
    return std::atoi(text.c_str());
}

// The machine a cid and c_type name, when both match one handed out.
std::optional<Machine> NamedMachine(const Call& call) {
    const std::optional<Machine> machine = call.store.Connection().MachineOf(call.Field("cid"));
    // The c_type is compared as text against the decimal form of the stored number, so for a
    // machine of type 7 the field must be exactly "7"; "07" or " 7" names no machine.
    if (!machine || std::to_string(machine->c_type) != call.Field("c_type")) return std::nullopt;
    return machine;
}

ScriptedReply UseInfo(const Call& call) {
    const std::optional<Machine> machine = NamedMachine(call);
    if (!machine) return UnknownMachine();
    const UsageFigures f = call.store.Usage().FiguresOf(machine->cid);
    // The balance is its holder's own, the one the user's profile tells.
    const std::optional<std::string> holder = call.store.Connection().HolderOf(machine->cid);
    const std::optional<TestUser> user = holder ? call.store.User(*holder) : std::nullopt;
    // A missing holder, a user no longer in the store, or a profile ext that is not a number all
    // give a balance of 0, since atoi stops at the first non-digit.
    const int balance = user ? std::atoi(user->profile.ext.c_str()) : 0;
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("success");
    json.Bool(true);
    json.Key("msg");
    json.String("ok");
    json.Key("data");
    json.StartObject();
    json.Key("time_slot_status");
    json.Int(f.time_slot_status);
    Member(json, "time_slot_msg", f.time_slot_msg);
    // The onlinetime object is written only when the figures carry it, so the front end sees the
    // key absent rather than empty.
    if (f.withOnlineTime) {
        json.Key("onlinetime");
        json.StartObject();
        Member(json, "title", f.title);
        Member(json, "value", f.value);
        Member(json, "time_slot_in", f.time_slot_in);
        json.Key("delay_show");
        json.Int(f.delay_show);
        json.EndObject();
    }
    // The four integer members share one loop; the list's first pair fixes the element type as a
    // key string with an int, and the holder's balance goes out under xingbei_amount.
    for (const auto& [key, value] : {std::pair{"used_money", f.used_money},
                                     {"used_integral", f.used_integral},
                                     {"is_show_used_money", f.is_show_used_money},
                                     {"xingbei_amount", balance}}) {
        json.Key(key);
        json.Int(value);
    }
    json.EndObject();
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

ScriptedReply SetUserOffTime(const Call& call) {
    const std::optional<Machine> machine = NamedMachine(call);
    if (!machine) return UnknownMachine();
    // Both fields must pass Decimal; if either fails, the reply is a parameter error and nothing
    // is scheduled.
    const std::optional<int> type = Decimal(call.Field("type"));
    const std::optional<int> value = Decimal(call.Field("value"));
    if (!type || !value) return BadParameter();
    // The schedule is keyed by the machine's cid, not by the user, which is how ListUserOffTime
    // finds it through the user's handed-out machines.
    call.store.Usage().Schedule({machine->cid, *type, *value});
    return ScriptedReply::Json(R"({"success":true,"status":1,"msg":"设置成功"})");
}

// The user's setting as the front end reads it: the "type" and "value" (minutes) of the
// schedule of the machine handed out last that has one; neither key while none has.
ScriptedReply ListUserOffTime(const Call& call) {
    const std::string name = call.Field("uname");
    if (!call.store.User(name)) return UnknownUser();
    const std::vector<Machine> machines = call.store.Connection().Record(name).handedOut;
    std::optional<ShutdownSchedule> setting;
    // The walk starts at the newest handed-out machine and stops at the first one with a schedule;
    // for machines A, B, C handed out in that order where only A and B have one, B's setting is
    // returned.
    for (auto machine = machines.rbegin(); machine != machines.rend() && !setting; ++machine) {
        setting = call.store.Usage().ScheduleOf(machine->cid);
    }
    return Succeed([&](JsonOut& json) {
        // With no schedule the success reply carries neither key.
        if (!setting) return;
        json.Key("type");
        json.Int(setting->type);
        json.Key("value");
        json.Int(setting->value);
    });
}

// This endpoint sends its status as text.
ScriptedReply DeleteOftenService(const Call& call) {
    const std::string name = call.Field("uname");
    // The user check comes first, so an unknown user gets 40004 even when the product code is also
    // wrong.
    if (!call.store.User(name))
        return ScriptedReply::Json(R"({"success":false,"status":"40004","msg":"用户不存在"})");
    // Works on a copy of the catalogue and writes it back only after a removal, so a refused
    // request leaves the store untouched, including the empty list that operator[] creates for a
    // user with none.
    Catalogue catalogue = call.store.CurrentCatalogue();
    std::vector<OftenUsed>& often = catalogue.oftenUsed[name];
    const std::string product = call.Field("productcode");
    // Only the first entry with this product code is removed; a duplicate stays listed.
    const auto found = std::find_if(often.begin(), often.end(),
                                    [&](const OftenUsed& entry) { return entry.productcode == product; });
    if (found == often.end()) {
        return ScriptedReply::Json(R"({"success":false,"status":"102","msg":"不是常用服务"})");
    }
    often.erase(found);
    call.store.SetCatalogue(std::move(catalogue));
    return ScriptedReply::Json(R"({"success":true,"status":"1","msg":"删除成功"})");
}

// Dotted decimal versions, a missing part counting as 0.
int CompareVersions(std::string_view a, std::string_view b) {
    // The loop runs until both sides are used up, so "1.2" and "1.2.0" compare equal, and "1.10"
    // beats "1.9" because parts compare as numbers (10 > 9), not as text.
    while (!a.empty() || !b.empty()) {
        auto take = [](std::string_view& v) {
            const size_t dot = v.find('.');
            // atol reads only a part's leading digits, so an empty or non-numeric part such as
            // "beta" counts as 0.
            const long part = std::atol(std::string(v.substr(0, dot)).c_str());
            // Once a side has no dot left it becomes empty and yields 0 for every remaining part
            // of the other side.
            v = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
            return part;
        };
        const long x = take(a), y = take(b);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::string UpperCase(std::string text) {
    // Casting to unsigned char before toupper keeps bytes above 127 from reaching it as negative
    // values.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The open platform answers in its own shape: code 0 and data, or a code and msg.
ScriptedReply ClientUpdate(const Call& call) {
    const std::string& secret = call.keys.updateSecret;
    // The parameters sit between two copies of the update secret, each name followed by its value,
    // with the names in alphabetical order.
    const std::string signText = secret + "appkey" + call.Field("appkey") + "channel_code" +
                                 call.Field("channel_code") + "nonce" + call.Field("nonce") + "partner_code" +
                                 call.Field("partner_code") + "version" + call.Field("version") + secret;
    // The sign must equal the upper-cased hex digest, so a digest sent in lower case is refused
    // with 40001.
    if (call.Field("sign") != UpperCase(Md5Hex(signText))) {
        return ScriptedReply::Json(R"({"code":40001,"msg":"sign error"})");
    }
    // The partner check runs only after the sign matches.
    if (!call.store.IsPartner(call.Field("partner_code"), call.Field("appkey"))) {
        return ScriptedReply::Json(R"({"code":40003,"msg":"unknown partner"})");
    }
    const LatestClient latest = call.store.Usage().Latest();
    // need_update is 1 only when the latest version is strictly newer; for latest "2.1" and a
    // client on "2.0.9", the parts 2 and 2 tie and then 1 against 0 decides it.
    const bool newer = CompareVersions(latest.version, call.Field("version")) > 0;
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("code");
    json.Int(0);
    Member(json, "msg", "ok");
    json.Key("data");
    json.StartObject();
    json.Key("need_update");
    json.Int(newer ? 1 : 0);
    Member(json, "version", latest.version);
    // When no update is needed the url and notes go out empty, while version still reports the
    // latest.
    Member(json, "url", newer ? latest.url : "");
    Member(json, "notes", newer ? latest.notes : "");
    json.EndObject();
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

// The site signs the user in from the address's own fields and forwards to toUrl.
ScriptedReply WebLogin(const Call& call) {
    // Fields come from the query string only; this path's entry has no field list and
    // AuthRule::None, so every check happens in this handler.
    const FormFields query = DecodeForm(call.request.query);
    // For a name given more than once the last value wins; an absent name gives an empty string.
    auto field = [&](std::string_view name) {
        std::string value;
        for (const auto& [n, v] : query) {
            if (n == name) value = v;
        }
        return value;
    };
    // Every failed check gets the same plain-text 403, so the reply does not tell which one
    // failed.
    const ScriptedReply refused = ScriptedReply::Raw(403, "text/plain; charset=utf-8", "login refused\n");
    // Checks run in this order: the query's signature, the key built from uname, pwd and the
    // configured suffix, the request token, and last the user's password.
    if (AuthVerdict(AuthRule::Signed, query, call.keys) != "ok") return refused;
    const std::string name = field("uname");
    const std::string pwd = field("pwd");
    if (field("key") != name + pwd + call.keys.webLoginSuffix) return refused;
    if (!call.store.IsRequestToken(field("token"))) return refused;
    // Without a user the site shows the page signed out.
    if (!name.empty()) {
        const std::optional<TestUser> user = call.store.User(name);
        // The pwd field must equal Scramble of the stored password, not the password itself.
        if (!user || Scramble(user->password) != pwd) return refused;
    }
    // Success is a 302 to toUrl carrying the signed-in name in X-Signed-In, which is empty when no
    // uname was given.
    ScriptedReply forward = ScriptedReply::Raw(302, "text/plain; charset=utf-8", "");
    forward.headers.emplace_back("Location", field("toUrl"));
    forward.headers.emplace_back("X-Signed-In", name);
    return forward;
}

}  // namespace

// Each entry pairs a path and method on one of the hosts with an auth rule, a list of field names
// and one of the handlers above; the client update and web login entries use AuthRule::None and
// check their own signatures.
std::vector<Endpoint> UsageEndpoints() {
    return {
        {"/api/index.php/serverMange/use_info", "POST", kApi, AuthRule::Signed, {"c_type", "cid"}, UseInfo},
        {"/api/index.php/user/set_user_off_time",
         "POST",
         kApi,
         AuthRule::Signed,
         {"c_type", "cid", "type", "value"},
         SetUserOffTime},
        {"/api/index.php/user/list_user_off_time",
         "POST",
         kApi,
         AuthRule::Signed,
         {"uname"},
         ListUserOffTime},
        {"/api/index.php/service/delete_often_service",
         "POST",
         kApi,
         AuthRule::Signed,
         {"productcode", "uname"},
         DeleteOftenService},
        {"/api/v2/client/update",
         "POST",
         kOpen,
         AuthRule::None,
         {"appkey", "channel_code", "nonce", "partner_code", "version", "sign"},
         ClientUpdate},
        {"/api/tech/self_login.php/api/feedback/report.php", "GET", kSite, AuthRule::None, {}, WebLogin},
    };
}

}  // namespace testbed
