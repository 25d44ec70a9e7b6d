// The main job's ProbeKit step: the environment check's four tests on a virtual screen, the
// decode benchmark, and the ping tests against the test bed's ping server, through the library
// loaded by name as the front end loads it.
#pragma once

#include <filesystem>

namespace ovrun {

// The virtual screen's messages go to `output`/xvfb-probekit.log.
void ShowProbes(const std::filesystem::path& output);

}  // namespace ovrun
