#include "testbed/RunFolder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace testbed {

namespace {

// Removes `folder` once `watch`, the read end of a pipe whose write end `held` only the test
// program holds (close-on-exec, so the programs it starts do not), reads its end: the program is
// gone, however it ended. The watcher is a grandchild that init adopts at once, so that a kill of the
// test program and its children (ctest's time-out) leaves it to do its work; it holds none of the
// program's other files, so nothing waits for it.
void StartWatcher(const std::filesystem::path& folder, int watch, int held) {
    const pid_t child = fork();
    if (child != 0) {
        if (child > 0) waitpid(child, nullptr, 0);
        return;
    }
    if (fork() != 0) _exit(0);
    close(held);
    setsid();
    const int nothing = open("/dev/null", O_RDWR);
    for (int standard = 0; standard <= 2; ++standard) dup2(nothing, standard);
    dup2(watch, 3);
    close_range(4, ~0U, 0);
    for (char byte = 0;;) {
        const ssize_t got = read(3, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    _exit(0);
}

}  // namespace

RunFolder::RunFolder() {
    const char* temporary = std::getenv("TMPDIR");
    if (temporary && *temporary) savedTemporary_ = temporary;
    const std::filesystem::path base = savedTemporary_ ? *savedTemporary_ : "/tmp";
    std::string pattern = (base / "ovtmp-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    path_ = pattern;
    setenv("TMPDIR", pattern.c_str(), 1);
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0) return;
    StartWatcher(path_, pipe[0], pipe[1]);
    close(pipe[0]);
    watch_ = pipe[1];
}

RunFolder::~RunFolder() {
    if (path_.empty()) return;
    if (savedTemporary_) {
        setenv("TMPDIR", savedTemporary_->c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (watch_ >= 0) close(watch_);
}

}  // namespace testbed
