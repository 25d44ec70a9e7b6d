/*
 * Gives Windows-style pipe names a Unix form, as sequenced-packet Unix sockets in a private
 * folder. PipePath maps a name to a path, choosing between a handed folder, the user runtime
 * folder and a fresh temporary folder. PipeServer listens under that path and gives up the name
 * after its first accepted connection, so each server serves one client. OpenPipe retries until a
 * server appears. Both sides refuse peers of another user. Blocking calls wait through poll and
 * can be woken by a PipeCancel's eventfd.
 */
#include "platform/NamedPipe.h"

#include "RuntimeFolder.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace platform {
namespace {

// Names must start with this prefix, compared case-insensitively, and have something after it.
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
constexpr int kOpenRetryMs = 20;

std::atomic<bool> g_fakePeerUidSet{false};
std::atomic<uid_t> g_fakePeerUid{0};

// Tests can set the uid a peer must have; otherwise it is this process's effective uid.
uid_t ExpectedPeerUid() { return g_fakePeerUidSet.load() ? g_fakePeerUid.load() : geteuid(); }

void SetError(int* error, int value) {
    if (error) *error = value;
}

// Only ASCII letters are folded to lower case.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A fixed name in the shared temporary folder could be taken first by another user, so
// without a runtime folder each process makes a folder of its own under a name nobody can
// guess or take, and hands it to the programs it starts. It is removed at exit when empty.
struct FreshFolder {
    std::mutex mutex;
    std::string path;
    ~FreshFolder() {
        if (!path.empty()) rmdir(path.c_str());
    }
};

FreshFolder g_freshFolder;

std::string MadeFreshFolder(int* error) {
    std::lock_guard<std::mutex> lock(g_freshFolder.mutex);
    // The folder made earlier is reused while it still checks as private; otherwise a new one is
    // made.
    if (!g_freshFolder.path.empty() && IsPrivateFolder(g_freshFolder.path, nullptr)) return g_freshFolder.path;
    std::error_code noTemporaryFolder;
    std::string pattern =
        (std::filesystem::temp_directory_path(noTemporaryFolder) / "ovpipe-XXXXXX").string();
    if (noTemporaryFolder || mkdtemp(pattern.data()) == nullptr) {
        SetError(error, noTemporaryFolder ? noTemporaryFolder.value() : errno);
        return std::string();
    }
    g_freshFolder.path = pattern;
    return pattern;
}

// The folder UsePipeFolder was given; empty while none.
std::mutex g_handedMutex;
std::string g_handedFolder;

// Milliseconds left until the deadline; -1 without one.
int Remaining(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // For example, a deadline 1500 ms away gives 1500, a passed one gives 0, and large values are
    // clamped to INT_MAX.
    if (!deadline) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

std::optional<std::chrono::steady_clock::time_point> DeadlineAfter(int timeoutMs) {
    if (timeoutMs < 0) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

enum class Wait { Ready, TimedOut, Cancelled, Failed };

// Waits until fd shows one of the events, the cancel is triggered, or timeoutMs passes.
Wait WaitFor(int fd, short events, int timeoutMs, const PipeCancel* cancel, short* revents = nullptr) {
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        // Without a cancel, the second entry is still filled in but not passed, because the count
        // is 1.
        pollfd fds[2] = {{fd, events, 0}, {cancel ? cancel->Descriptor() : -1, POLLIN, 0}};
        const int ready = poll(fds, cancel ? 2 : 1, Remaining(deadline));
        if (ready < 0) {
            // A signal restarts the poll with the time left to the same deadline.
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        // When the cancel and the descriptor are both ready, the cancel wins.
        if (cancel && (fds[1].revents & POLLIN)) return Wait::Cancelled;
        if (ready == 0) return Wait::TimedOut;
        if (revents) *revents = fds[0].revents;
        return Wait::Ready;
    }
}

PipeResult FromWait(Wait wait, int* error) {
    switch (wait) {
        case Wait::TimedOut:
            return PipeResult::TimedOut;
        case Wait::Cancelled:
            return PipeResult::Cancelled;
        default:
            // Failed reports the errno left by poll; Ready does not reach this function.
            SetError(error, errno);
            return PipeResult::Failed;
    }
}

bool PeerIsExpectedUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    // Credentials that cannot be read count as another user.
    return credentials.uid == ExpectedPeerUid();
}

bool FillAddress(const std::string& path, sockaddr_un& address, int* error) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating null; for example, a 108-byte sun_path allows 107
    // characters.
    if (path.size() >= sizeof address.sun_path) {
        SetError(error, ENAMETOOLONG);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

const char* PipeResultName(PipeResult result) {
    switch (result) {
        case PipeResult::Ok:
            return "ok";
        case PipeResult::TimedOut:
            return "timed out";
        case PipeResult::Cancelled:
            return "cancelled";
        case PipeResult::PeerRefused:
            return "peer of another user refused";
        case PipeResult::TooLong:
            return "message too long";
        case PipeResult::Closed:
            return "closed";
        case PipeResult::Failed:
            return "failed";
    }
    return "?";
}

// ---- PipeCancel

PipeCancel::PipeCancel() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PipeCancel::~PipeCancel() {
    if (fd_ >= 0) close(fd_);
}

void PipeCancel::Cancel() {
    const uint64_t one = 1;
    // The counter only ever grows, so it stays readable: every later poll sees it too.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

bool PipeCancel::IsCancelled() const {
    pollfd fd{fd_, POLLIN, 0};
    // A non-waiting check; it stays true once Cancel has run.
    return poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN);
}

bool PipeCancel::SleepFor(int ms) const {
    const auto deadline = DeadlineAfter(ms);
    for (;;) {
        pollfd fd{fd_, POLLIN, 0};
        const int ready = poll(&fd, 1, Remaining(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // True when cancelled before the time ran out, false on timeout or error.
        return ready == 1;
    }
}

// ---- PipeConnection

PipeConnection::~PipeConnection() {
    if (fd_ >= 0) close(fd_);
}

PipeResult PipeConnection::Read(std::vector<uint8_t>& message, size_t maxBytes, const PipeCancel* cancel,
                                int* error) {
    for (;;) {
        short revents = 0;
        const Wait wait = WaitFor(fd_, POLLIN, -1, cancel, &revents);
        if (wait != Wait::Ready) return FromWait(wait, error);

        message.resize(maxBytes);
        // MSG_TRUNC makes the kernel report the message's real size, so a cut is seen.
        const ssize_t size = recv(fd_, message.data(), maxBytes, MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) {
            message.clear();
            // Readiness can vanish before recv, for example through a signal; the wait simply
            // starts again.
            if (errno == EAGAIN || errno == EINTR) continue;
            if (errno == ECONNRESET) return PipeResult::Closed;
            SetError(error, errno);
            return PipeResult::Failed;
        }
        // With MSG_TRUNC, a longer message reports its full size. The packet is already used up,
        // and the caller gets TooLong with an empty message.
        if (static_cast<size_t>(size) > maxBytes) {
            message.clear();
            return PipeResult::TooLong;
        }
        message.resize(static_cast<size_t>(size));
        // An empty message and the end of the connection both read as 0 bytes; only the end
        // comes with a hang-up.
        if (size == 0 && (revents & (POLLHUP | POLLRDHUP))) return PipeResult::Closed;
        return PipeResult::Ok;
    }
}

PipeResult PipeConnection::Write(const void* data, size_t size, const PipeCancel* cancel, int* error) {
    return Write(data, size, -1, cancel, error);
}

// A timeout of -1 waits until the peer can take the message.
PipeResult PipeConnection::Write(const void* data, size_t size, int timeoutMs, const PipeCancel* cancel,
                                 int* error) {
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        const ssize_t sent = send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return PipeResult::Ok;  // a sequenced-packet send is all or nothing
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return PipeResult::Closed;
        if (errno == EMSGSIZE) return PipeResult::TooLong;
        if (errno != EAGAIN && errno != EINTR) {
            SetError(error, errno);
            return PipeResult::Failed;
        }
        // Waits for room with the time left to one deadline, so retries do not extend the timeout.
        const Wait wait = WaitFor(fd_, POLLOUT, Remaining(deadline), cancel);
        if (wait != Wait::Ready) return FromWait(wait, error);
    }
}

// Ends both directions for the peer and for pending calls; the descriptor stays open until
// destruction.
void PipeConnection::Shutdown() { shutdown(fd_, SHUT_RDWR); }

// ---- PipeServer

std::unique_ptr<PipeServer> PipeServer::Create(std::string_view pipeName, int* error) {
    const std::string path = PipePath(pipeName, error);
    sockaddr_un address{};
    if (path.empty() || !FillAddress(path, address, error)) return nullptr;

    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        SetError(error, errno);
        return nullptr;
    }
    // A socket file left by a server that did not end cleanly is stale: the folder is ours.
    struct stat info {};
    // Only a socket file is removed. Any other file at the path stays, and bind then fails.
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(path.c_str());

    // The backlog is one connection. The lstat records the socket file's device and inode for
    // GiveUpName.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
        lstat(path.c_str(), &info) != 0) {
        SetError(error, errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<PipeServer>(new PipeServer(fd, path, info.st_dev, info.st_ino));
}

PipeServer::~PipeServer() { GiveUpName(); }

void PipeServer::GiveUpName() {
    if (fd_ < 0) return;
    // Only our own socket file: a later server of the same name may have replaced it.
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
        unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
}

PipeResult PipeServer::Accept(int timeoutMs, const PipeCancel* cancel,
                              std::unique_ptr<PipeConnection>& connection, int* error) {
    if (fd_ < 0) {
        SetError(error, EBADF);
        return PipeResult::Failed;
    }
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        const Wait wait = WaitFor(fd_, POLLIN, Remaining(deadline), cancel);
        if (wait != Wait::Ready) return FromWait(wait, error);
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            // A connection that was aborted or is no longer queued is not an error; waiting
            // resumes.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            SetError(error, errno);
            return PipeResult::Failed;
        }
        if (!PeerIsExpectedUser(client)) {
            close(client);
            // The server keeps its name and listening socket, so the caller may call Accept again.
            return PipeResult::PeerRefused;
        }
        // After one accepted client the name is released. Later clients get ENOENT and retry until
        // a new server binds the name.
        GiveUpName();
        connection = std::make_unique<PipeConnection>(client);
        return PipeResult::Ok;
    }
}

// ---- Client

PipeResult OpenPipe(std::string_view pipeName, int timeoutMs, const PipeCancel* cancel,
                    std::unique_ptr<PipeConnection>& connection, int* error) {
    const std::string path = PipePath(pipeName, error);
    sockaddr_un address{};
    if (path.empty() || !FillAddress(path, address, error)) return PipeResult::Failed;

    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            SetError(error, errno);
            return PipeResult::Failed;
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            if (!PeerIsExpectedUser(fd)) {
                close(fd);
                return PipeResult::PeerRefused;
            }
            connection = std::make_unique<PipeConnection>(fd);
            return PipeResult::Ok;
        }
        const int reason = errno;
        close(fd);
        // No such name yet, nobody listening on it, or the one instance is being taken: wait.
        if (reason != ENOENT && reason != ECONNREFUSED && reason != EAGAIN) {
            SetError(error, reason);
            return PipeResult::Failed;
        }
        const int left = Remaining(deadline);
        if (left == 0) return PipeResult::TimedOut;
        // For example, 5 ms left gives a 5 ms pause; with no deadline the pause is kOpenRetryMs.
        const int pause = left < 0 ? kOpenRetryMs : std::min(left, kOpenRetryMs);
        if (cancel == nullptr) {
            usleep(static_cast<useconds_t>(pause) * 1000);
        } else if (cancel->SleepFor(pause)) {
            return PipeResult::Cancelled;
        }
    }
}

