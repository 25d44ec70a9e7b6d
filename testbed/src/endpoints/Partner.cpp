// The partner API of the app gateway (account exchange, consumption and its confirmation,
// mobile check, VIP opening, user details) and the usage questions partner hosts ask.
#include <algorithm>
#include <optional>
#include <string>

#include "Endpoints.h"
#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

// Each partner handler returns this refusal, code 40001, when the request's token fails
// FromPartner.
ScriptedReply UnknownPartner() { return ScriptedReply::Refuse(40001, "商户验证失败"); }
ScriptedReply UnknownAccount() { return ScriptedReply::Refuse(40011, "商户账号不存在"); }

// A request counts as coming from a partner only when its "token" field passes the store's
// request-token check. UserUseTime and ConnectStatus below do not make this check.
bool FromPartner(const Call& call) { return call.store.IsRequestToken(call.Field("token")); }

// handshake says whether the host holds the partner's sign token, which must then be the one
// the partner gave it.
bool HandshakeHolds(const Call& call, const PartnerAccount& account) {
    const std::string handshake = call.Field("handshake");
    const std::string signToken = call.Field("sign_token");
    // Handshake "0" means the host holds no sign token, so sign_token must be empty. A non-empty
    // sign_token with handshake "0" fails.
    if (handshake == "0") return signToken.empty();
    // Handshake "1" needs a non-empty sign_token equal to the account's. Any other handshake
    // value, such as "2" or an empty one, fails. So "1" with an empty sign_token fails even when
    // account.signToken is empty too.
    return handshake == "1" && !signToken.empty() && signToken == account.signToken;
}

// The checks every consumption request passes; the account when they hold.
std::optional<PartnerAccount> ConsumingAccount(const Call& call, ScriptedReply& refusal) {
    // The checks run in a fixed order: partner token (40001), then account lookup (40011), then
    // handshake (40012). The first failure sets refusal, and callers read refusal only when the
    // result is empty.
    if (!FromPartner(call)) {
        refusal = UnknownPartner();
        return std::nullopt;
    }
    std::optional<PartnerAccount> account = call.store.Partners().Account(call.Field("account"));
    if (!account) {
        refusal = UnknownAccount();
    } else if (!HandshakeHolds(call, *account)) {
        refusal = ScriptedReply::Refuse(40012, "握手校验失败");
        // Dropping the found account makes a failed handshake return nullopt. Callers rely on that
        // to know refusal was set.
        account.reset();
    }
    return account;
}

ScriptedReply PartnerLogin(const Call& call) {
    if (!FromPartner(call)) return UnknownPartner();
    // Sign-in needs only the partner token and a known account. There is no handshake check,
    // unlike consumption.
    const std::optional<PartnerAccount> account = call.store.Partners().Account(call.Field("account"));
    if (!account) return UnknownAccount();
    const std::optional<TestUser> user = call.store.User(account->user);
    // An account whose linked user name no longer resolves answers 40004, not 40011.
    if (!user) return UnknownUser();
    return Succeed([&](JsonOut& json) {
        json.Key("data");
        json.StartObject();
        Member(json, "uid", user->profile.uid);
        Member(json, "uname", user->name);
        // The password is sent scrambled, the same form the sign-in endpoints compare against.
        Member(json, "password", Scramble(user->password));
        Member(json, "mobile", user->profile.phone);
        Member(json, "email", user->profile.email);
        Member(json, "user_vip", std::to_string(user->vipGrade));
        json.EndObject();
    });
}

ScriptedReply Consume(const Call& call) {
    // Default-constructed. It is read only when ConsumingAccount returns empty, and that path
    // always assigns it first.
    ScriptedReply refusal;
    const std::optional<PartnerAccount> account = ConsumingAccount(call, refusal);
    if (!account) return refusal;
    const std::string product = call.Field("product_code");
    // Every consumption appends, so the same product can appear several times in consumed.
    call.store.Partners().Record(account->account, [&](PartnerRecord& r) { r.consumed.push_back(product); });
    return ScriptedReply::Ok();
}

ScriptedReply ConfirmConsume(const Call& call) {
    ScriptedReply refusal;
    const std::optional<PartnerAccount> account = ConsumingAccount(call, refusal);
    if (!account) return refusal;
    const std::string product = call.Field("product_code");
    const std::string timeSlotIn = call.Field("time_slot_in");
    // time_slot_in must be exactly "0" or "1". It is checked after the account checks, so an
    // unknown partner still gets 40001 first.
    if (timeSlotIn != "0" && timeSlotIn != "1") return BadParameter();
    // Holds a copy of the account's record, only read here. A product never consumed gets 40013.
    // Confirming leaves consumed unchanged, so one consumption can be confirmed again.
    const PartnerRecord record = call.store.Partners().Activity(account->account);
    if (std::find(record.consumed.begin(), record.consumed.end(), product) == record.consumed.end()) {
        return ScriptedReply::Refuse(40013, "未申请消费");
    }
    call.store.Partners().Record(account->account, [&](PartnerRecord& r) {
        // Stored as the pair (product, 1) or (product, 0) taken from time_slot_in.
        r.confirmed.emplace_back(product, timeSlotIn == "1" ? 1 : 0);
    });
    return ScriptedReply::Ok();
}

