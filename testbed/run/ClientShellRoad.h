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

// The analytics records from "$startup" to "$end" as the tool received them, the version check's
// bytes and verdict, and the self-update: the hand-over to the signed updater, the restart with
// -n, and the new updater installed at quit only when its signature verifies.
void ShowAnalyticsAndUpdate(testbed::WebApi& api, const std::filesystem::path& output);
