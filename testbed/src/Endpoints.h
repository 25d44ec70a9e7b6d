#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Store.h"
#include "testbed/Codec.h"
#include "testbed/DeploymentKeys.h"
#include "testbed/WebApiRecords.h"

namespace testbed {

enum class AuthRule {
    Signed,         // auth = MD5 of the other fields, sorted by name, run together, then the signing key
    StatisticsKey,  // auth = MD5 of the statistics key
    SignedNoKey,    // as Signed, without the key
    None,
};

// What a handler sees of a request that passed its endpoint's checks.
struct Call {
    const RecordedRequest& request;
    const DeploymentKeys& keys;
    Store& store;

    // The service reads the last field of a name; "" when there is none.
    std::string Field(std::string_view name) const;
    bool Has(std::string_view name) const;
};

using EndpointHandler = ScriptedReply (*)(const Call&);

// One row per path (and, where one path serves several operations, per op_type). Adding an
// endpoint is a row in the list of its area (endpoints/*.cpp) and a handler function.
struct Endpoint {
    std::string_view path;
    std::string_view method;
    unsigned roles;  // the host roles that serve it
    AuthRule auth;
    std::vector<std::string_view> required;  // refused as a parameter error when absent
    EndpointHandler handler;
    std::string_view opType = {};  // empty: any; else the form's op_type must equal it
};

// The endpoints of each area of the service.
std::vector<Endpoint> FrameEndpoints();
std::vector<Endpoint> DataCentreEndpoints();
std::vector<Endpoint> ConnectionEndpoints();
std::vector<Endpoint> CatalogueEndpoints();
std::vector<Endpoint> SignInEndpoints();
std::vector<Endpoint> SessionCommandEndpoints();
std::vector<Endpoint> MachineExitEndpoints();
std::vector<Endpoint> UsageEndpoints();
std::vector<Endpoint> RechargeEndpoints();
std::vector<Endpoint> MobileSignInEndpoints();
std::vector<Endpoint> FeedbackEndpoints();
std::vector<Endpoint> SettingsEndpoints();
std::vector<Endpoint> ChargingEndpoints();
std::vector<Endpoint> PartnerEndpoints();

// The endpoint a host with these roles serves at path for the request's op_type, or null.
const Endpoint* FindEndpoint(std::string_view path, unsigned roles, std::string_view opType);

// "ok", "missing", "bad" or "not checked".
std::string AuthVerdict(AuthRule rule, const FormFields& form, const DeploymentKeys& keys);

}  // namespace testbed
