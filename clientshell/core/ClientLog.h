// ClientShell's own line log, "ovpc_.log" in the working folder. Only the hot-key settings
// and the remote repair write here; everything else logs through Qt's debug stream.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class ClientLog {
  public:
    enum Mode { FileOnly = 0, ConsoleOnly = 1, FileAndConsole = 2 };
    enum Level { Debug = 0, Info = 1, Warning = 2, Error = 3 };

    // The process-wide log: file and console, every level echoed. The first call of a run
    // starts the file afresh; the log lives until the process ends.
    static ClientLog* instance();

    // Unless the mode is console-only, creates or empties the file, readable by its owner
    // only, and writes the header line "[Welcome]  <time> : === Start logging ===".
    ClientLog(int mode, int echoThreshold, std::string fileName);
    ~ClientLog();
    ClientLog(const ClientLog&) = delete;
    ClientLog& operator=(const ClientLog&) = delete;

    // One line "<tag> <time> : <text>": the tag is ten characters wide ("[INFO]    "), empty
    // for a level outside 0-3. The console gets it from the echo threshold's level up, the
    // file (flushed at once) always; a file that could not be opened loses it.
    void write(std::string_view text, int level);
    void info(std::string_view text) { write(text, Info); }
    void error(std::string_view text) { write(text, Error); }

  private:
    std::FILE* file_ = nullptr;
    int mode_;
    std::string fileName_;
    int echoThreshold_;
};
