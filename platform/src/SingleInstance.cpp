#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "RuntimeFolder.h"
#include "platform/DataFolder.h"

namespace platform {
namespace {

// The login session's runtime folder when there is one; else the front end's folder of the
// user's data, where no other user can make the name first (as anyone can in the shared
// temporary folder) and so keep every copy from finding the others.
std::string LockFolder(int* error) {
    if (!UserRuntimeFolder().empty()) return PrivateRuntimeFolder("ovinstance", error);
    const std::string folder = MakeClientShellFolder();
    if (folder.empty()) {
        *error = ENOENT;
        return folder;
    }
    return IsPrivateFolder(folder, error) ? folder : std::string();
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::Acquire(std::string_view key, Outcome* outcome, int* error) {
    auto fail = [&](Outcome why, int code) {
        if (outcome) *outcome = why;
        if (error) *error = code;
        return std::unique_ptr<InstanceLock>();
    };
    if (key.empty() || key == "." || key == ".." || key.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return fail(Outcome::Failed, EINVAL);
    }
    int folderError = 0;
    const std::string folder = LockFolder(&folderError);
    if (folder.empty()) return fail(Outcome::Failed, folderError);

    // Close-on-exec: a program we start must not inherit the descriptor and keep the lock
    // alive after we are gone.
    const std::string path = folder + "/" + std::string(key) + ".lock";
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return fail(Outcome::Failed, errno);
    while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        close(descriptor);
        return fail(code == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::Failed, code);
    }
    if (outcome) *outcome = Outcome::Acquired;
    return std::unique_ptr<InstanceLock>(new InstanceLock(descriptor));
}

InstanceLock::~InstanceLock() { close(descriptor_); }

}  // namespace platform
