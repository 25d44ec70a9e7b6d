// A test program's temporary files in one folder of its own, "<TMPDIR or /tmp>/ovtmp-XXXXXX" (a
// short name: the pipes' sockets inside must keep their paths under 108 bytes). While it lives
// TMPDIR points there, so QTemporaryDir, std::filesystem's temporary folder, the pipes' private
// folders and the programs the tests start put theirs inside. The folder goes with the object,
// whether the tests passed or not, and when the program dies before that (a crash, ctest's kill
// at its time-out) a watcher process removes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testbed {

class RunFolder {
  public:
    RunFolder();
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Empty when no folder could be made; TMPDIR is then left as it was.
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::optional<std::string> savedTemporary_;
    int watch_ = -1;  // the write end of the watcher's pipe
};

}  // namespace testbed
