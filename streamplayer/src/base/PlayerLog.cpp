/*
 * Log lines are formatted on the calling thread, passed through a per-call-site repeat limiter and
 * queued under one mutex, then written by a single writer thread that drains the queue in batches.
 * The Writer singleton holds the state both sides share: queue, file, path, repeat counts and
 * flags. Nothing is queued until OpenPlayerLog succeeds, because Admit and Push both refuse lines
 * while the writer is not open. ClosePlayerLog makes the thread write everything still queued,
 * plus every pending repeat count, before it joins the thread.
 */
#include "base/PlayerLog.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/DataFolder.h"
#include "platform/LogFile.h"

namespace {

// vsnprintf writes at most this many bytes, NUL included, so a message keeps at most 32767
// characters.
constexpr size_t kMessageLimit = 32 * 1024;
constexpr size_t kLineLimit = 64 * 1024;
constexpr size_t kPathLimit = 260;
// Lines waiting for the writer. A flood beyond this (the disk stalls, a thread logs per
// packet) costs lines, never the caller's time or unbounded memory.
constexpr size_t kQueueLimit = 8192;

// vsnprintf returns the length the full message would need, not what it wrote, so that length is
// clamped to what fits: a 40000-character message is cut to 32767. A negative result (an encoding
// error) gives an empty message.
__attribute__((format(printf, 1, 0))) std::string FormatMessage(const char* format, va_list args) {
    std::string message(kMessageLimit, '\0');
    const int n = std::vsnprintf(&message[0], message.size(), format, args);
    message.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), message.size() - 1));
    return message;
}

// A longer line loses its own ending too and gets a fresh " \r\n", so the result is exactly
// kLineLimit bytes and still ends as a line.
std::string CutLine(std::string line) {
    if (line.size() > kLineLimit) {
        line.resize(kLineLimit - 3);
        line += " \r\n";
    }
    return line;
}

std::string FileLine(const char* level, const std::string& message) {
    return CutLine("[" + PlayerLogLineTime() + "][" + level + "]" + message + " \r\n");
}

// toFile is false for PRINT lines, which go only to standard error.
struct Pending {
    std::string line;
    bool toFile;
};

// mutex_ guards everything below except the two atomics, which callers read without the lock.
class Writer {
public:
    int Open();
    void Close();
    // False when the line is counted as a repeat instead of written.
    bool Admit(const char* sourceFile, int sourceLine, const char* level, const char* format);
    void Push(std::string line, bool toFile);
    // Read without the lock so that callers skip formatting while nothing would be written.
    bool Accepting() const { return accepting_.load(std::memory_order_relaxed); }
    bool DebugOutput() const { return accepting_.load(std::memory_order_relaxed) && debugOutput_; }
    std::string Path() {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }

    void SetCap(size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        cap_ = bytes;
    }

private:
    void Run();
    // Queues a line for each count whose second is over (every count when `all`). The caller
    // holds mutex_.
    void QueueRepeats(bool all);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;
    std::thread thread_;
    std::string path_;
    platform::LogFile file_;
    // Read only by Open, so a new cap applies to files opened after it is set.
    size_t cap_ = platform::kLogFileCapBytes;
    platform::LogRepeats repeats_;
    bool open_ = false;
    bool stopping_ = false;
    std::atomic<bool> debugOutput_{false};
    std::atomic<bool> accepting_{false};
    // Lines Push refused since the last batch; Run turns the count into one WARN line and resets
    // it.
    size_t dropped_ = 0;
};

Writer& TheWriter() {
    static Writer* writer = new Writer();  // lives as long as the process: threads log until exit
    return *writer;
}

// False when the clock or the local-time conversion fails; the time helpers then return empty
// strings.
bool LocalNow(std::tm* tm, int* millisecond) {
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0) return false;
    time_t seconds = tv.tv_sec;
    if (!localtime_r(&seconds, tm)) return false;
    *millisecond = static_cast<int>(tv.tv_usec / 1000);
    return true;
}

// Only '/' counts as a separator.
const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Each failure returns before any state changes, so a failed Open leaves the writer closed and can
// be tried again. A second call on an open writer returns 0.
int Writer::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) return 0;
    if (platform::ClientShellFolder().empty()) return -1;
    const std::string stamp = PlayerLogFileStamp();
    if (stamp.empty()) return -3;
    const std::string folder = platform::MakeClientShellFolder();
    if (folder.empty()) return -2;
    std::string path = folder + "/StreamPlayerV1901." + stamp + ".log";
    if (path.size() > kPathLimit) return -2;
    platform::LogFile file(path, cap_);
    // Appending nothing creates or opens the file, so a file that cannot be written fails here as
    // -2 rather than later on the writer thread.
    if (!file.Append("")) return -2;
    file_ = std::move(file);
    path_ = std::move(path);
    repeats_ = platform::LogRepeats();
    const char* debug = std::getenv("OV_PLAYER_DEBUG_OUTPUT");
    debugOutput_ = debug && std::strcmp(debug, "1") == 0;
    stopping_ = false;
    open_ = true;
    // Run's first step locks mutex_, which this lock_guard holds, so the thread does nothing until
    // Open has returned.
    thread_ = std::thread([this] { Run(); });
    // Set last, so callers only begin formatting once the file, the flags and the thread all
    // exist.
    accepting_ = true;
    return 0;
}

