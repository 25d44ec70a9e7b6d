// The test bed's sockets stay its own: a program started beside it (the client, and what the
// client starts in turn) must not keep them open, and so keep a port taken, once the test bed
// has gone. The library that made the socket leaves the flag off.
#pragma once

#include <fcntl.h>

namespace testbed {

inline void CloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace testbed
