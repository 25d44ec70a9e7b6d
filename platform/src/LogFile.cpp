/*
 * Writes log lines to a file that only its owner can read, with a size cap. When the cap would be
 * passed, the file is rewritten to keep about its newest half, starting at a whole line.
 * LogRepeats limits each call site, keyed by site and line, to kLinesPerWindow lines per window.
 * It counts what it suppresses, and TakeDue, TakeAll and NextDueMs let the caller write those
 * counts as summary lines through Describe.
 */
#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/PrivateFile.h"

namespace platform {
namespace {

constexpr mode_t kOwnerOnly = 0600;

// Opens the log for `flags`, creating it owner-only. A file left readable to others by an
// older writer is narrowed too: it holds the same kind of lines.
int OpenPrivate(const std::string& path, int flags, struct stat* status) {
    // The mode applies only when open creates the file; an existing file is narrowed below.
    const int fd = open(path.c_str(), flags | O_CREAT | O_CLOEXEC, kOwnerOnly);
    if (fd < 0) return -1;
    if (fstat(fd, status) != 0) {
        close(fd);
        return -1;
    }
    if ((status->st_mode & 077) != 0) fchmod(fd, kOwnerOnly);
    return fd;
}

// Up to `size` bytes from `offset` on.
std::string ReadFrom(int fd, off_t offset, size_t size) {
    std::string bytes(size, '\0');
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, bytes.data() + got, size - got, offset + static_cast<off_t>(got));
        // Stops at end of file or on error, so the string may be shorter than size.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

bool LogFile::Append(std::string_view lines) const {
    if (path_.empty()) return false;
    struct stat status {};
    const int fd = OpenPrivate(path_, O_WRONLY | O_APPEND, &status);
    if (fd < 0) return false;
    // A cap of 0 means no limit. With a cap of 1000, a size of 900 and 200 new bytes, the file is
    // rewritten instead of appended.
    if (cap_ > 0 && static_cast<uint64_t>(status.st_size) + lines.size() > cap_) {
        close(fd);
        return KeepNewestHalf(lines);
    }
    const bool written = WriteAll(fd, lines);
    return close(fd) == 0 && written;
}

bool LogFile::Clear() const {
    if (path_.empty()) return false;
    struct stat status {};
    const int fd = OpenPrivate(path_, O_WRONLY | O_TRUNC, &status);
    return fd >= 0 && close(fd) == 0;
}

bool LogFile::KeepNewestHalf(std::string_view lines) const {
    const size_t half = cap_ / 2;
    std::string text;
    off_t from = 0;
    {
        struct stat status {};
        const int fd = OpenPrivate(path_, O_RDONLY, &status);
        if (fd < 0) return false;
        // One byte more than is kept tells whether the kept part starts at a line.
        const auto size = static_cast<size_t>(status.st_size);
        // For example, a cap of 1000 gives half = 500. For a size of 900, from = 399 and 501 bytes
        // are read.
        from = static_cast<off_t>(size > half + 1 ? size - (half + 1) : 0);
        text = ReadFrom(fd, from, size - static_cast<size_t>(from));
        close(fd);
    }
    text.append(lines);
    // Continuing the example, with 200 new bytes the text is 701 bytes long and cut = 201, which
    // keeps the newest 500.
    size_t cut = text.size() > half ? text.size() - half : 0;
    // When the read started past the beginning, the extra byte read is always dropped.
    if (from > 0) cut = std::max<size_t>(cut, 1);
    if (cut > 0 && text[cut - 1] != '\n') {
        // Start at the next whole line, unless that would leave nothing of the newest one.
        const size_t end = text.find('\n', cut);
        // If there is no later newline, or the next line is the last, the cut stays mid-line.
        if (end != std::string::npos && end + 1 < text.size()) cut = end + 1;
    }
    text.erase(0, cut);
    return ReplacePrivateFile(path_, text);
}

bool LogRepeats::Admit(const void* site, int line, std::string_view level, std::string_view format,
                       uint64_t nowMs) {
    // INFO lines are never limited.
    if (level == "INFO") return true;
    Site& s = sites_[{site, line}];
    // A new window starts on a site's first line or once kWindowMs has passed. A count still held
    // from the old window moves to ended_ so it is reported.
    if (s.written == 0 || nowMs - s.windowStart >= kWindowMs) {
        if (s.repeat.count > 0) {
            ended_.push_back(std::move(s.repeat));
            s.repeat = Repeat{};
            --counting_;
        }
        s.windowStart = nowMs;
        s.written = 0;
    }
    if (s.written < kLinesPerWindow) {
        ++s.written;
        return true;
    }
    // The first suppressed line of a window records the level and format that the summary will
    // show.
    if (s.repeat.count++ == 0) {
        s.repeat.level = level;
        s.repeat.format = format;
        ++counting_;
    }
    return false;
}

std::vector<LogRepeats::Repeat> LogRepeats::Take(bool all, uint64_t nowMs) {
    std::vector<Repeat> due = std::move(ended_);
    // Clearing makes sure the moved-from vector is empty before it is reused.
    ended_.clear();
    if (counting_ == 0) return due;
    for (auto& [key, s] : sites_) {
        // TakeDue takes only sites whose window has ended; TakeAll takes every pending count.
        if (s.repeat.count == 0 || (!all && nowMs - s.windowStart < kWindowMs)) continue;
        due.push_back(std::move(s.repeat));
        s.repeat = Repeat{};
        --counting_;
    }
    return due;
}

std::vector<LogRepeats::Repeat> LogRepeats::TakeDue(uint64_t nowMs) { return Take(false, nowMs); }

std::vector<LogRepeats::Repeat> LogRepeats::TakeAll() { return Take(true, 0); }

std::optional<uint64_t> LogRepeats::NextDueMs() const {
    // 0 means a summary is due at once.
    if (!ended_.empty()) return 0;
    std::optional<uint64_t> due;
    if (counting_ == 0) return due;
    for (const auto& [key, s] : sites_) {
        if (s.repeat.count > 0) due = std::min(due.value_or(UINT64_MAX), s.windowStart + kWindowMs);
    }
    return due;
}

std::string LogRepeats::Describe(const Repeat& repeat) {
    std::string_view format = repeat.format;
    while (!format.empty() && (format.back() == ' ' || format.back() == '\n' || format.back() == '\r'))
        format.remove_suffix(1);
    // For example, a count of 3 with the format "disk full\n" gives "repeated 3 more times: disk
    // full".
    return "repeated " + std::to_string(repeat.count) + " more times: " + std::string(format);
}

}  // namespace platform
