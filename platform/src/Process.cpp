/*
 * Starts programs by absolute path through posix_spawn, giving the child a reset signal state,
 * only its standard descriptors and a merged environment; it also waits for, signals and inspects
 * processes through waitpid, kill and /proc. A test hook, swapped under a mutex and read as a
 * shared pointer, can replace the real spawner, and a caller that copied the old hook keeps it
 * alive while it runs. ModuleDirectory and ProgramBeside find files next to the binary that holds
 * a given address.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>

extern char** environ;

namespace platform {
namespace {

using Starter = std::function<int(const std::string&, const std::vector<std::string>&, pid_t*)>;

// fakeStarter is only ever replaced whole: readers copy the pointer under starterMutex and call
// the hook outside the lock.
std::mutex starterMutex;
std::shared_ptr<const Starter> fakeStarter;

std::shared_ptr<const Starter> CurrentStarter() {
    std::lock_guard<std::mutex> lock(starterMutex);
    return fakeStarter;
}

// The file that holds the binary containing `address`, or empty.
std::string ModuleFile(const void* address) {
    // With RTLD_DL_LINKMAP, dladdr1 also returns the link_map entry of the object holding the
    // address; its l_name is the file that was loaded.
    Dl_info info{};
    link_map* module = nullptr;
    if (address == nullptr ||
        dladdr1(address, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
        module == nullptr) {
        return std::string();
    }
    // The main program has no name in the link map, and dladdr then reports argv[0], which may
    // be relative or a bare name found on the search path; the kernel knows the real file.
    if (module->l_name == nullptr || module->l_name[0] == '\0') return "/proc/self/exe";
    return module->l_name;
}

// Our environment less the variables that `extra` sets, then `extra`.
std::vector<char*> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view ours(*entry);
        const std::string_view name = ours.substr(0, ours.find('='));
        // The name is everything before the first '='; an entry with no '=' is its own name. An
        // inherited entry is dropped when some `extra` string starts with that name and then '=',
        // e.g. inherited PATH=/bin goes for extra PATH=/opt/bin, while PATHX=1 stays.
        bool replaced = false;
        for (const std::string& added : extra) {
            replaced = replaced || (added.size() > name.size() && added.compare(0, name.size(), name) == 0 &&
                                    added[name.size()] == '=');
        }
        if (!replaced) envp.push_back(*entry);
    }
    // These pointers borrow `extra`'s storage, so the returned array is valid only while `extra`
    // lives unchanged.
    for (const std::string& added : extra) envp.push_back(const_cast<char*>(added.c_str()));
    envp.push_back(nullptr);
    return envp;
}

int RealStart(const std::string& path, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment, pid_t* pid, const std::string& workingFolder = {}) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (int error = posix_spawnattr_init(&attributes)) return error;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with nothing blocked and every signal at its default action, whatever this
    // process masks or ignores.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Whatever else this process has open (listening sockets, pipes, files another thread
    // opened without close-on-exec) stays here: the child keeps standard input, output and error.
    posix_spawn_file_actions_t actions;
    if (int error = posix_spawn_file_actions_init(&actions)) {
        posix_spawnattr_destroy(&attributes);
        return error;
    }
    int error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (error == 0 && !workingFolder.empty()) error = posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());

    pid_t child = 0;
    std::vector<char*> envp = ChildEnvironment(environment);
    // The argument and environment arrays are read during this call; a failed file action skips
    // the spawn, but both spawn objects are still destroyed below.
    if (error == 0) error = posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error == 0 && pid != nullptr) *pid = child;
    return error;
}

}  // namespace

std::string ModuleDirectory(const void* addressInModule) {
    std::string file = ModuleFile(addressInModule);
    if (file.empty()) return file;
    std::unique_ptr<char, void (*)(void*)> resolved(realpath(file.c_str(), nullptr), std::free);
    if (!resolved) return std::string();
    std::string path = resolved.get();
    size_t slash = path.rfind('/');
    // realpath resolves links and relative parts; a file at the root gives "/" rather than an
    // empty folder.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ProgramBeside(const void* addressInModule, std::string_view fileName) {
    // Refuses names that could leave the folder or be cut short: empty, ".", "..", and any '/' or
    // NUL byte (the two-character set holds both).
    if (fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::string();
    }
    std::string folder = ModuleDirectory(addressInModule);
    if (folder.empty()) return folder;
    if (folder.back() != '/') folder += '/';
    return folder.append(fileName);
}

int StartProcess(const std::string& absolutePath, const std::vector<std::string>& arguments, pid_t* pid) {
    return StartProcess(absolutePath, arguments, {}, pid);
}

int StartProcess(const std::string& absolutePath, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, pid_t* pid) {
    // Only absolute paths are started, so no search path is consulted; a relative one gives EINVAL
    // before any hook runs.
    if (absolutePath.empty() || absolutePath.front() != '/') return EINVAL;
    const std::shared_ptr<const Starter> starter = CurrentStarter();
    return starter ? (*starter)(absolutePath, arguments, pid)
                   : RealStart(absolutePath, arguments, environment, pid);
}

int StartProcessIn(const std::string& workingFolder, const std::string& absolutePath,
                   const std::vector<std::string>& arguments, pid_t* pid) {
    if (absolutePath.empty() || absolutePath.front() != '/' || workingFolder.empty() || workingFolder.front() != '/') {
        return EINVAL;
    }
    const std::shared_ptr<const Starter> starter = CurrentStarter();
    return starter ? (*starter)(absolutePath, arguments, pid) : RealStart(absolutePath, arguments, {}, pid, workingFolder);
}

int WaitProcess(pid_t pid, int* exitStatus) {
    int status = 0;
    // Retries when a signal interrupts the wait; any other error, such as ECHILD for a process
    // that is not our child, becomes the result.
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) return errno;
    }
    if (exitStatus != nullptr) {
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return 0;
}

void SetProcessStarterForTesting(Starter starter) {
    // An empty function clears the hook, so StartProcess spawns for real again.
    auto replacement = starter ? std::make_shared<const Starter>(std::move(starter)) : nullptr;
    std::lock_guard<std::mutex> lock(starterMutex);
    fakeStarter = std::move(replacement);
}

std::vector<pid_t> FindProcessesByImageName(std::string_view imageName) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto sameIgnoringCase = [&](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    };
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
        const std::string_view name(entry->d_name);
        // Only all-digit entries in /proc are processes; the owner check keeps the search to
        // processes of this user.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
        const std::string folder = "/proc/" + std::string(name);
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || info.st_uid != geteuid()) continue;
        // The link names the program file; a zombie has none left, so it drops out here.
        char target[PATH_MAX];
        const ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string_view file(target, static_cast<size_t>(length));
        // When the target has no '/', rfind gives npos and npos + 1 wraps to 0, so the whole
        // target is the base name.
        const std::string_view base = file.substr(file.rfind('/') + 1);
        if (sameIgnoringCase(base, imageName)) found.push_back(static_cast<pid_t>(std::stol(std::string(name))));
    }
    closedir(proc);
    return found;
}

int AskProcessToClose(pid_t pid) {
    // kill treats 0 as the caller's process group and negative values as groups or every reachable
    // process, so such pids are refused.
    if (pid <= 0) return EINVAL;
    return kill(pid, SIGTERM) == 0 ? 0 : errno;
}

int ForceProcessToEnd(pid_t pid) {
    if (pid <= 0) return EINVAL;
    return kill(pid, SIGKILL) == 0 ? 0 : errno;
}

std::optional<std::string> ProcessEnvironmentValue(pid_t pid, std::string_view name) {
    if (pid <= 0) return std::nullopt;
    // The file holds NUL-separated NAME=value entries; the first whose name matches exactly wins,
    // and an unreadable file yields nothing.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

pid_t ParentProcess(pid_t pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // "pid (name) state parent ...": the name may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    // After the last ')', the stream reads the one-letter state, then the parent id: "42 (a) b) S
    // 7 ..." gives 7. A missing process or unparsable line gives 0.
    return rest >> state >> parent ? static_cast<pid_t>(parent) : 0;
}

std::vector<pid_t> WaitForProcessesToEnd(const std::vector<pid_t>& pids, int timeoutMs) {
    // A process descriptor turns readable when its process ends, whether anyone reaps it or not.
    std::vector<pollfd> running;
    std::vector<pid_t> runningPids;
    for (const pid_t pid : pids) {
        // Through the system call: this C library's header declares its wrapper without C linkage.
        const int fd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
        if (fd < 0) continue;  // gone already
        running.push_back(pollfd{fd, POLLIN, 0});
        runningPids.push_back(pid);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (!running.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The timeout is worked out again from the fixed deadline each round, so interrupted waits
        // do not stretch the total.
        const int ready =
            poll(running.data(), running.size(), static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout (0) or any other poll error ends the wait, and whatever is left counts as
        // still running.
        if (ready <= 0) break;
        // Walking backwards lets entries be erased without skipping the next; both vectors are
        // erased at the same index so they stay paired.
        for (size_t i = running.size(); i-- > 0;) {
            if (running[i].revents == 0) continue;
            close(running[i].fd);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            runningPids.erase(runningPids.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (const pollfd& entry : running) close(entry.fd);
    // The result is the pids still running at the deadline; an empty result means every one ended
    // or could not be opened.
    return runningPids;
}

}  // namespace platform
