/*
 * Finds the user's runtime folder from XDG_RUNTIME_DIR, and makes or checks subfolders of it that
 * this user owns and nobody else can enter.
 */
#include "RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

void SetError(int* error, int value) {
    if (error) *error = value;
}

// A folder of ours that nobody else may enter; made when missing.
bool PrivateFolder(const std::string& path, int* error) {
    // EEXIST is accepted because whatever already sits at the path, folder or not, is judged by
    // IsPrivateFolder next.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError(error, errno);
        return false;
    }
    return IsPrivateFolder(path, error);
}

}  // namespace

bool IsPrivateFolder(const std::string& path, int* error) {
    struct stat info {};
    // lstat rather than stat, so a symbolic link is judged as itself and fails the folder test.
    if (lstat(path.c_str(), &info) != 0) {
        SetError(error, errno);
        return false;
    }
    // Any group or other permission bit, e.g. mode 0750, fails the check.
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        SetError(error, EACCES);
        return false;
    }
    return true;
}

std::string UserRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return std::string();
    struct stat info {};
    if (stat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return std::string();
    return runtime;
}

std::string PrivateRuntimeFolder(std::string_view leaf, int* error) {
    const std::string runtime = UserRuntimeFolder();
    if (runtime.empty()) {
        SetError(error, ENOENT);
        return runtime;
    }
    const std::string folder = runtime + "/" + std::string(leaf);
    return PrivateFolder(folder, error) ? folder : std::string();
}

}  // namespace platform
