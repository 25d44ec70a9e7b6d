#include "platform/CrashDump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kNameLimit = 4096;
constexpr int kFrameLimit = 64;

// Everything the handler touches is prepared at install time: it may not allocate.
char g_fileName[kNameLimit];
alignas(16) char g_alternateStack[64 * 1024];

const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "?";
    }
}

void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// snprintf is not async-signal-safe; numbers are formatted by hand.
void WriteNumber(int fd, uint64_t value, unsigned base) {
    char digits[24];
    size_t at = sizeof digits;
    do {
        digits[--at] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value > 0 && at > 0);
    if (base == 16) WriteText(fd, "0x");
    WriteAll(fd, digits + at, sizeof digits - at);
}

void WriteField(int fd, const char* name, uint64_t value, unsigned base = 10) {
    WriteText(fd, name);
    WriteNumber(fd, value, base);
    WriteText(fd, "\n");
}

void CopyModuleMap(int fd) {
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(maps, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        WriteAll(fd, buffer, static_cast<size_t>(n));
    }
    close(maps);
}

void WriteCrashDump(int signal, siginfo_t* info, void* /*context*/) {
    const int savedErrno = errno;
    const int fd = open(g_fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        WriteText(fd, "crash dump\nsignal: ");
        WriteNumber(fd, static_cast<uint64_t>(signal), 10);
        WriteText(fd, " (");
        WriteText(fd, SignalName(signal));
        WriteText(fd, ")\n");
        WriteField(fd, "code: ", static_cast<uint64_t>(static_cast<int64_t>(info ? info->si_code : 0)));
        WriteField(fd, "address: ", reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
        WriteField(fd, "process: ", static_cast<uint64_t>(getpid()));
        WriteField(fd, "thread: ", static_cast<uint64_t>(syscall(SYS_gettid)));
        WriteText(fd, "backtrace:\n");
        void* frames[kFrameLimit];
        backtrace_symbols_fd(frames, backtrace(frames, kFrameLimit), fd);
        WriteText(fd, "modules:\n");
        CopyModuleMap(fd);
        close(fd);
    }
    errno = savedErrno;
    // SA_RESETHAND has put the default action back. A fault re-runs the faulting instruction
    // when the handler returns; a raised signal (abort, kill) is raised again here and stays
    // pending until the handler returns. Either way the default action ends the process.
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

}  // namespace

bool InstallCrashDump(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0' || std::strlen(fileName) >= kNameLimit) return false;
    std::strcpy(g_fileName, fileName);

    // The first backtrace() loads the unwinder, which allocates: do it now, not in the handler.
    void* frame[1];
    backtrace(frame, 1);

    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = WriteCrashDump;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool installed = true;
    for (int signal : kFatalSignals) installed = sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}

void RemoveCrashDump() {
    for (int signal : kFatalSignals) ::signal(signal, SIG_DFL);
}

}  // namespace platform
