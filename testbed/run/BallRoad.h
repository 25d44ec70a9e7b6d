// The main job's road over a live session's player: the floating ball and the panel it opens.
#pragma once

#include <filesystem>
#include <string>

namespace testbed {
class ClientShellProcess;
class RemoteMachine;
}  // namespace testbed

// While `client`'s player streams from `machine` on `display`: the floating ball shows above
// the player's window, and Shift+Esc typed into the focused player (which holds the keyboard)
// opens the floating panel, whose chart and quality road follows. Shots go into `shots`.
void ShowBallOverPlayer(const std::string& display, const testbed::ClientShellProcess& client,
                        const testbed::RemoteMachine& machine, const std::filesystem::path& shots);