ScriptedReply OpenVip(const Call& call) {
    ScriptedReply refusal;
    const std::optional<PartnerAccount> account = ConsumingAccount(call, refusal);
    if (!account) return refusal;
    // Only sets the flag, so repeated calls leave vipOpened true with no other effect.
    call.store.Partners().Record(account->account, [](PartnerRecord& r) { r.vipOpened = true; });
    return ScriptedReply::Ok();
}

ScriptedReply MobileCheck(const Call& call) {
    if (!FromPartner(call)) return UnknownPartner();
    // The user is named by "username", not by a partner account. The only condition checked is
    // that the user has a phone.
    const std::optional<TestUser> user = call.store.User(call.Field("username"));
    if (!user) return UnknownUser();
    if (user->profile.phone.empty()) return ScriptedReply::Refuse(40014, "请先绑定手机号");
    return ScriptedReply::Ok();
}

ScriptedReply DetailInfo(const Call& call) {
    if (!FromPartner(call)) return UnknownPartner();
    const std::string account = call.Field("account");
    // The account must exist, but no handshake is needed.
    if (!call.store.Partners().Account(account)) return UnknownAccount();
    // The whole request form replaces details, so each call overwrites the previous one.
    call.store.Partners().Record(account, [&](PartnerRecord& r) { r.details = call.request.form; });
    return ScriptedReply::Ok();
}

ScriptedReply UserUseTime(const Call& call) {
    const std::string name = call.Field("uname");
    if (!call.store.User(name)) return UnknownUser();
    // Usage time in seconds, answered for any known user without a partner token.
    const int seconds = call.store.Partners().UseTime(name);
    return Succeed([&](JsonOut& json) {
        json.Key("data");
        json.StartObject();
        Member(json, "uname", name);
        json.Key("use_time");
        json.Int(seconds);
        json.EndObject();
    });
}

// 100: the user may connect; 102: a machine is in use already; others refuse.
ScriptedReply ConnectStatus(const Call& call) {
    const std::string name = call.Field("uname");
    if (!call.store.User(name)) return UnknownUser();
    const PartnerData::ConnectStatus answer = call.store.Partners().ConnectStatusOf(name);
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("success");
    // Success is true only for statuses 100 and 102. Every other status is reported with success
    // false.
    json.Bool(answer.status == 100 || answer.status == 102);
    json.Key("status");
    json.Int(answer.status);
    // An empty stored message falls back by status. For example, 102 gets the in-use text, while
    // 103 gets "ok" yet still success false.
    Member(json, "msg", answer.msg.empty() ? (answer.status == 102 ? "服务使用中" : "ok") : answer.msg);
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

}  // namespace

// Every entry is a signed POST. The usage-time and connect-status pair are served on kApi; the
// rest are served on kGateway.
std::vector<Endpoint> PartnerEndpoints() {
    return {
        {"/api/partners/PartnerLoginApi.php",
         "POST",
         kGateway,
         AuthRule::Signed,
         {"account", "channel_code", "token"},
         PartnerLogin},
        {"/api/partners/PartnerConsumeApi.php",
         "POST",
         kGateway,
         AuthRule::Signed,
         {"account", "channel_code", "handshake", "product_code", "sign_token", "token"},
         Consume},
        {"/api/partners/PartnerConsumeConfirmApi.php",
         "POST",
         kGateway,
         AuthRule::Signed,
         {"account", "channel_code", "handshake", "product_code", "sign_token", "time_slot_in", "token"},
         ConfirmConsume},
        {"/api/partners/PartnerOpenVipStatusApi.php",
         "POST",
         kGateway,
         AuthRule::Signed,
         {"account", "channel_code", "handshake", "sign_token", "token"},
         OpenVip},
        {"/api/partners/PartnerMobileCheck.php",
         "POST",
         kGateway,
         AuthRule::Signed,
         {"product_code", "token", "username"},
         MobileCheck},
        {"/api/partners/PartnerDetailInfoApi.php",
         "POST",
         kGateway,
         AuthRule::Signed,
         {"account", "email", "mobile", "nickname", "token", "user_vip", "useravatar", "username"},
         DetailInfo},
        {"/api/index.php/user/getUserUseTime", "POST", kApi, AuthRule::Signed, {"uname"}, UserUseTime},
        {"/api/index.php/service/connect_status",
         "POST",
         kApi,
         AuthRule::Signed,
         {"productcode", "uname"},
         ConnectStatus},
    };
}

}  // namespace testbed
