// Sign-in, the user's profile, the client login that hands out the push-channel token, and
// sign-out.
#include <rapidjson/document.h>

#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "Endpoints.h"
#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

// The version of the interface the sign-in requests announce.
constexpr char kVersion[] = "634";

// A token no earlier sign-in handed out.
std::string FreshToken(const char* prefix) {
    // The counter is shared by every call and increases atomically. It is hashed together with a
    // random_device value, and the first 16 hex digits follow the prefix. So "ut-" always yields a
    // 19-character token.
    static std::atomic<unsigned> issued{0};
    std::random_device random;
    return prefix + Md5Hex(std::to_string(++issued) + "/" + std::to_string(random())).substr(0, 16);
}

bool PasswordMatches(const TestUser& user, const std::string& sent) {
    // Clients send the scrambled form, so the stored password is scrambled before the comparison.
    return sent == Scramble(user.password);
}

// The sign-in names an account by its user name or by the phone number of its profile.
std::optional<TestUser> AccountOf(const Store& store, const std::string& name) {
    // An empty name is refused up front, so it cannot match a user whose phone is empty.
    if (name.empty()) return std::nullopt;
    // A user-name match wins over a phone match. If one account's name equals another account's
    // phone, the named account is used.
    if (std::optional<TestUser> user = store.User(name)) return user;
    return store.FindUser([&](const TestUser& user) { return user.profile.phone == name; });
}

