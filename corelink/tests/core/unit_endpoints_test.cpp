/*
 * Checks that SelectBases picks each base address from a deployment by environment and mode, and
 * that each URL builder joins the selected base with a path chosen by index. Hosts are named after
 * their own keys, so every result shows which host it came from. The builders read state set by
 * SetDeployment and SelectServerEnvironment, so those two calls must come first, and an index with
 * no path yields the bare base.
 */
#include <gtest/gtest.h>

#include "core/Endpoints.h"

namespace corelink {
namespace {

DeploymentSettings NamedHosts() {
    DeploymentSettings d;
    for (const char* name : kDeploymentHostNames) d.hosts[name] = std::string("http://") + name;
    return d;
}

TEST(Endpoints, EachEnvironmentAndModeSelectsItsHosts) {
    const DeploymentSettings d = NamedHosts();
    // Environment 3 gives test hosts in both modes, with the Wap host as gateway; 2 gives
    // prerelease hosts except for site and statistics; 1, and the other values 0 and 7, give
    // production. Outside environment 3, mode 2 takes the gateway host as gateway where mode 1
    // takes the Wap host.
    struct Case {
        int environment, mode;
        const char *site, *api, *statistics, *open, *gateway, *push, *services;
    } cases[] = {
        {3, 1, "testWap", "testApi", "testStatistics", "testOpen", "testWap", "testPush", "testServices"},
        {3, 2, "testWap", "testApi", "testStatistics", "testOpen", "testWap", "testPush", "testServices"},
        {2, 1, "site", "prereleaseApi", "productionStatistics", "prereleaseOpen", "prereleaseWap",
         "prereleasePush", "prereleaseServices"},
        {2, 2, "site", "prereleaseApi", "productionStatistics", "prereleaseOpen", "prereleaseGateway",
         "prereleasePush", "prereleaseServices"},
        {1, 1, "site", "productionApi", "productionStatistics", "productionOpen", "productionWap",
         "productionPush", "productionServices"},
        {0, 2, "site", "productionApi", "productionStatistics", "productionOpen", "productionGateway",
         "productionPush", "productionServices"},
        {7, 1, "site", "productionApi", "productionStatistics", "productionOpen", "productionWap",
         "productionPush", "productionServices"},
    };
    for (const Case& c : cases) {
        const BaseAddresses b = SelectBases(d, c.environment, c.mode);
        const std::string label = "env " + std::to_string(c.environment) + " mode " + std::to_string(c.mode);
        EXPECT_EQ(b.site, std::string("http://") + c.site) << label;
        EXPECT_EQ(b.api, std::string("http://") + c.api) << label;
        EXPECT_EQ(b.statistics, std::string("http://") + c.statistics) << label;
        EXPECT_EQ(b.open, std::string("http://") + c.open) << label;
        EXPECT_EQ(b.gateway, std::string("http://") + c.gateway) << label;
        EXPECT_EQ(b.push, std::string("http://") + c.push) << label;
        EXPECT_EQ(b.services, std::string("http://") + c.services) << label;
    }
}

TEST(Endpoints, BuildersJoinBaseAndPathAndFallBackToTheBase) {
    // The builders below use the deployment and environment set here, held as global state.
    SetDeployment(NamedHosts());
    SelectServerEnvironment(1, 1);
    EXPECT_EQ(BuildApiUrl(0), "http://productionApi/api/index.php/user/login_app");
    EXPECT_EQ(BuildApiUrl(17), "http://productionApi/app.mutualt.php");
    EXPECT_EQ(BuildApiUrl(39), "http://productionApi/api/index.php/service/list_inuse_service");
    // The index just past the last path tested for each builder yields the base alone, with
    // nothing appended.
    EXPECT_EQ(BuildApiUrl(40), "http://productionApi");
    EXPECT_EQ(BuildSiteUrl(6), "http://site/api/tech/self_login.php/api/feedback/report.php");
    EXPECT_EQ(BuildSiteUrl(7), "http://site");
    EXPECT_EQ(BuildStatUrl(kStatLoginLog), "http://productionStatistics/api/v1/pcloginlog");
    EXPECT_EQ(BuildStatUrl(3), "http://productionStatistics");
    EXPECT_EQ(BuildGatewayUrl(25), "http://productionWap/api/feedback/report.php");
    EXPECT_EQ(BuildGatewayUrl(26), "http://productionWap");
    EXPECT_EQ(BuildOpenUrl(kOpenCheckPartners), "http://productionOpen/api/v1/checkPartners");
    EXPECT_EQ(BuildOpenUrl(2), "http://productionOpen");
    EXPECT_EQ(BuildServicesUrl(1), "http://productionServices/v1/ovsite/services/enter_by_idc_push");
    EXPECT_EQ(BuildServicesUrl(2), "http://productionServices");
    // The push server address is the base alone, with no path.
    EXPECT_EQ(GetPushServerUrl(), "http://productionPush");
}

}  // namespace
}  // namespace corelink
