#include "Endpoints.h"

#include <map>

#include "Hosts.h"

namespace testbed {
namespace {

ScriptedReply PcLoginLog(const Call&) { return ScriptedReply::Ok(); }

ScriptedReply CheckPartners(const Call& call) {
    // The token is the scrambled "appKey,partner".
    const std::string token = Unscramble(call.Field("token"));
    const size_t comma = token.find(',');
    if (comma != std::string::npos && call.store.IsPartner(token.substr(comma + 1), token.substr(0, comma))) {
        return ScriptedReply::Ok();
    }
    return ScriptedReply::Refuse(40001, "商户验证失败");
}

const std::vector<Endpoint>& Table() {
    static const std::vector<Endpoint> table = {
        {"/api/v1/pcloginlog",
         "POST",
         kStatistics,
         AuthRule::StatisticsKey,
         {"channelcode", "mark", "nstatus", "partner", "sign", "type", "uname", "version"},
         PcLoginLog},
        {"/api/v1/checkPartners",
         "POST",
         kOpen,
         AuthRule::Signed,
         {"pkg", "token", "version"},
         CheckPartners},
    };
    return table;
}

}  // namespace

std::string Call::Field(std::string_view name) const {
    std::string value;
    for (const auto& [fieldName, fieldValue] : request.form) {
        if (fieldName == name) value = fieldValue;
    }
    return value;
}

const Endpoint* FindEndpoint(std::string_view path, unsigned roles) {
    for (const Endpoint& endpoint : Table()) {
        if (endpoint.path == path && (endpoint.roles & roles) != 0) return &endpoint;
    }
    return nullptr;
}

std::string AuthVerdict(AuthRule rule, const FormFields& form, const DeploymentKeys& keys) {
    if (rule == AuthRule::None) return "not checked";
    // Sorted by byte-wise name, a later field of the same name replacing an earlier one,
    // so the body's own order does not matter.
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : form) fields[name] = value;
    const auto auth = fields.find("auth");
    if (auth == fields.end()) return "missing";
    const std::string given = auth->second;
    fields.erase(auth);

    std::string text;
    if (rule == AuthRule::StatisticsKey) {
        text = keys.statistics;
    } else {
        for (const auto& [name, value] : fields) text += name + "=" + value;
        if (rule == AuthRule::Signed) text += keys.signing;
    }
    return given == Md5Hex(text) ? "ok" : "bad";
}

}  // namespace testbed
