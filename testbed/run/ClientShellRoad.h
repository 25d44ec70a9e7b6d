// The main job's road through the front end: the real ClientShell against the test bed on a
// virtual screen of its own, shot as the user sees it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testbed {
class ClientShellProcess;
class WebApi;
}  // namespace testbed

// What the front end's roads share.
namespace road {
// The main window's title.
extern const char kMainTitle[];
// The floating ball's: it shows whenever a player of this user runs, whoever started it.
extern const char kBallTitle[];
// Whether the client shows a window of every title.
bool Shows(const std::string& display, const testbed::ClientShellProcess& client,
           const std::vector<std::string>& titles);
// Waits until the client shows windows of these titles and shoots the screen once painting
// has settled; false when they never showed.
bool Shoot(const std::string& display, const testbed::ClientShellProcess& client,
           const std::vector<std::string>& titles, const std::filesystem::path& path);
// Waits until a program on the display holds the whole keyboard, as the focused player does
// once it has taken the focus: keys typed before then may reach no one.
bool KeyboardHeld(const std::string& display, std::chrono::milliseconds timeout);
// A window of the client whose title is none of `known`; empty when none came in time.
std::string NewWindow(const std::string& display, const testbed::ClientShellProcess& client,
                      const std::vector<std::string>& known, std::chrono::milliseconds timeout);
// Presses a message box's first button: the two 116-wide buttons sit 30 apart in the middle of
// its bottom, 25 above its edge.
bool ClickFirstButton(const std::string& display, const std::string& title);
// What ClientShell is started with on the virtual screen, besides its per-user folders.
std::vector<std::string> ScreenEnvironment(const std::string& display, const std::string& deployment);
}  // namespace road

// Runs the road as steps and checks of the run's report; the screenshots, the front end's
// per-user data and its logs go under the run's `output` folder.
void ShowClientShell(testbed::WebApi& api, const std::filesystem::path& output);

// The analytics records from "$startup" to "$end" as the tool received them, the version check's
// bytes and verdict, and the self-update: the hand-over to the signed updater, the restart with
// -n, and the new updater installed at quit only when its signature verifies.
void ShowAnalyticsAndUpdate(testbed::WebApi& api, const std::filesystem::path& output);