// The flags are set under the lock so that Admit and Push refuse lines from then on. The join
// happens without the lock, because Run needs it to drain the queue.
void Writer::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return;
        stopping_ = true;
        accepting_ = false;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    file_ = platform::LogFile();
    open_ = false;
    path_.clear();
}

// Counts that are already due are queued before the new line is judged, so they land in the file
// ahead of it. The writer is only woken when something was actually queued, and the notify happens
// outside the lock.
bool Writer::Admit(const char* sourceFile, int sourceLine, const char* level, const char* format) {
    bool admitted = false;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_ || stopping_) return false;
        const size_t before = queue_.size();
        QueueRepeats(false);
        queued = queue_.size() != before;
        admitted = repeats_.Admit(sourceFile, sourceLine, level, format, platform::MonotonicMs());
    }
    if (queued) wake_.notify_one();
    return admitted;
}

void Writer::QueueRepeats(bool all) {
    std::vector<platform::LogRepeats::Repeat> due =
        all ? repeats_.TakeAll() : repeats_.TakeDue(platform::MonotonicMs());
    for (const platform::LogRepeats::Repeat& repeat : due) {
        queue_.push_back({FileLine(repeat.level.c_str(), platform::LogRepeats::Describe(repeat)), true});
    }
}

// PRINT lines are dropped here when debug output is off, even if a caller skipped that check. When
// the queue is full, the line is only counted in dropped_.
void Writer::Push(std::string line, bool toFile) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_ || stopping_) return;
        if (!toFile && !debugOutput_) return;
        if (queue_.size() >= kQueueLimit) {
            ++dropped_;
            return;
        }
        queue_.push_back({std::move(line), toFile});
    }
    wake_.notify_one();
}

// Each pass waits for work, takes the whole queue as one batch, and does the I/O with the lock
// released, so callers never wait on the disk. On stopping, every count is queued; the function
// returns only on a pass that finds stopping_ set and the queue empty.
void Writer::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A count is written once its second is over, even when its call site fell silent.
        const auto ready = [this] { return stopping_ || !queue_.empty(); };
        if (const std::optional<uint64_t> due = repeats_.NextDueMs()) {
            const uint64_t now = platform::MonotonicMs();
            // A due time already past gives a zero wait, so the counts are queued at once.
            wake_.wait_for(lock, std::chrono::milliseconds(*due > now ? *due - now : 0), ready);
        } else {
            wake_.wait(lock, ready);
        }
        QueueRepeats(stopping_);
        if (queue_.empty() && stopping_) return;
        std::deque<Pending> batch;
        batch.swap(queue_);
        const size_t dropped = dropped_;
        dropped_ = 0;
        // Read under the lock and used after unlocking.
        const platform::LogFile file = file_;
        const bool debugOutput = debugOutput_.load();
        lock.unlock();

        std::string text;
        for (const Pending& pending : batch) {
            // With debug output on, standard error receives every line, file lines included.
            if (debugOutput) std::fwrite(pending.line.data(), 1, pending.line.size(), stderr);
            if (pending.toFile) text += pending.line;
        }
        // The drop warning goes after the batch it belongs to.
        if (dropped > 0) text += FileLine("WARN", std::to_string(dropped) + " log lines dropped");
        // A line the disk refuses is lost; the debugger output still had it.
        if (!text.empty()) file.Append(text);

        lock.lock();
    }
}

}  // namespace

int OpenPlayerLog() { return TheWriter().Open(); }
void ClosePlayerLog() { TheWriter().Close(); }
std::string PlayerLogPath() { return TheWriter().Path(); }
void SetPlayerLogCapForTesting(size_t bytes) {
    // 0 maps back to the default cap.
    TheWriter().SetCap(bytes ? bytes : platform::kLogFileCapBytes);
}

// Fields are not zero-padded: 9 h 5 min 3 s 7 ms prints as "9:5:3.7". If the clock fails, the
// lines start with "[]".
std::string PlayerLogLineTime() {
    std::tm tm{};
    int ms = 0;
    if (!LocalNow(&tm, &ms)) return "";
    char text[80];
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d.%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

// Precise only to the minute. An empty result makes Open return -3.
std::string PlayerLogFileStamp() {
    std::tm tm{};
    int ms = 0;
    if (!LocalNow(&tm, &ms)) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%d-%d-%d-%d.%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    return text;
}

void PlayerLogWrite(const char* sourceFile, int sourceLine, const char* level, const char* format, ...) {
    // The lock-free check comes first, then the repeat limiter, so a suppressed line never pays
    // for vsnprintf.
    if (!TheWriter().Accepting() || !TheWriter().Admit(sourceFile, sourceLine, level, format)) return;
    va_list args;
    va_start(args, format);
    const std::string message = FormatMessage(format, args);
    va_end(args);
    TheWriter().Push(FileLine(level, message), true);
}

// Skips the repeat limiter and the file. The line carries the source file's base name and line
// number.
void PlayerDebugPrint(const char* sourceFile, int sourceLine, const char* level, const char* format, ...) {
    if (!TheWriter().DebugOutput()) return;
    va_list args;
    va_start(args, format);
    const std::string message = FormatMessage(format, args);
    va_end(args);
    TheWriter().Push(CutLine("[" + PlayerLogLineTime() + "][" + level + "][" + BaseName(sourceFile) + ":" +
                             std::to_string(sourceLine) + "]" + message + " \r\n"),
                     false);
}
