// Where the client keeps its per-user files: the stand-in for the Windows shell's roaming
// application-data folder. Callers append their own "OVClientShell/..." below it.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The per-user data folder, without a trailing slash: $XDG_DATA_HOME when it is an absolute
// path, else $HOME/.local/share, else the home folder of the user's passwd entry +
// "/.local/share". A relative $HOME is ignored like a relative $XDG_DATA_HOME, so the result
// never depends on the working directory. Nothing is created: callers make the folders they
// write to. Returns an empty string only when no home folder can be found at all.
std::string RoamingAppDataFolder();

// "<data folder>/OVClientShell": the front end's folder, where CoreLink, the player and IdKeeper
// keep their logs too. Empty when there is no data folder; nothing is created.
std::string ClientShellFolder();
// ClientShellFolder(), made (with every missing folder above it) readable by the user alone
// when it does not exist yet. Empty when there is no data folder or it cannot be made.
std::string MakeClientShellFolder();

// Makes RoamingAppDataFolder() return `folder` exactly; std::nullopt restores the real lookup.
void SetRoamingAppDataFolderForTesting(std::optional<std::string> folder);

}  // namespace platform
