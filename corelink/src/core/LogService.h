// CoreLink's support log: one file per library start in the front end's per-user data
// folder, one whole line per event, written by any thread. The file is its user's alone and
// never passes its cap; a warning or error that one call site repeats is written a few times a
// second and then counted, and the count is written with the next line after its second.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "platform/LogFile.h"

namespace corelink {

class LogService {
public:
    static LogService& Instance();

    // Opens the log of a new library start: "<data>/OVClientShell/DCoreLink.<stamp>.log".
    // The folder is the front end's; it is not created here.
    bool Init();

    // 0 written (or the file could not be opened, or the line was counted as a repeat), -2 the
    // write lock was not had within 1000 ms (the line is lost), -3 no log was opened yet. The
    // source file and line name the call site for the repeat count; they are not written.
    int Write(const char* sourceFile, int sourceLine, const char* level, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    // Writes every count not written yet: the library closes.
    void Flush();

    std::string Path() const;

    // The size cap of the logs opened from now on; 0 restores the usual one.
    void SetCapForTesting(size_t bytes);

    // Held by a test to see a writer give up.
    std::timed_mutex& WriteMutexForTesting() { return writeMutex_; }

private:
    LogService() = default;

    // Appends `text` under the write lock: 0 or -2.
    int WriteLocked(const platform::LogFile& file, const std::string& text);

    mutable std::mutex stateMutex_;  // guards what follows
    platform::LogFile file_;
    size_t cap_ = platform::kLogFileCapBytes;
    platform::LogRepeats repeats_;
    bool opened_ = false;
    std::timed_mutex writeMutex_;
};

// "%d-%d-%d-%d.%d": local year, month, day, hour, minute, no leading zeros.
std::string LogFileDateStamp();
// "%d-%d-%d-%d.%d.%d.%d": as above with second and millisecond.
std::string LogTimeStamp();

// Makes the file names and line stamps read the wall clock as standing still at `at`; nothing
// gives the real clock back.
void SetLogWallClockForTesting(std::optional<std::chrono::system_clock::time_point> at);

// Stands in a log line for a secret: never the value, only that there was one.
std::string Masked(const std::string& secret);

}  // namespace corelink

#define LOG_INFO(...) ::corelink::LogService::Instance().Write(__FILE__, __LINE__, "INFO", __VA_ARGS__)
#define LOG_WARN(...) ::corelink::LogService::Instance().Write(__FILE__, __LINE__, "WARN", __VA_ARGS__)
#define LOG_ERROR(...) ::corelink::LogService::Instance().Write(__FILE__, __LINE__, "ERROR", __VA_ARGS__)
