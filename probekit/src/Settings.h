// ProbeKit's deployment settings, read from the deployment file the other deliverables read
// ($OV_DEPLOYMENT, else "deployment.json" beside the library).
#pragma once

#include <string>

namespace probekit {

// "probes.hardwareClip": the clip of the second hardware decoder's benchmark; by default the
// clip of the build.
std::string HardwareClipPath();

}  // namespace probekit
