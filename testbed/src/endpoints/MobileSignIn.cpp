// SMS codes and the account exchanges of the SMS-code and WeChat/QQ sign-in. The service hands
// out the account's name and its password in the scrambled form the sign-in sends.
#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Endpoints.h"
#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

constexpr char kVersion[] = "634";
constexpr char kMark[] = "16";
// How far the code request's time may stray from the service's clock, in seconds.
constexpr long long kClockSlack = 300;

ScriptedReply Status(bool success, int status, const std::string& msg) {
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("success");
    json.Bool(success);
    Member(json, "msg", msg);
    json.Key("status");
    json.Int(status);
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

bool RecentTime(const std::string& text) {
    char* end = nullptr;
    const long long sent = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') return false;
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return std::llabs(now - sent) <= kClockSlack;
}

bool IsMachineId(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

ScriptedReply GetCode(const Call& call) {
    const std::string operation = call.Field("operation");
    if ((operation != "yzm_login" && operation != "yzm_pwd") || call.Field("op_type") != "reg" ||
        !IsMachineId(call.Field("sign")) || !RecentTime(call.Field("time")) || call.Field("mobile").empty()) {
        return Status(false, 1002, "参数错误");
    }
    bool repeated = false;
    const std::string validation = call.store.Mobile().IssueValidation(call.Field("mobile"), &repeated);
    // A second request within the minute: the service asks for its human check first, and a
    // client that passed it goes on with the same validation value.
    return Status(true, repeated ? 10001 : 1, validation);
}

ScriptedReply SmsCtrl(const Call& call) {
    if (!IsMachineId(call.Field("sign")) || call.Field("type").empty())
        return Status(false, 1002, "参数错误");
    if (!call.store.Mobile().Send(call.Field("mobile"), call.Field("validate_code"), call.Field("type"))) {
        return Status(false, 40010, "验证失败");
    }
    return Status(true, 1, "发送成功");
}

// The sign-in answers with code rather than status, and the account under data.
ScriptedReply AccountReply(bool success, int code, const std::string& msg, const TestUser* user) {
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("success");
    json.Bool(success);
    json.Key("code");
    json.Int(code);
    Member(json, "msg", msg);
    json.Key("data");
    json.StartObject();
    if (user) {
        Member(json, "username", user->name);
        Member(json, "mobile", user->profile.phone);
        Member(json, "pwd", Scramble(user->password));
    }
    json.EndObject();
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

std::optional<std::string> StringMember(const rapidjson::Document& doc, const char* name) {
    if (!doc.IsObject() || !doc.HasMember(name) || !doc[name].IsString()) return std::nullopt;
    return std::string(doc[name].GetString(), doc[name].GetStringLength());
}

ScriptedReply SmsSignIn(const Call& call) {
    const std::string mobile = call.Field("mobile");
    const std::string code = call.Field("yzm_code");
    rapidjson::Document data;
    data.Parse(call.Field("data").c_str());
    if (data.HasParseError() || StringMember(data, "mobile") != mobile ||
        StringMember(data, "yzm_code") != code) {
        return AccountReply(false, 1002, "参数错误", nullptr);
    }
    if (!call.store.Mobile().TakeCode(mobile, "yzm_login", code)) {
        return AccountReply(false, 40011, "验证码错误", nullptr);
    }
    const std::optional<TestUser> user =
        call.store.FindUser([&](const TestUser& u) { return !mobile.empty() && u.profile.phone == mobile; });
    if (!user) return AccountReply(false, 40004, "用户不存在", nullptr);
    return AccountReply(true, 10000, "登录成功", &*user);
}

// The open account a sign-in names: "unionid" in the older form; the front end's form sends
// "openid" (WeChat's union id, or QQ's openid with the union id as "relation_id").
std::optional<std::string> OpenAccountId(const rapidjson::Document& data) {
    if (std::optional<std::string> unionId = StringMember(data, "unionid")) return unionId;
    std::optional<std::string> relation = StringMember(data, "relation_id");
    if (relation && !relation->empty()) return relation;
    return StringMember(data, "openid");
}

// A bound account signs in. An unbound one needs a phone: without one the service says so
// (10002); with one and its "yzm_mobile_check" code the account is bound to the phone's user
// (made when the phone has none), unless that user has another open account (10006).
ScriptedReply OpenAccountSignIn(const Call& call) {
    rapidjson::Document data;
    data.Parse(call.Field("data").c_str());
    const std::optional<std::string> id = data.HasParseError() ? std::nullopt : OpenAccountId(data);
    if (!id || id->empty()) return AccountReply(false, 1002, "参数错误", nullptr);
    MobileSignInData& accounts = call.store.Mobile();
    const bool olderForm = StringMember(data, "unionid").has_value();
    const std::optional<std::string> name = accounts.OpenAccountUser(*id);
    if (std::optional<TestUser> user = name ? call.store.User(*name) : std::nullopt) {
        return AccountReply(true, 10000, "登录成功", &*user);
    }
    if (olderForm) return AccountReply(true, 10001, "账号未绑定", nullptr);
    const std::string mobile = StringMember(data, "mobile").value_or("");
    if (mobile.empty()) return AccountReply(false, 10002, "请绑定手机号", nullptr);
    if (!accounts.TakeCode(mobile, "yzm_mobile_check", StringMember(data, "yzm_code").value_or(""))) {
        return AccountReply(false, 40011, "验证码无效", nullptr);
    }
    std::optional<TestUser> user =
        call.store.FindUser([&](const TestUser& u) { return u.profile.phone == mobile; });
    if (user && accounts.HasOpenAccount(user->name, *id)) {
        return AccountReply(false, 10006, "该手机号已绑定其他账号", nullptr);
    }
    if (!user) {
        TestUser fresh;
        fresh.name = "m" + mobile;
        fresh.password = "open-" + *id;
        fresh.wssToken = "wss-" + fresh.name;
        fresh.profile.phone = mobile;
        fresh.profile.avatar = "http://127.0.0.1/avatar/" + fresh.name + ".png";
        call.store.AddUser(fresh);
        user = fresh;
    }
    accounts.BindOpenAccount(*id, user->name);
    return AccountReply(true, 10000, "登录成功", &*user);
}

ScriptedReply UserLoginController(const Call& call) {
    if (call.Field("mark") != kMark || call.Field("version") != kVersion || !call.store.IsRequestToken(call.Field("token"))) {
        return AccountReply(false, 1002, "参数错误", nullptr);
    }
    const std::string event = call.Field("event");
    if (event == "yzm_login") return SmsSignIn(call);
    if (event == "qq_wx_login") return OpenAccountSignIn(call);
    return AccountReply(false, 1002, "参数错误", nullptr);
}

}  // namespace

std::vector<Endpoint> MobileSignInEndpoints() {
    return {
        {"/api/yzm/getCode.php",
         "POST",
         kGateway,
         AuthRule::Signed,
         {"mobile", "operation", "op_type", "sign", "time"},
         GetCode},
        {"/api/smsCtrl.php",
         "POST",
         kGateway,
         AuthRule::Signed,
         {"mobile", "msg", "sign", "type", "validate_code"},
         SmsCtrl},
        {"/api/userLoginController.php",
         "POST",
         kGateway,
         AuthRule::Signed,
         {"channel_code", "data", "event", "imei", "mark", "token", "udid", "version"},
         UserLoginController},
    };
}

}  // namespace testbed
