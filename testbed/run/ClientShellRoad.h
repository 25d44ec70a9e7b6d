// The main job's road through the front end: the real ClientShell against the test bed on a
// virtual screen of its own, shot as the user sees it.
#pragma once

#include <filesystem>

namespace testbed {
class WebApi;
}

// Runs the road, printing each step; returns how many checks failed. `work` is the run's
// temporary folder; the screenshots go to a folder beside the programs that outlives the run.
int ShowClientShell(testbed::WebApi& api, const std::filesystem::path& work);
