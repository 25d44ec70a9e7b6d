// Message-mode named pipes: the stand-in for a pipe created with message type and read mode,
// one instance, that a server waits on and a client opens by name.
//
// On Linux a pipe is a SOCK_SEQPACKET Unix socket: every send is one message and arrives whole
// or not at all, so writers on several threads never interleave and a reader takes exactly one
// message per read. The socket file lives in a per-user folder only its owner can enter (see
// PipeFolder), refused when it is not a folder of ours with no access for others. A pipe name
// "\\.\Pipe\NAME" becomes the file NAME there.
//
// Both ends check who is on the other side (SO_PEERCRED): a peer running as another user is
// turned away. A message longer than the reader allows is consumed and reported as TooLong,
// never cut. Every wait (accept, open, read, write) can be given a PipeCancel that another
// thread triggers to end it at once.
//
// All descriptors are close-on-exec, so started programs do not inherit pipes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class PipeResult {
    Ok,
    TimedOut,
    Cancelled,    // the PipeCancel given to the wait was triggered
    PeerRefused,  // the other end runs as another user; it was disconnected
    TooLong,      // the message was larger than allowed; it was consumed and dropped
    Closed,       // the other end went away
    Failed,       // any other error of the system; see the errno the call reports
};

const char* PipeResultName(PipeResult result);

// Ends the waits it is given, now and later: once Cancel() ran it stays triggered.
class PipeCancel {
  public:
    PipeCancel();
    ~PipeCancel();
    PipeCancel(const PipeCancel&) = delete;
    PipeCancel& operator=(const PipeCancel&) = delete;

    void Cancel();
    bool IsCancelled() const;
    // Sleeps up to ms; true when cancelled before or during the sleep.
    bool SleepFor(int ms) const;

    int Descriptor() const { return fd_; }

  private:
    int fd_;
};

// One end of a connected pipe. Read and Write may run on different threads at once, and
// several threads may write at once; Close must wait until no other thread uses the object.
class PipeConnection {
  public:
    explicit PipeConnection(int fd) : fd_(fd) {}
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Waits for one message and puts it, whole, into message. A message of more than maxBytes
    // is dropped and TooLong returned; the next read gets the next message.
    PipeResult Read(std::vector<uint8_t>& message, size_t maxBytes, const PipeCancel* cancel = nullptr,
                    int* error = nullptr);

    // Sends size bytes as one message, waiting while the other end's queue is full: without
    // limit, or up to timeoutMs (TimedOut, and nothing sent).
    PipeResult Write(const void* data, size_t size, const PipeCancel* cancel = nullptr, int* error = nullptr);
    PipeResult Write(const void* data, size_t size, int timeoutMs, const PipeCancel* cancel, int* error = nullptr);

    // Ends the connection for both ends while keeping the descriptor, so it is safe while other
    // threads use the connection: the other end reads Closed, and so do reads and writes here.
    void Shutdown();

  private:
    int fd_;
};

// The server end of one named pipe: it owns the name until a client was accepted or it is
// destroyed, and accepts exactly one client.
class PipeServer {
  public:
    // Creates the pipe; null with *error (an errno value) when the name is not a valid pipe
    // name (EINVAL), the folder is unusable, or the socket cannot be made. A leftover socket
    // file of the same name is replaced.
    static std::unique_ptr<PipeServer> Create(std::string_view pipeName, int* error = nullptr);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Waits up to timeoutMs (negative: no limit) for the client. On Ok the name is given up,
    // so no second client can open it. A client of another user gives PeerRefused; the pipe
    // then waits on with another Accept.
    PipeResult Accept(int timeoutMs, const PipeCancel* cancel, std::unique_ptr<PipeConnection>& connection,
                      int* error = nullptr);

  private:
    PipeServer(int fd, std::string path, dev_t device, ino_t inode)
        : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}
    void GiveUpName();

    int fd_;
    std::string path_;
    dev_t device_;
    ino_t inode_;
};

// Opens the pipe, waiting up to timeoutMs (negative: no limit) while no server offers the name.
PipeResult OpenPipe(std::string_view pipeName, int timeoutMs, const PipeCancel* cancel,
                    std::unique_ptr<PipeConnection>& connection, int* error = nullptr);

// The folder of the pipes: the one UsePipeFolder was given; else $XDG_RUNTIME_DIR/ovpipe when
// that runtime folder is ours, created 0700 when missing; else a folder made fresh for this
// process (mkdtemp in $TMPDIR or /tmp), kept while it lasts and removed at exit when empty.
// The server's process hands its folder to the client it starts. Empty (and *error set) when
// it cannot be made or is not private to this user.
std::string PipeFolder(int* error = nullptr);

// Takes the folder that the process which started us made for the pipes. False, and nothing
// changes, when it is not an absolute path to a folder of ours nobody else may enter; empty
// goes back to PipeFolder's own choice.
bool UsePipeFolder(const std::string& folder);

// The socket file of a pipe name; empty when the name is not "\\.\Pipe\" and a plain file name.
std::string PipePath(std::string_view pipeName, int* error = nullptr);

// The user a peer must run as (default: our effective uid), so tests can see another user's
// peer turned away.
void SetPipePeerUidForTesting(std::optional<uid_t> uid);

}  // namespace platform
