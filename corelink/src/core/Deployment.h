// The deployment settings: service hosts, shared keys, the CA file and the time-outs.
// Nothing of it is compiled in; InitCoreLink reads it from a file (docs/deployment.md).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace corelink {

struct DeploymentKeys {
    std::string signing;            // appended to every signed request's sign text
    std::string statistics;         // its MD5 is the statistics request's auth
    std::string pushPassPhrase;     // the push channel's envelopes
    std::string request;            // enciphered request bodies
    std::string reply;              // enciphered replies
    std::string userServiceStatus;  // both directions of the user-service-status request
    // Optional: a deployment without them only fails the web login or the update check.
    std::string webLoginSuffix;  // ends the web-login address's key
    std::string updateSecret;    // brackets the update check's sign text
};

struct DeploymentSettings {
    std::map<std::string, std::string> hosts;  // host name -> base address
    DeploymentKeys keys;
    std::string caFile;  // absolute; empty: the system's CA store
    long connectTimeoutMs = 5000;
    long transferTimeoutMs = 5000;
    long dnsCacheSeconds = 5;
    long pushOpenHandshakeMs = 20000;  // the push server's answer to the websocket upgrade
    size_t maxReplyBytes = 8u << 20;
    std::string sourcePath;

    std::string Host(const std::string& name) const;
};

// The host names every deployment file must give.
extern const char* const kDeploymentHostNames[20];

// Where the file is looked for: $OV_DEPLOYMENT, else "deployment.json" beside CoreLink.
std::string DeploymentFilePath();

// Parses the file at path; on failure returns false with a reason in error.
bool LoadDeploymentFile(const std::string& path, DeploymentSettings& settings, std::string& error);
// The same over the file's text; path only names the file in errors and anchors a relative CA
// file. settings is left as it was on failure.
bool ReadDeploymentText(std::string_view json, const std::string& path, DeploymentSettings& settings,
                        std::string& error);

// The settings of the current library start. Written only by InitCoreLink, before any of
// CoreLink's threads run; read by everyone after.
const DeploymentSettings& Deployment();
void SetDeployment(DeploymentSettings settings);

}  // namespace corelink
