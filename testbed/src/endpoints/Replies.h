// The service's common answers, shared by the endpoint handlers.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "testbed/WebApiRecords.h"

namespace testbed {

using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

// Shared refusals give every handler the same code for the same failure: unknown user 40004,
// unknown data centre 40005, bad parameter 1002.
inline ScriptedReply UnknownUser() { return ScriptedReply::Refuse(40004, "用户不存在"); }
inline ScriptedReply UnknownDataCentre() { return ScriptedReply::Refuse(40005, "机房不存在"); }
inline ScriptedReply BadParameter() { return ScriptedReply::Refuse(1002, "参数错误"); }

// Writes one key/string pair into the currently open object.
inline void Member(JsonOut& json, const char* key, const std::string& value) {
    json.Key(key);
    json.String(value);
}

// {"success":true,"status":status,"msg":msg, then what `more` writes}
template <class More>
ScriptedReply Succeed(int status, const std::string& msg, More more) {
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("success");
    json.Bool(true);
    json.Key("status");
    json.Int(status);
    Member(json, "msg", msg);
    // more writes inside the still-open object, after msg. It must add only complete members, with
    // balanced starts and ends, or EndObject leaves malformed JSON.
    more(json);
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

// {"success":true,"status":1,"msg":"ok", then what `more` writes}
template <class More>
ScriptedReply Succeed(More more) {
    // Shorthand for the common case: status 1, message "ok".
    return Succeed(1, "ok", more);
}

}  // namespace testbed
