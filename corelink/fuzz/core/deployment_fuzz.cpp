// CoreLink's reading of the deployment file: whatever the file holds, it is either taken whole,
// with every host and key it must give, or refused with a reason and the settings untouched.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Deployment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corelink;
    const std::string text(reinterpret_cast<const char*>(data), size);
    DeploymentSettings settings;
    std::string error;
    if (!ReadDeploymentText(text, "/opt/ov/deployment.json", settings, error)) {
        if (error.empty() || !settings.sourcePath.empty() || !settings.hosts.empty()) std::abort();
        return 0;
    }
    if (!error.empty() || settings.sourcePath != "/opt/ov/deployment.json") std::abort();
    for (const char* name : kDeploymentHostNames) {
        if (settings.Host(name).empty()) std::abort();
    }
    if (settings.keys.signing.empty() || settings.keys.reply.empty() || settings.maxReplyBytes == 0 ||
        settings.connectTimeoutMs <= 0 || (!settings.caFile.empty() && settings.caFile.front() != '/')) {
        std::abort();
    }
    return 0;
}
