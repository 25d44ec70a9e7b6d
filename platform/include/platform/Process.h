// Starting our own helper programs: the stand-in for WinExec and CreateProcess. A program is
// always named by absolute path, normally one beside the caller's own binary, and started
// with an argument vector: never through a shell and never looked up on the search path.
//
// A Windows command-line text keeps its exact format: the caller passes it as ONE argument
// and the child splits it the way it always has. This layer never splits or quotes anything.
//
// File descriptors: the child gets standard input, output and error and nothing else; every
// other descriptor of ours is closed in the child before the program runs, close-on-exec or
// not, so a helper never holds our sockets, pipes or files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The folder, as an absolute canonical path, of the executable or shared library that contains
// `addressInModule` (pass the address of one of its functions). Empty when no loaded binary
// contains the address.
std::string ModuleDirectory(const void* addressInModule);

// ModuleDirectory(addressInModule) + "/" + fileName: the path of a program installed beside
// that binary. Empty when the folder is unknown or fileName is not a plain file name (empty,
// ".", "..", or containing '/' or NUL), so it can never point outside that folder.
std::string ProgramBeside(const void* addressInModule, std::string_view fileName);

// Starts `absolutePath` with argv = { absolutePath, arguments... } and our environment. Signal
// dispositions and the signal mask are reset to the defaults in the child, so a signal we
// ignore or block (SIGPIPE, say) is not ignored or blocked there. Returns 0 and sets *pid (if
// pid is not null) or returns an errno value:
// - EINVAL when absolutePath is not absolute (nothing is started);
// - when the program cannot be executed (missing, not executable...), the exec error itself,
//   e.g. ENOENT or EACCES: glibc's posix_spawn reports it from the child before returning, so
//   a started child is never a stand-in that exits 127.
// Reap the child with WaitProcess (or waitpid) to leave no zombie.
int StartProcess(const std::string& absolutePath, const std::vector<std::string>& arguments, pid_t* pid);

// As above, with `environment` ("NAME=value" entries) added to ours in the child, each replacing
// our variable of the same name. Secrets for a child go here, never into the arguments: every
// local user can read /proc/<pid>/cmdline, only the same user /proc/<pid>/environ. A fake
// starter (below) is called without the environment.
int StartProcess(const std::string& absolutePath, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, pid_t* pid);

// As StartProcess, with the child's working folder set to `workingFolder` (absolute).
int StartProcessIn(const std::string& workingFolder, const std::string& absolutePath,
                   const std::vector<std::string>& arguments, pid_t* pid);

// Waits for child `pid` to end (retrying on EINTR). Returns 0 and sets *exitStatus (if not
// null) to its exit code, or to 128 + the signal number if a signal ended it (as a shell
// reports it); or returns an errno value (ECHILD: no such child).
int WaitProcess(pid_t pid, int* exitStatus);

// This user's running processes whose program file (the first module) has the base name
// `imageName`, compared without regard to letter case: the stand-in for process enumeration
// and tasklist's image-name filter. Zombies and other users' processes are left out.
std::vector<pid_t> FindProcessesByImageName(std::string_view imageName);

// Asks a process to close as a close message to its window would: SIGTERM, which our programs
// treat as their window's close. Returns 0 or the errno of kill(2).
int AskProcessToClose(pid_t pid);

// Ends a process at once (SIGKILL), for one that did not take the close. 0 or the errno.
int ForceProcessToEnd(pid_t pid);

// The value of `name` in the environment process `pid` was started with; none when it has no
// such variable or its environment cannot be read (gone, or another user's).
std::optional<std::string> ProcessEnvironmentValue(pid_t pid, std::string_view name);

// The parent of process `pid`; 0 when it is gone or cannot be read.
pid_t ParentProcess(pid_t pid);

// Waits up to timeoutMs until every process of `pids` has ended (a child of ours that ended
// counts, reaped or not), woken by the processes' ends rather than by polling. Those still
// running when the time is up.
std::vector<pid_t> WaitForProcessesToEnd(const std::vector<pid_t>& pids, int timeoutMs);

// Makes StartProcess() call `starter` (after refusing a relative path, which is refused the
// same with or without a fake); an empty function restores the real start.
void SetProcessStarterForTesting(
    std::function<int(const std::string&, const std::vector<std::string>&, pid_t*)> starter);

}  // namespace platform
