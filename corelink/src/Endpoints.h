// The service's base addresses per environment and the fixed path tables behind them.
// A URL is a base address followed by a table entry.
#pragma once

#include <string>

#include "Deployment.h"

namespace corelink {

struct BaseAddresses {
    std::string site, api, statistics, open, gateway, push, services;
};

// Environment 3 test, 2 pre-release, anything else production; the gateway also follows
// the mode (1 is the front end's own app).
BaseAddresses SelectBases(const DeploymentSettings& deployment, int environment, int mode);

// Selects the bases of the current deployment for the library start.
void SelectServerEnvironment(int environment, int mode);
const BaseAddresses& CurrentBases();

// Each builder gives its base followed by the indexed path; an index past the table gives
// the base alone.
std::string BuildSiteUrl(unsigned index);
std::string BuildApiUrl(unsigned index);
std::string BuildStatUrl(unsigned index);
std::string BuildGatewayUrl(unsigned index);
std::string BuildOpenUrl(unsigned index);
std::string BuildServicesUrl(unsigned index);
std::string GetPushServerUrl();

// Paths by role, named where the frame uses them.
enum StatPath : unsigned { kStatDelayLog = 0, kStatInstallLog = 1, kStatLoginLog = 2 };
enum OpenPath : unsigned { kOpenCheckPartners = 0, kOpenClientUpdate = 1 };

}  // namespace corelink
