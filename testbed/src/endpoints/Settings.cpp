// The user's stored settings: read, and queue assist switched.
#include <rapidjson/stringbuffer.h>

#include "Endpoints.h"
#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

// This reply has no status.
ScriptedReply UserSettingsOf(const Call& call) {
    const std::string name = call.Field("uname");
    // An unknown user gets a literal answer with success and msg only. Unlike UnknownUser
    // elsewhere, it carries no status.
    if (!call.store.User(name)) return ScriptedReply::Json(R"({"success":false,"msg":"用户不存在"})");
    // The stored settings are written out as is. show_root is a boolean, while speed_mode and
    // queue_assist are integers.
    const UserSettings settings = call.store.Settings().Of(name);
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("success");
    json.Bool(true);
    Member(json, "msg", "ok");
    json.Key("data");
    json.StartObject();
    json.Key("speed_mode");
    json.Int(settings.speed_mode);
    json.Key("show_root");
    json.Bool(settings.show_root);
    json.Key("queue_assist");
    json.Int(settings.queue_assist);
    json.EndObject();
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

ScriptedReply SetQueueAssist(const Call& call) {
    const std::string name = call.Field("uname");
    if (!call.store.User(name)) return UnknownUser();
    const std::string isOpen = call.Field("is_open");
    // Only "0" and "1" are accepted. Anything else, "" included, is refused with 1002 and leaves
    // the settings untouched.
    if (isOpen != "0" && isOpen != "1") return BadParameter();
    // Read-modify-write: the whole record is read, only queue_assist changes, and the record is
    // stored back, so the other settings keep their read values.
    UserSettings settings = call.store.Settings().Of(name);
    settings.queue_assist = isOpen == "1" ? 1 : 0;
    call.store.Settings().Set(name, settings);
    return ScriptedReply::Json(R"({"success":true,"status":1,"msg":"设置成功"})");
}

}  // namespace

// Both endpoints are signed and served on kApi.
std::vector<Endpoint> SettingsEndpoints() {
    return {
        {"/api/index.php/user/user_settings", "POST", kApi, AuthRule::Signed, {"channelcode", "uname"},
         UserSettingsOf},
        {"/api/index.php/user/set_queue_assist", "POST", kApi, AuthRule::Signed, {"is_open", "uname"},
         SetQueueAssist},
    };
}

}  // namespace testbed
