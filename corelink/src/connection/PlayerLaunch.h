// Starting StreamPlayer and IdKeeper for an assigned remote machine, and the machine that
// was last started (the one the session exports act on).
#pragma once

#include <optional>
#include <string>

#include "connection/ConnectionRecords.h"

namespace corelink {

// Application mode of a launch: 0 reconnects to a session still running, 1 a new machine.
enum AppMode : int { kAppModeReconnect = 0, kAppModeNew = 1 };

// The failing start codes of a launch, 1 to 31. A failed process start maps its errno to the
// nearest start result of the Windows build; the launch's own refusals have codes of their own.
enum LaunchFailure : int {
    kLaunchFileNotFound = 2,    // ENOENT, or the program's folder is unknown
    kLaunchPathNotFound = 3,    // ENOTDIR, ELOOP, ENAMETOOLONG
    kLaunchAccessDenied = 5,    // EACCES, EPERM
    kLaunchOutOfResources = 8,  // ENOMEM, EAGAIN, EMFILE, ENFILE: never taken for a success
    kLaunchBadFormat = 11,      // ENOEXEC, ELIBBAD, ETXTBSY
    kLaunchUnsafeValue = 13,    // a value of the service would shift the command line's fields
    kLaunchNoAddress = 15,      // the machine's address does not resolve to an IPv4 address
    kLaunchStopped = 30,        // the library was closed during the launch
    kLaunchFailed = 31,         // any other start error
};

// The start code of a process-start error (an errno value); 0 stays 0.
int StartFailureCode(int error);

// Starts the player for the machine with the user's connection parameters, then IdKeeper,
// and serves the player's pipes. Launches are serialised, and the players of earlier sessions
// (this process's, and those a killed client left behind) are closed first: one machine, one
// player. 0 when the player was started
// (IdKeeper's own start failure is logged and does not fail the launch); otherwise a
// LaunchFailure, with the last error (3, that code, "文件错误") for callers that keep it.
// The secrets (session key, game-account password) reach the player through its environment,
// never its command line or the log.
int ConnectStreamPlayer(int frameRateCode, int hevcRequest, int hwDecode, int protocol, int appMode,
                        const ServerData& server, const std::string& productCode);

// The same with the connection parameters SetConnectParam stored.
int LaunchWithConnectParams(int appMode, const ServerData& server, const std::string& productCode);

// A copy of the machine of the last launch, if any.
std::optional<ServerData> CurrentServerData();

// InitCoreLink's part: asks the players that a CoreLink of this user started in a process that
// is gone (a client killed mid-session) to close. They are not waited for: the next launch waits,
// and closes every player of an earlier session before it starts its own.
void EndPlayersLeftBehind();

// The log-out's and the restart's part when their close could not reach the player through the
// pipes (it has not opened them yet, or its link ended): the machine it shows is gone, so the
// player of the latest launch is ended by its process, if it still runs.
void EndPlayerByProcess();

// CloseCoreLink's first step: ends the player's link, so that no player takes the pipes from
// now on, and with it the player of the latest launch, which no close could reach any more: a
// linked player not yet told to close is sent the close, and the pipes stay until it has ended
// or had 5 s to; one still running then (not linked, not reached, or slow to go) is ended by its
// process (SIGTERM), and killed when it still runs 5 s later. Does not wait for a launch under way.
void ClosePlayerPipes();

// CloseCoreLink's last part: waits for a launch under way, ends the player's link and its player
// as ClosePlayerPipes does, joins every thread of the pipes, and reaps the programs that have
// ended.
void ShutdownPlayerLaunch();

// What tests change about a launch; the defaults are the product's.
struct LaunchTestSettings {
    std::string playerPath;    // absolute; empty: "StreamPlayer" beside CoreLink
    std::string idKeeperPath;  // absolute; empty: "IdKeeper" beside CoreLink
    unsigned settleMs = 1000;  // the pause before a launch
    int playerConnectMs = 100000;
};
void SetLaunchSettingsForTesting(std::optional<LaunchTestSettings> settings);

}  // namespace corelink
