/*
 * Holds the fixed list of deployment hosts, each with its role bits and whether it is reached over
 * TLS. The list is built once as a function-local static and returned by reference, so callers may
 * keep references to its entries.
 */
#include "Hosts.h"

namespace testbed {

const std::vector<HostInfo>& AllHosts() {
    // testWap carries both kSite and kGateway, so endpoint rows for either role match it.
    static const std::vector<HostInfo> hosts = {
        {"site", kSite, false},
        {"testWap", kSite | kGateway, true},
        {"prereleaseWap", kGateway, false},
        {"productionWap", kGateway, false},
        {"prereleaseGateway", kGateway, false},
        {"productionGateway", kGateway, false},
        {"testApi", kApi, false},
        {"prereleaseApi", kApi, false},
        {"productionApi", kApi, false},
        {"testStatistics", kStatistics, false},
        {"productionStatistics", kStatistics, false},
        {"testOpen", kOpen, false},
        {"prereleaseOpen", kOpen, false},
        {"productionOpen", kOpen, false},
        {"testPush", kPush, true},
        {"prereleasePush", kPush, true},
        {"productionPush", kPush, true},
        {"testServices", kServices, false},
        {"prereleaseServices", kServices, false},
        {"productionServices", kServices, false},
        {"catalogue", kCatalogue, true},
    };
    return hosts;
}

}  // namespace testbed
