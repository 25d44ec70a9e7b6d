/*
 * Keeps the run's report apart from everything else that is printed. SendConsoleTo moves
 * descriptors 1 and 2 to a log and keeps duplicates of the originals. Print writes to the kept
 * output, and RestoreConsole undoes the move. Steps and checks go through Print, timing each step
 * and counting failures.
 */
#include "Report.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace ovrun {
namespace {

FILE* g_report = stdout;
int g_savedOutput = -1, g_savedError = -1;
int g_failures = 0;
// When the step under way began; none before the first.
std::chrono::steady_clock::time_point g_stepStarted{};

}  // namespace

bool SendConsoleTo(const std::filesystem::path& log) {
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0) return false;
    // F_DUPFD_CLOEXEC with 3 picks a descriptor of 3 or more and marks it close-on-exec, so
    // started programs do not inherit the copy.
    g_savedOutput = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    g_savedError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    FILE* report = g_savedOutput >= 0 ? fdopen(g_savedOutput, "w") : nullptr;
    if (!report || g_savedError < 0) return false;  // the run ends at once
    setvbuf(report, nullptr, _IOLBF, 0);
    // Flushed first, so what was buffered before the switch reaches the console and not the log.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(file, STDOUT_FILENO);
    dup2(file, STDERR_FILENO);
    close(file);
    g_report = report;
    return true;
}

void RestoreConsole() {
    if (g_report == stdout) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(g_savedOutput, STDOUT_FILENO);
    dup2(g_savedError, STDERR_FILENO);
    // Closing the stream also closes g_savedOutput, which fdopen handed to it.
    std::fclose(g_report);
    close(g_savedError);
    g_report = stdout;
}

void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(g_report, format, arguments);
    va_end(arguments);
}

void Step(const char* title) {
    EndStep();
    g_stepStarted = std::chrono::steady_clock::now();
    Print("\n== %s\n", title);
}

void EndStep() {
    if (g_stepStarted == std::chrono::steady_clock::time_point{}) return;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - g_stepStarted;
    Print("   took %.1f s\n", took.count());
    g_stepStarted = {};
}

void Check(bool ok, const char* what) {
    Print("   %s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++g_failures;
}

int Failures() { return g_failures; }

}  // namespace ovrun
