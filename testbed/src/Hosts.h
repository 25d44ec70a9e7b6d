#pragma once

#include <string_view>
#include <vector>

namespace testbed {

// What a host is to the client. The test WAP host is both the test site and the test
// gateway, as the client's environment selection makes it.
enum Role : unsigned {
    kSite = 1u << 0,
    kGateway = 1u << 1,
    kApi = 1u << 2,
    kStatistics = 1u << 3,
    kOpen = 1u << 4,
    kServices = 1u << 5,
    kPush = 1u << 6,
    kCatalogue = 1u << 7,  // the front end's own product-info requests (the remote repair)
};

struct HostInfo {
    std::string_view name;  // the deployment file's key
    unsigned roles;
    bool tls;
};

// Every host of the deployment file, in its order.
const std::vector<HostInfo>& AllHosts();

}  // namespace testbed
