// What every log of the client shares, whatever its line format: the file, which only its user
// may read and which never grows past a cap, and the counter that turns a flood of the same
// warning into one line a second that says how many there were.
//
// Neither class locks: each log already serialises its writers and calls them under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A hostile peer or a broken link can make a log line per packet; a day of a normal session
// writes far less than this.
inline constexpr size_t kLogFileCapBytes = 8u << 20;

// One log file. Each call opens the file and closes it again, so the file can be read, moved or
// deleted between calls.
class LogFile {
  public:
    LogFile() = default;
    explicit LogFile(std::string path, size_t capBytes = kLogFileCapBytes)
        : path_(std::move(path)), cap_(capBytes) {}

    const std::string& Path() const { return path_; }
    size_t Cap() const { return cap_; }

    // Appends `lines` (whole lines, each ending in '\n'), creating the file readable and
    // writable by its user alone. When the file would pass the cap, its older half is dropped
    // first: the file keeps its newest lines, starting at a whole line. False when the file
    // cannot be opened or written.
    bool Append(std::string_view lines) const;
    // Makes the file empty, creating it the same way.
    bool Clear() const;

  private:
    bool KeepNewestHalf(std::string_view lines) const;

    std::string path_;
    size_t cap_ = kLogFileCapBytes;
};

// Counts the warnings and errors of each call site beyond the first few in a second. INFO
// lines are the log's story and are always written.
class LogRepeats {
  public:
    static constexpr uint64_t kWindowMs = 1000;
    // A burst of one call site (a dozen push messages, a reconnect's retries) is written whole,
    // and the first lines of a flood still show what happened (their values differ); the rest
    // only says how much.
    static constexpr int kLinesPerWindow = 20;

    struct Repeat {
        std::string level;
        std::string format;  // the call site's format, as written in the code
        uint64_t count = 0;  // lines not written
    };

    // Whether the line of `level` from the call site (`site`, `line`) is to be written now;
    // false when it was counted instead. Call TakeDue first, so that the count of a call site's
    // last second is written before its next line.
    bool Admit(const void* site, int line, std::string_view level, std::string_view format, uint64_t nowMs);
    // The counts whose second is over by `nowMs`, each handed out once.
    std::vector<Repeat> TakeDue(uint64_t nowMs);
    // Every count, over or not: for a log that closes.
    std::vector<Repeat> TakeAll();
    // When the earliest count falls due; none while nothing is counted.
    std::optional<uint64_t> NextDueMs() const;

    // The message of the line that reports a count: "repeated <n> more times: <format>".
    static std::string Describe(const Repeat& repeat);

  private:
    struct Site {
        uint64_t windowStart = 0;
        int written = 0;
        Repeat repeat;
    };
    std::vector<Repeat> Take(bool all, uint64_t nowMs);

    std::map<std::pair<const void*, int>, Site> sites_;
    std::vector<Repeat> ended_;  // counts of windows that ended without a TakeDue
    size_t counting_ = 0;        // sites holding a count
};

}  // namespace platform
