// The main job's road through the front end: the real ClientShell against the test bed on a
// virtual screen of its own, shot as the user sees it.
#pragma once

#include <filesystem>

namespace testbed {
class VirtualDisplay;
class WebApi;
}  // namespace testbed

// Runs the road as steps and checks of the run's report on `screen`, which the next front-end
// roads share; the screenshots go into `shots`, the front end's per-user data and its logs under
// the run's `output` folder.
void ShowClientShell(testbed::WebApi& api, const testbed::VirtualDisplay& screen,
                     const std::filesystem::path& output, const std::filesystem::path& shots);

// The analytics records from "$startup" to "$end" as the tool received them, the version check's
// bytes and verdict, and the self-update: the hand-over to the signed updater, the restart with
// -n, and the new updater installed at quit only when its signature verifies.
void ShowAnalyticsAndUpdate(testbed::WebApi& api, const std::filesystem::path& output);
