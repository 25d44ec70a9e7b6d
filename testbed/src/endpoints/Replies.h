// The service's common answers, shared by the endpoint handlers.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "testbed/WebApi.h"

namespace testbed {

using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

inline ScriptedReply UnknownUser() { return ScriptedReply::Refuse(40004, "用户不存在"); }
inline ScriptedReply UnknownDataCentre() { return ScriptedReply::Refuse(40005, "机房不存在"); }
inline ScriptedReply BadParameter() { return ScriptedReply::Refuse(1002, "参数错误"); }

// {"success":true,"status":1,"msg":"ok", then what `more` writes}
template <class More>
ScriptedReply Succeed(More more) {
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("success");
    json.Bool(true);
    json.Key("status");
    json.Int(1);
    json.Key("msg");
    json.String("ok");
    more(json);
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

inline void Member(JsonOut& json, const char* key, const std::string& value) {
    json.Key(key);
    json.String(value);
}

}  // namespace testbed
