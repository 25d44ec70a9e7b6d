// Starting StreamPlayer and IdKeeper for an assigned remote machine, and the machine that
// was last started (the one the session exports act on).
#pragma once

#include <optional>
#include <string>

#include "ConnectionRecords.h"

namespace corelink {

// Application mode of a launch: 0 reconnects to a session still running, 1 a new machine.
enum AppMode : int { kAppModeReconnect = 0, kAppModeNew = 1 };

// Starts the player for the machine with the user's connection parameters, then IdKeeper,
// and serves the player's pipes. Launches are serialised. 0 when the player was started
// (IdKeeper's own start failure does not fail the launch); otherwise a failing start code
// from 1 to 31, the last error left to the caller.
int ConnectStreamPlayer(int frameRateCode, int hevcRequest, int hwDecode, int protocol, int appMode,
                        const ServerData& server, const std::string& productCode);

// The same with the connection parameters SetConnectParam stored.
int LaunchWithConnectParams(int appMode, const ServerData& server, const std::string& productCode);

// A copy of the machine of the last launch, if any.
std::optional<ServerData> CurrentServerData();

}  // namespace corelink
