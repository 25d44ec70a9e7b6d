// Files the client keeps for its user alone (logs, remembered settings).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes `data` to a new file beside `path`, readable and writable by its user alone, flushes
// it to the disk and renames it over `path`: a crash leaves the old file or the new one, never
// half of one. False (and `path` untouched) when any step fails.
bool ReplacePrivateFile(const std::string& path, std::string_view data);

// Writes every byte of `data` to `fd`, resuming after short writes and interruptions.
bool WriteAll(int fd, std::string_view data);

}  // namespace platform
