#include "testbed/ClientShellProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "ChildEnvironment.h"
#include "testbed/Eventually.h"
#include "testbed/UpdateFiles.h"
#include "testbed/WaitStretch.h"

namespace testbed {

ClientShellProcess::ClientShellProcess(std::string program, std::string folder, std::vector<std::string> environment,
                                       std::vector<std::string> arguments) {
    static int counter = 0;
    const std::string stem = folder + "/clientshell-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    outPath_ = stem + ".out";
    errPath_ = stem + ".err";
    // Everything the copy needs is made before it exists: it holds whatever lock another thread
    // held at the fork (the allocator's, the environment's) for good, so until it runs the
    // program it calls nothing that may take one.
    std::vector<std::string> variables = MergedEnvironment(std::move(environment));
    const std::vector<char*> envp = ExecPointers(variables);
    arguments.insert(arguments.begin(), program);
    const std::vector<char*> argv = ExecPointers(arguments);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // It quits (through its own sequence, which ends what it started) when the thread that
        // started it goes, also when that is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Its working folder is where the client writes its line log: the run's output, not
        // wherever the run was started.
        if (out < 0 || err < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // Nothing else of ours: a socket another thread is still making has no close-on-exec yet.
        close_range(STDERR_FILENO + 1, ~0U, 0);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

ClientShellProcess::ClientShellProcess(pid_t adopted, const ClientShellProcess& earlier)
    : pid_(adopted), outPath_(earlier.outPath_), errPath_(earlier.errPath_) {}

ClientShellProcess::~ClientShellProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ClientShellProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    return Eventually([&] { return output().find(text) != std::string::npos; }, Stretched(timeout));
}

std::string ClientShellProcess::output() const { return FileContent(outPath_); }
std::string ClientShellProcess::errors() const { return FileContent(errPath_); }

int ClientShellProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + Stretched(timeout);
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int ClientShellProcess::quit(std::chrono::milliseconds timeout) {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return waitForExit(timeout);
}

void ClientShellProcess::kill9() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    waitForExit(std::chrono::seconds(10));
}

std::vector<std::string> UserFolders(const std::string& data, const std::string& runtime) {
    namespace fs = std::filesystem;
    fs::create_directories(data);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    return {"XDG_DATA_HOME=" + data, "XDG_RUNTIME_DIR=" + runtime};
}

std::vector<std::string> RootWebEngineEnvironment() {
    if (geteuid() == 0) return {"QTWEBENGINE_DISABLE_SANDBOX=1"};
    return {};
}

std::vector<std::string> TestDesktopEnvironment() {
    std::vector<std::string> values{"QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu", "QT_QUICK_BACKEND=software",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus"};
    for (std::string& entry : RootWebEngineEnvironment()) values.push_back(std::move(entry));
    return values;
}

std::string CoreLinkLog(const std::filesystem::path& data) {
    std::string all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data / "OVClientShell", error)) {
        if (entry.is_regular_file()) all += FileContent(entry.path().string());
    }
    return all;
}

size_t PlayerPipeLinks(const std::filesystem::path& data) {
    const std::string log = CoreLinkLog(data);
    constexpr std::string_view kReport = "MSG_ASYNCRESO:";
    size_t links = 0;
    for (size_t at = log.find(kReport); at != std::string::npos; at = log.find(kReport, at + kReport.size()))
        ++links;
    return links;
}

}  // namespace testbed