// ---- Names

std::string PipeFolder(int* error) {
    std::string handed;
    {
        std::lock_guard<std::mutex> lock(g_handedMutex);
        handed = g_handedFolder;
    }
    // A handed folder that no longer checks as private gives an empty path, not a fallback.
    if (!handed.empty()) return IsPrivateFolder(handed, error) ? handed : std::string();
    if (UserRuntimeFolder().empty()) return MadeFreshFolder(error);
    return PrivateRuntimeFolder("ovpipe", error);
}

bool UsePipeFolder(const std::string& folder) {
    // An empty folder clears the handed one. A relative path or a folder that is not private is
    // refused and changes nothing.
    if (!folder.empty() && (folder.front() != '/' || !IsPrivateFolder(folder, nullptr))) return false;
    std::lock_guard<std::mutex> lock(g_handedMutex);
    g_handedFolder = folder;
    return true;
}

std::string PipePath(std::string_view pipeName, int* error) {
    if (pipeName.size() <= kPipePrefix.size() ||
        !SameTextIgnoringCase(pipeName.substr(0, kPipePrefix.size()), kPipePrefix)) {
        SetError(error, EINVAL);
        return std::string();
    }
    const std::string_view name = pipeName.substr(kPipePrefix.size());
    // Separators, null characters, "." and ".." are refused, so the path always stays inside the
    // pipe folder.
    if (name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        SetError(error, EINVAL);
        return std::string();
    }
    const std::string folder = PipeFolder(error);
    // A failed folder lookup gives an empty path; the lookup has already set the error.
    return folder.empty() ? folder : folder + "/" + std::string(name);
}

void SetPipePeerUidForTesting(std::optional<uid_t> uid) {
    // nullopt goes back to checking against the effective uid.
    g_fakePeerUid.store(uid.value_or(0));
    g_fakePeerUidSet.store(uid.has_value());
}

}  // namespace platform
