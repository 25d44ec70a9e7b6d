// SMS codes and the account exchanges of the SMS-code and WeChat/QQ sign-in. The service hands
// out the account's name and its password in the scrambled form the sign-in sends.
#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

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
    return Status(true, 1, call.store.Mobile().IssueValidation(call.Field("mobile")));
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

// The account data is the open platform's JSON; its unionid names the bound user.
ScriptedReply OpenAccountSignIn(const Call& call) {
    rapidjson::Document data;
    data.Parse(call.Field("data").c_str());
    const std::optional<std::string> unionId =
        data.HasParseError() ? std::nullopt : StringMember(data, "unionid");
    if (!unionId) return AccountReply(false, 1002, "参数错误", nullptr);
    const std::optional<std::string> name = call.store.Mobile().OpenAccountUser(*unionId);
    const std::optional<TestUser> user = name ? call.store.User(*name) : std::nullopt;
    if (!user) return AccountReply(true, 10001, "账号未绑定", nullptr);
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
