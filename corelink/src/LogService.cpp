/*
 * Appends timestamped lines to a log file in the roaming app-data folder. Init fixes the file
 * path, stamped to the minute, and marks the service open; until then Write returns -3. Write
 * formats its printf-style arguments into one line and appends it under a second, timed mutex, so
 * the path lock is never held during file I/O.
 */
#include "LogService.h"

#include <sys/time.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/DataFolder.h"

namespace corelink {
namespace {

constexpr size_t kMessageLimit = 1024;  // a longer message keeps its first 1023 bytes

struct LocalTime {
    std::tm tm{};
    int millisecond = 0;
};

LocalTime Now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    LocalTime now;
    time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &now.tm);
    now.millisecond = static_cast<int>(tv.tv_usec / 1000);
    return now;
}

}  // namespace

LogService& LogService::Instance() {
    // Never deleted, so the service stays usable from other objects' destructors at process exit.
    static LogService* service = new LogService();  // lives as long as the process
    return *service;
}

std::string LogFileDateStamp() {
    const LocalTime t = Now();
    char text[64];
    // Fields are not zero-padded: 9:05 is written as 9.5.
    std::snprintf(text, sizeof text, "%d-%d-%d-%d.%d", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday,
                  t.tm.tm_hour, t.tm.tm_min);
    return text;
}

std::string LogTimeStamp() {
    const LocalTime t = Now();
    char text[80];
    std::snprintf(text, sizeof text, "%d-%d-%d-%d.%d.%d.%d", t.tm.tm_year + 1900, t.tm.tm_mon + 1,
                  t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.millisecond);
    return text;
}

// Hides a secret's value in the log while still showing whether it was empty.
std::string Masked(const std::string& secret) { return secret.empty() ? "" : "***"; }

bool LogService::Init() {
    std::string path = platform::RoamingAppDataFolder() + "/OVClientShell/DCoreLink." + LogFileDateStamp() + ".log";
    std::lock_guard<std::mutex> lock(pathMutex_);
    path_ = std::move(path);
    opened_ = true;
    return true;
}

std::string LogService::Path() const {
    std::lock_guard<std::mutex> lock(pathMutex_);
    return path_;
}

int LogService::Write(const char* /*sourceFile*/, int /*sourceLine*/, const char* level, const char* format,
                      ...) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(pathMutex_);
        if (!opened_) return -3;
        path = path_;
    }

    char message[kMessageLimit];
    va_list args;
    va_start(args, format);
    // An overlong message is cut by vsnprintf, which still ends it with a NUL.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    const std::string line = "[" + LogTimeStamp() + "][" + level + "]." + message + " \n";

    // Waits at most one second for another writer; on timeout the line is dropped and -2 returned.
    std::unique_lock<std::timed_mutex> lock(writeMutex_, std::chrono::milliseconds(1000));
    if (!lock.owns_lock()) {
        std::fputs("log service WaitForSingleObject failed \n", stderr);
        return -2;
    }
    // Open, append and close per line, so the file can be read or moved between lines.
    if (FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
    return 0;
}

}  // namespace corelink
