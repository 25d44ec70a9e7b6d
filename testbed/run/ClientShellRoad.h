// The main job's road through the front end: the real ClientShell against the test bed on a
// virtual screen of its own, shot as the user sees it.
#pragma once

#include <filesystem>

namespace testbed {
class WebApi;
}

// Runs the road as steps and checks of the run's report; the screenshots, the front end's
// per-user data and its logs go under the run's `output` folder.
void ShowClientShell(testbed::WebApi& api, const std::filesystem::path& output);
