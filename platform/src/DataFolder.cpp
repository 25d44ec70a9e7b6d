/*
 * Resolves the user's data folder in order: a test override, then an absolute XDG_DATA_HOME, then
 * an absolute HOME or the password entry's home with "/.local/share" added. Every function returns
 * an empty string when no home is found. The client shell folder lies beneath the data folder, and
 * MakeClientShellFolder also creates each missing folder along its path.
 */
#include "platform/DataFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// Guards the override, which tests may set while another thread reads the folder.
std::mutex overrideMutex;
std::optional<std::string> overrideFolder;

// Only absolute paths count: a relative one would move with the working directory.
std::optional<std::string> AbsoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> HomeFromPasswd() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggestion; then a 16384-byte buffer is used.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string RoamingAppDataFolder() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (overrideFolder) return *overrideFolder;
    }
    if (auto dataHome = AbsoluteFromEnvironment("XDG_DATA_HOME")) return WithoutTrailingSlashes(*dataHome);
    auto home = AbsoluteFromEnvironment("HOME");
    if (!home) home = HomeFromPasswd();
    if (!home) return std::string();
    std::string base = WithoutTrailingSlashes(*home);
    // A home of "/" gives "/.local/share" rather than "//.local/share".
    if (base == "/") base.clear();
    return base + "/.local/share";
}

std::string ClientShellFolder() {
    const std::string data = RoamingAppDataFolder();
    return data.empty() ? data : data + "/OVClientShell";
}

std::string MakeClientShellFolder() {
    const std::string data = RoamingAppDataFolder();
    if (data.empty()) return data;
    const std::string folder = data + "/OVClientShell";
    // A fresh home may lack every folder down to the data folder ("~/.local/share"): each
    // missing one is made the user's alone. Folders that exist keep their modes: they are the
    // user's, or the system's.
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        // For "/home/u/.local/share/OVClientShell" this yields "/home", "/home/u", and so on, and
        // the whole path once find returns npos.
        const std::string path = folder.substr(0, end);
        struct stat info {};
        // EEXIST is accepted, since another process may create the folder between the stat and the
        // mkdir.
        if (stat(path.c_str(), &info) != 0 && (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) {
            return std::string();
        }
        if (end == std::string::npos) break;
    }
    return folder;
}

void SetRoamingAppDataFolderForTesting(std::optional<std::string> folder) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    overrideFolder = std::move(folder);
}

}  // namespace platform
