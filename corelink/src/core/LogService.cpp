/*
 * Writes the support log for all threads. Init opens a date-stamped file and resets the repeat
 * counts. Write holds stateMutex_ only to take the file, the counts that fell due, and LogRepeats'
 * verdict on this call site. It then formats the line and appends it outside that lock, under the
 * timed writeMutex_. Flush drains every pending count. All stamps come from Now(), which a test
 * can pin through an atomic.
 */
#include "core/LogService.h"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/Clock.h"
#include "platform/DataFolder.h"

namespace corelink {
namespace {

// vsnprintf cuts a longer message and ends it with a NUL, leaving 1023 text bytes.
constexpr size_t kMessageLimit = 1024;  // a longer message keeps its first 1023 bytes

struct LocalTime {
    std::tm tm{};
    int millisecond = 0;
};

// Microseconds since the epoch that a test pinned the wall clock at; kRealTime when it is not.
constexpr int64_t kRealTime = INT64_MIN;
std::atomic<int64_t> pinnedMicroseconds{kRealTime};

LocalTime Now() {
    timeval tv{};
    const int64_t pinned = pinnedMicroseconds.load();
    if (pinned == kRealTime) {
        gettimeofday(&tv, nullptr);
    } else {
        // A pinned 5,250,000 µs splits into tv_sec 5 and tv_usec 250000, which gives millisecond
        // 250 below.
        tv.tv_sec = static_cast<time_t>(pinned / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(pinned % 1000000);
    }
    LocalTime now;
    time_t seconds = tv.tv_sec;
    // localtime_r fills the caller's tm in the local zone, so concurrent writers don't share the
    // static buffer that localtime uses.
    localtime_r(&seconds, &now.tm);
    now.millisecond = static_cast<int>(tv.tv_usec / 1000);
    return now;
}

std::string Line(const std::string& level, const std::string& message) {
    // Each line reads "[stamp][LEVEL].message", followed by a space and a newline.
    return "[" + LogTimeStamp() + "][" + level + "]." + message + " \n";
}

std::string Lines(const std::vector<platform::LogRepeats::Repeat>& repeats) {
    std::string text;
    for (const platform::LogRepeats::Repeat& repeat : repeats) {
        text += Line(repeat.level, platform::LogRepeats::Describe(repeat));
    }
    return text;
}

}  // namespace

LogService& LogService::Instance() {
    // The service is created once and never deleted, so it can still be reached from code that
    // logs while other statics are being destroyed.
    static LogService* service = new LogService();  // lives as long as the process
    return *service;
}

std::string LogFileDateStamp() {
    const LocalTime t = Now();
    char text[64];
    // Fields have no zero padding, so 9:05 becomes "9.5" and names do not sort by time as text.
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

void SetLogWallClockForTesting(std::optional<std::chrono::system_clock::time_point> at) {
    pinnedMicroseconds =
        at ? std::chrono::duration_cast<std::chrono::microseconds>(at->time_since_epoch()).count() : kRealTime;
}

std::string Masked(const std::string& secret) { return secret.empty() ? "" : "***"; }

bool LogService::Init() {
    // Counts still pending from the previous start go into the previous file before it is
    // replaced. On the first Init, opened_ is false and Flush returns at once.
    Flush();  // the counts of the last start belong in its own file
    std::string path = platform::ClientShellFolder() + "/DCoreLink." + LogFileDateStamp() + ".log";
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The cap is fixed when the file is opened, so SetCapForTesting affects only later Init calls.
    // A second Init starts a new file and forgets all counts.
    file_ = platform::LogFile(std::move(path), cap_);
    repeats_ = platform::LogRepeats();
    opened_ = true;
    return true;
}

std::string LogService::Path() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return file_.Path();
}

void LogService::SetCapForTesting(size_t bytes) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    cap_ = bytes ? bytes : platform::kLogFileCapBytes;
}

int LogService::Write(const char* sourceFile, int sourceLine, const char* level, const char* format, ...) {
    platform::LogFile file;
    std::string text;  // the counts that fell due, then this line
    bool admitted = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // No line can be written before Init has run once.
        if (!opened_) return -3;
        // The file is taken under the lock so that the slow append below runs without holding
        // stateMutex_.
        file = file_;
        const uint64_t now = platform::MonotonicMs();
        // Counts that fell due are collected before this call is judged, so they come ahead of its
        // line in the same append.
        text = Lines(repeats_.TakeDue(now));
        admitted = repeats_.Admit(sourceFile, sourceLine, level, format, now);
    }
    // Formatting runs only for admitted calls, so a line that is only counted costs no vsnprintf.
    if (admitted) {
        char message[kMessageLimit];
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        text += Line(level, message);
    }
    // When nothing fell due and the line was counted, no write lock is taken at all.
    return text.empty() ? 0 : WriteLocked(file, text);
}

void LogService::Flush() {
    platform::LogFile file;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!opened_) return;
        file = file_;
        // TakeAll drains every count, due or not.
        text = Lines(repeats_.TakeAll());
    }
    if (!text.empty()) WriteLocked(file, text);
}

int LogService::WriteLocked(const platform::LogFile& file, const std::string& text) {
    // Waits up to one second. On time-out the text is dropped, -2 is returned and a note goes to
    // stderr.
    std::unique_lock<std::timed_mutex> lock(writeMutex_, std::chrono::milliseconds(1000));
    if (!lock.owns_lock()) {
        std::fputs("log service WaitForSingleObject failed \n", stderr);
        return -2;
    }
    // Opened, appended and closed per line, so the file can be read or moved between lines; a
    // file that cannot be opened loses the line quietly.
    file.Append(text);
    return 0;
}

}  // namespace corelink
