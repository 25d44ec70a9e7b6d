/*
 * Gathers every area's endpoint rows into one table built on first use, picks the row a host
 * serves for a path and op_type, and checks a form's auth field against a row's rule. Call gives
 * handlers the decoded form fields. The table never changes once built, so FindEndpoint and
 * AuthVerdict share nothing else.
 */
#include "Endpoints.h"

#include <map>

namespace testbed {
namespace {

const std::vector<Endpoint>& Table() {
    // Built once, on the first call, as a function-local static. Rows keep the order of the area
    // list and of each area's own list, and that order decides which catch-all row FindEndpoint
    // returns first.
    static const std::vector<Endpoint> table = [] {
        std::vector<Endpoint> all;
        for (auto part : {FrameEndpoints, DataCentreEndpoints, ConnectionEndpoints, CatalogueEndpoints,
                          SignInEndpoints, SessionCommandEndpoints, MachineExitEndpoints,
                          UsageEndpoints, RechargeEndpoints, SettingsEndpoints, ChargingEndpoints, PartnerEndpoints,
                          MobileSignInEndpoints, FeedbackEndpoints}) {
            std::vector<Endpoint> rows = part();
            all.insert(all.end(), rows.begin(), rows.end());
        }
        return all;
    }();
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

bool Call::Has(std::string_view name) const {
    for (const auto& field : request.form) {
        if (field.first == name) return true;
    }
    return false;
}

const Endpoint* FindEndpoint(std::string_view path, unsigned roles, std::string_view opType) {
    // A row for the request's own operation wins over a row for any operation.
    const Endpoint* any = nullptr;
    for (const Endpoint& endpoint : Table()) {
        // A row matches when it names this path and shares at least one role bit with the host.
        // For example, host roles kSite|kGateway match a row for kGateway alone.
        if (endpoint.path != path || (endpoint.roles & roles) == 0) continue;
        if (endpoint.opType.empty()) {
            // Only the first catch-all row is kept, but a later row with the exact op_type still
            // replaces it.
            if (!any) any = &endpoint;
        } else if (endpoint.opType == opType) {
            return &endpoint;
        }
    }
    return any;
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

    // Example for Signed: b=2&a=1&auth=X hashes a=1b=2 followed by the signing key, and gives ok
    // when X equals that digest. An auth field with an empty value still counts as present.
    std::string text;
    // The statistics rule ignores every other field; only the key is hashed.
    if (rule == AuthRule::StatisticsKey) {
        text = keys.statistics;
    } else {
        for (const auto& [name, value] : fields) text += name + "=" + value;
        if (rule == AuthRule::Signed) text += keys.signing;
    }
    return given == Md5Hex(text) ? "ok" : "bad";
}

}  // namespace testbed
