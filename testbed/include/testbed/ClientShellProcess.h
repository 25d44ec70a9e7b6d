// The real ClientShell as a user starts it, for end-to-end tests and the run: its own
// per-user folders, its standard output and error kept in files, ended by the quit command.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace testbed {

class ClientShellProcess {
  public:
    // `folder`: where its output files go, and its working folder. `environment`: "NAME=value"
    // entries added to ours. It inherits no file of ours but its output files, and is sent the
    // quit command when the thread that made this object ends (a killed run leaves no client).
    ClientShellProcess(std::string program, std::string folder, std::vector<std::string> environment,
                       std::vector<std::string> arguments = {});
    // A copy started by someone else (the updater restarting the client) that writes to the
    // same output files as `earlier`; this process must be its parent (see AdoptOrphans).
    ClientShellProcess(pid_t adopted, const ClientShellProcess& earlier);
    ~ClientShellProcess();

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Its waits stretch their time-outs under the sanitizers, which slow ClientShell as they
    // slow the tests (kWaitStretch).
    // Waits until its standard output holds `text`.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
    std::string output() const;
    std::string errors() const;
    // Waits for its end; its exit code, 128 + the signal that ended it, or -1 on a time-out.
    int waitForExit(std::chrono::milliseconds timeout);
    // The quit command: SIGTERM, then its end.
    int quit(std::chrono::milliseconds timeout);
    void kill9();

  private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

// Makes a user's data folder and private runtime folder (0700) for ClientShell and returns
// the environment that points it there (XDG_DATA_HOME, XDG_RUNTIME_DIR).
std::vector<std::string> UserFolders(const std::string& data, const std::string& runtime);

// As root, the switch that runs the home page's web engine without Chromium's sandbox, which
// refuses root; nothing otherwise.
std::vector<std::string> RootWebEngineEnvironment();

// What a program needs on the test bed's screen in place of a person's desktop: the home page's
// web engine without a GPU, software rendering and, as root, no sandbox; and a session bus
// address that names none, since the test desktop runs no bus. Left unset, libdbus looks for
// one by forking a launcher, and under the sanitizers a child forked from a program with
// threads can wait for good on an allocator lock another thread held, and its parent with it.
std::vector<std::string> TestDesktopEnvironment();

// What a ClientShell's CoreLink logged so far, in the client's data folder `data` (the folder
// XDG_DATA_HOME names).
std::string CoreLinkLog(const std::filesystem::path& data);

// How many players have linked to the pipes of the CoreLinks that logged in `data` so far: a
// player reports its screen size first. CoreLink commands the player only once it has linked.
size_t PlayerPipeLinks(const std::filesystem::path& data);

}  // namespace testbed