// The sign-in's answers carry no status.
ScriptedReply LoginReply(bool success, const std::string& msg, const TestUser* user) {
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("success");
    json.Bool(success);
    Member(json, "msg", msg);
    // show is always empty.
    Member(json, "show", "");
    json.Key("data");
    json.StartObject();
    if (user) {
        Member(json, "token", user->userToken);
        Member(json, "uname", user->name);
        // For example, user "bob" gets push_tag "tag_bob".
        Member(json, "push_tag", "tag_" + user->name);
    }
    json.EndObject();
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

ScriptedReply LoginApp(const Call& call) {
    const std::optional<TestUser> account = AccountOf(call.store, call.Field("uname"));
    if (!account) return LoginReply(false, "用户不存在", nullptr);
    if (!PasswordMatches(*account, call.Field("upasswd"))) {
        return LoginReply(false, "用户名或密码错误", nullptr);
    }
    // Only userToken changes in the store. The reply uses the local copy carrying the new token.
    // Each sign-in replaces the token, so an earlier session's token stops matching in LoginOut.
    TestUser user = *account;
    user.userToken = FreshToken("ut-");
    call.store.UpdateUser(user.name, [&](TestUser& stored) { stored.userToken = user.userToken; });
    return LoginReply(true, "登录成功", &user);
}

// The profile in the service's own order, grade and QQ binding as text.
void WriteProfile(JsonOut& json, const TestUser& user) {
    const UserProfile& p = user.profile;
    json.Key("data");
    json.StartObject();
    Member(json, "uname", user.name);
    Member(json, "phone", p.phone);
    Member(json, "email", p.email);
    Member(json, "invitecode", p.invitecode);
    Member(json, "ext", p.ext);
    Member(json, "points", p.points);
    // vipGrade and qq_bind go out as text, while preSell and wx_bind are numbers, matching the
    // service's answer.
    Member(json, "vipGrade", std::to_string(user.vipGrade));
    Member(json, "growUpValue", p.growUpValue);
    Member(json, "uid", p.uid);
    json.Key("preSell");
    json.Int(p.preSell);
    Member(json, "avatar", p.avatar);
    Member(json, "nickname", p.nickname);
    Member(json, "qq_bind", std::to_string(p.qq_bind));
    json.Key("wx_bind");
    json.Int(p.wx_bind);
    Member(json, "qq_nickname", p.qq_nickname);
    Member(json, "wx_nickname", p.wx_nickname);
    json.EndObject();
}

ScriptedReply UserDetail(const Call& call) {
    const std::optional<TestUser> user = call.store.User(call.Field("uname"));
    if (!user) return UnknownUser();
    // A wrong password here is 40006. The sealed recharge request uses 40007 for the same case.
    if (!PasswordMatches(*user, call.Field("pwd"))) return ScriptedReply::Refuse(40006, "密码错误");
    TestUser shown = *user;
    // Only the copy sent out gets the Picture form of the avatar. The stored profile keeps its own
    // value.
    shown.profile.avatar = call.store.Picture(shown.profile.avatar);
    return Succeed([&](JsonOut& json) { WriteProfile(json, shown); });
}

// The client login answers in an envelope of its own, its status as text.
ScriptedReply ClientLoginReply(bool success, const std::string& status, const std::string& msg,
                               const TestUser* user) {
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    // en_w is empty and data is plain JSON: this answer is not sealed, and its status is a string.
    Member(json, "en_w", "");
    json.Key("data");
    json.StartObject();
    json.Key("success");
    json.Bool(success);
    Member(json, "status", status);
    Member(json, "msg", msg);
    if (user) {
        json.Key("data");
        json.StartObject();
        Member(json, "token", user->userToken);
        Member(json, "wss_token", user->wssToken);
        json.EndObject();
    }
    json.EndObject();
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

// The form is not signed: "data" is a JSON record that signs itself in its "auth".
ScriptedReply ClientLogin(const Call& call) {
    const std::string data = call.Field("data");
    rapidjson::Document record;
    record.Parse(data.c_str(), data.size());
    std::map<std::string, std::string> fields;
    for (const char* name : {"app_vision", "uname", "pwd", "platform", "auth"}) {
        // The parse check runs inside the loop, so the first name already catches bad JSON. Each
        // of the five members must be present and a string.
        if (record.HasParseError() || !record.IsObject() || !record.HasMember(name) ||
            !record[name].IsString()) {
            return ClientLoginReply(false, "1002", "参数错误", nullptr);
        }
        fields[name] = record[name].GetString();
    }
    // The fields are joined in sorted name order, without auth, and the signing key is appended.
    // This is the same rule SignedInside applies to sealed requests.
    const std::string signText = "app_vision=" + fields["app_vision"] + "platform=" + fields["platform"] +
                                 "pwd=" + fields["pwd"] + "uname=" + fields["uname"] + call.keys.signing;
    if (fields["auth"] != Md5Hex(signText)) return ClientLoginReply(false, "1001", "签名验证失败", nullptr);
    // Version and platform are checked only after the signature. A forged record gets 1001 even
    // when it would also fail here.
    if (fields["app_vision"] != kVersion || fields["platform"] != "pcApp") {
        return ClientLoginReply(false, "1002", "参数错误", nullptr);
    }
    std::optional<TestUser> user = call.store.User(fields["uname"]);
    if (!user) return ClientLoginReply(false, "40004", "用户不存在", nullptr);
    if (!PasswordMatches(*user, fields["pwd"])) return ClientLoginReply(false, "40006", "密码错误", nullptr);
    // A new push-channel token is issued on every client login. userToken is left as it was.
    user->wssToken = FreshToken("wss-");
    call.store.UpdateUser(user->name, [&](TestUser& stored) { stored.wssToken = user->wssToken; });
    return ClientLoginReply(true, "1", "", &*user);
}

ScriptedReply LoginOut(const Call& call) {
    const std::optional<TestUser> user = call.store.User(call.Field("uname"));
    if (!user) return UnknownUser();
    const std::string token = call.Field("token");
    // The token must match the current userToken. The empty check stops a signed-out user, whose
    // token was cleared, from matching with an empty token.
    if (token.empty() || token != user->userToken) return ScriptedReply::Refuse(40007, "登录已失效");
    // Clearing the token ends the session, so a second sign-out gets 40007.
    call.store.UpdateUser(user->name, [](TestUser& stored) { stored.userToken.clear(); });
    return ScriptedReply::Ok();
}

}  // namespace

// The authentication rules differ by endpoint. Sign-out uses AuthRule::SignedNoKey, and the client
// login uses None because it verifies its own auth field.
std::vector<Endpoint> SignInEndpoints() {
    return {
        {"/api/index.php/user/login_app",
         "POST",
         kApi,
         AuthRule::Signed,
         {"channelId", "mac", "mark", "platform", "registrationId", "trunk", "uname", "upasswd",
          "versioncode"},
         LoginApp},
        {"/api/tech/userdetail.php", "POST", kGateway, AuthRule::Signed, {"pwd", "uname"}, UserDetail},
        {"/api/apk/client_login.php", "POST", kGateway, AuthRule::None, {"en_w", "data"}, ClientLogin},
        {"/api/index.php/user/login_out",
         "POST",
         kApi,
         AuthRule::SignedNoKey,
         {"mark", "token", "uname"},
         LoginOut},
    };
}

}  // namespace testbed
