/*
 * Checks and places the updater program. updaterSigned reads the program and its ".sig" file
 * through readFile and verifies them with Ed25519 against the Base64 key it is given.
 * startSignedUpdater runs a program that passes. installSignedUpdater moves a passing copy out of
 * "~temp" over the current one, or deletes a failing one.
 */
#include "core/Updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDebug>
#include <cerrno>
#include <vector>

#include "ciphers/Ed25519.h"
#include "core/Deployment.h"
#include "platform/Process.h"

namespace {

// An updater is a program of a few MiB; a file far past that is not one.
constexpr off_t kMaxFileBytes = 256 * 1024 * 1024;

// The regular file's bytes, read through one descriptor that follows no link.
bool readFile(const std::string& path, std::string& bytes, off_t limit) {
    // O_NOFOLLOW refuses a link as the last path step, and fstat checks the very descriptor read,
    // so the file cannot be swapped between check and read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat info {};
    // A size over `limit` fails before any read; an empty regular file succeeds as empty.
    bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit;
    if (read) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t at = 0;
        while (read && at < bytes.size()) {
            const ssize_t got = ::read(fd, &bytes[at], bytes.size() - at);
            if (got < 0 && errno == EINTR) continue;
            // A zero-byte read before the recorded size fails the whole read.
            read = got > 0;
            if (read) at += static_cast<size_t>(got);
        }
    }
    close(fd);
    return read;
}

// fsync on the folder itself makes the renames in it durable.
bool syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

}  // namespace

std::string updaterFolder() {
    const std::string& chosen = Deployment::current().updaterFolder;
    if (!chosen.empty()) return chosen;
    // The directory of the module holding this function, then its parent: "/opt/client/bin" gives
    // "/opt/client", "/bin" gives "/".
    const std::string programs = platform::ModuleDirectory(reinterpret_cast<const void*>(&updaterFolder));
    if (programs.empty() || programs == "/") return std::string();
    const size_t slash = programs.rfind('/');
    return slash == 0 ? std::string("/") : programs.substr(0, slash);
}

bool updaterSigned(const std::string& file, const std::string& publicKey, std::string* why) {
    auto refuse = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    const QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(publicKey));
    // Without a key that decodes to exactly 32 bytes, every file is refused.
    if (publicKey.empty() || key.size() != 32) return refuse("no update key in the deployment");
    std::string bytes, signature;
    if (!readFile(file, bytes, kMaxFileBytes)) return refuse("not a readable file");
    // A signature file over 1024 bytes is refused unread.
    if (!readFile(file + ".sig", signature, 1024)) return refuse("no signature");
    if (!verifyEd25519(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), signature, key.toStdString())) {
        return refuse("the signature does not verify");
    }
    return true;
}

int startSignedUpdater(const std::string& folder, const std::string& publicKey, const std::string& clientVersion) {
    const std::string updater = folder + "/" + kUpdaterName;
    struct stat info {};
    // lstat only tests presence; a symbolic link here then fails readFile and yields EKEYREJECTED,
    // not ENOENT.
    if (folder.empty() || lstat(updater.c_str(), &info) != 0) {
        qDebug("updater %s not found", updater.c_str());
        return ENOENT;
    }
    std::string why;
    if (!updaterSigned(updater, publicKey, &why)) {
        qDebug("updater %s not started: %s", updater.c_str(), why.c_str());
        return EKEYREJECTED;
    }
    pid_t pid = 0;
    const int error = platform::StartProcessIn(folder, updater, {"--ver=" + clientVersion}, &pid);
    qDebug("updater %s started: %d", updater.c_str(), error);
    return error;
}

bool installSignedUpdater(const std::string& folder, const std::string& publicKey) {
    const std::string pending = folder + "/~temp/" + kUpdaterName;
    const std::string target = folder + "/" + kUpdaterName;
    struct stat info {};
    if (folder.empty() || lstat(pending.c_str(), &info) != 0) return false;
    std::string why;
    if (!updaterSigned(pending, publicKey, &why)) {
        // Refused now, refused at every later start: it goes, so its folder can go too.
        const bool removed =
            unlink(pending.c_str()) == 0 && (unlink((pending + ".sig").c_str()) == 0 || errno == ENOENT);
        // `removed` needs the program gone and the signature gone or never present.
        qDebug("pending updater refused (%s) and %s", why.c_str(), removed ? "removed" : "not removed");
        return false;
    }
    // The program first: a crash between the two leaves the old updater with a signature that
    // no longer matches, which is refused, never a program trusted on another's signature.
    const bool moved = rename(pending.c_str(), target.c_str()) == 0 &&
                       rename((pending + ".sig").c_str(), (target + ".sig").c_str()) == 0 && syncFolder(folder);
    // False also when the program moved but its signature or the folder sync did not.
    qDebug("move updater %d", moved ? 1 : 0);
    return moved;
}
