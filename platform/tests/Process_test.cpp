/*
 * Tests the process helpers on Linux. They cover locating the folder of the module holding an
 * address, starting programs by absolute path with exact arguments and an optional added
 * environment, the child's signal and descriptor state, exit codes, and refusal codes. They also
 * cover a replaceable starter and finding, asking and forcing processes to end. Each test gets a
 * fresh mkdtemp folder and registers files through NewFile so TearDown removes them. RunScript
 * runs /bin/sh -c and returns WaitProcess's status, the exit code or 128 plus the signal for a
 * child killed by one.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::ModuleDirectory;
using platform::ProgramBeside;
using platform::StartProcess;
using platform::WaitProcess;

const char kShell[] = "/bin/sh";

// Its address lies inside the test executable, so ModuleDirectory of it should be this
// executable's folder.
void FunctionInTheTestBinary() {}

const void* TestBinaryAddress() { return reinterpret_cast<const void*>(&FunctionInTheTestBinary); }

// Resolves /proc/self/exe and cuts at the last slash, giving the folder without a trailing slash;
// empty when realpath fails.
std::string FolderOfThisExecutable() {
    char path[PATH_MAX];
    if (realpath("/proc/self/exe", path) == nullptr) return "";
    std::string text = path;
    return text.substr(0, text.rfind('/'));
}

// A private folder for the files the children write.
class ProcessTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place, so pattern then names the folder it created.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "process_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // Puts the real starter back even when a test failed before doing so, so a fake never
        // reaches the next test.
        platform::SetProcessStarterForTesting(nullptr);
        // Only files registered through NewFile are removed; rmdir fails quietly if anything else
        // was left in the folder.
        for (const std::string& file : created_) unlink(file.c_str());
        rmdir(folder_.c_str());
    }

    // Only names and records the path; the test or a child creates the file.
    std::string NewFile(const char* name) {
        created_.push_back(folder_ + "/" + name);
        return created_.back();
    }

    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Runs a shell script to its end; returns its exit code (or -1 when it did not start).
    static int RunScript(const std::string& script, std::vector<std::string> arguments = {}) {
        // With -c, the word after the script becomes $0 and the rest $1 onward; e.g.
        // RunScript(script, {out}) runs /bin/sh -c script sh out, so the script sees out as $1.
        arguments.insert(arguments.begin(), {"-c", script, "sh"});
        pid_t pid = 0;
        if (StartProcess(kShell, arguments, &pid) != 0) return -1;
        int status = -1;
        // EXPECT rather than ASSERT, since ASSERT can only return from a function returning void.
        EXPECT_EQ(WaitProcess(pid, &status), 0);
        return status;
    }

    std::string folder_;
    std::vector<std::string> created_;
};

TEST_F(ProcessTest, ProgramBesideNamesAFileInTheTestBinarysFolder) {
    const std::string folder = FolderOfThisExecutable();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(ModuleDirectory(TestBinaryAddress()), folder);
    // Names starting with dots are plain file names as long as they are not . or ..
    EXPECT_EQ(ProgramBeside(TestBinaryAddress(), "helper"), folder + "/helper");
    EXPECT_EQ(ProgramBeside(TestBinaryAddress(), ".hidden"), folder + "/.hidden");
    EXPECT_EQ(ProgramBeside(TestBinaryAddress(), "..."), folder + "/...");
}

TEST_F(ProcessTest, ModuleDirectoryFindsASharedLibrarysFolder) {
    // getpid lives in the C library, so its module's folder must hold libc.so.6.
    const std::string folder = ModuleDirectory(reinterpret_cast<const void*>(&getpid));
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_EQ(access((folder + "/libc.so.6").c_str(), F_OK), 0) << folder;
}

TEST_F(ProcessTest, UnknownAddressesAndNonPlainNamesGiveNothing) {
    int onTheStack = 0;
    // A stack address lies in no loaded module, so neither function finds a folder.
    EXPECT_EQ(ModuleDirectory(&onTheStack), "");
    EXPECT_EQ(ModuleDirectory(nullptr), "");
    EXPECT_EQ(ProgramBeside(&onTheStack, "helper"), "");

    // Each name is empty, a dot name, contains a slash, or (the last, seven bytes long) holds an
    // embedded NUL; each must give an empty result.
    for (std::string_view name :
         {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("sub/helper"),
          std::string_view("/bin/sh"), std::string_view("../helper"), std::string_view("help\0er", 7)}) {
        EXPECT_EQ(ProgramBeside(TestBinaryAddress(), name), "") << '"' << name << '"';
    }
}

TEST_F(ProcessTest, EachArgumentArrivesWholeAndUnchanged) {
    // Spaces, an empty string, quotes, shell metacharacters, non-ASCII text and control characters
    // must all arrive byte for byte, as they would only without a shell or quoting between
    // StartProcess and the program.
    const std::vector<std::string> arguments = {
        "plain",
        "with  two spaces",
        "",
        "\"double\" and 'single' quotes",
        R"(C:\Program Files\OVClientShell\player.exe "a b" /flag)",
        "$HOME `id` $(id) ; | & * ? ~ > <",
        "令牌验证失败",
        "line\nbreak\ttab",
    };
    const std::string out = NewFile("arguments");
    // The child writes each argument it got, NUL-terminated.
    std::vector<std::string> scriptArguments = {out};
    scriptArguments.insert(scriptArguments.end(), arguments.begin(), arguments.end());
    // out=$1 keeps the file name, shift drops it, and the bare for loop walks the remaining
    // arguments.
    ASSERT_EQ(RunScript(R"(out=$1; shift; for a; do printf '%s\0' "$a"; done > "$out")", scriptArguments), 0);

    std::vector<std::string> received;
    const std::string written = Read(out);
    // Splits at each NUL terminator; an empty argument appears as two NULs in a row and becomes an
    // empty string.
    for (size_t start = 0, end; (end = written.find('\0', start)) != std::string::npos; start = end + 1) {
        received.push_back(written.substr(start, end - start));
    }
    EXPECT_EQ(received, arguments);
}

TEST_F(ProcessTest, ChildGetsTheProgramPathAsArgv0AndOurEnvironment) {
    const std::string out = NewFile("environment");
    setenv("PLATFORM_PROCESS_TEST", "inherited value", 1);
    pid_t pid = 0;
    // The listed arguments follow argv[0], so env runs /bin/sh -c script out and $0 inside the
    // script is the output file.
    ASSERT_EQ(StartProcess("/usr/bin/env",
                           {kShell, "-c", R"(printf %s "$PLATFORM_PROCESS_TEST" > "$0")", out}, &pid),
              0);
    // Removed right after the start, so the value seen shows the child's environment was taken at
    // start.
    unsetenv("PLATFORM_PROCESS_TEST");
    int status = -1;
    ASSERT_EQ(WaitProcess(pid, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Read(out), "inherited value");

    const std::string argv0 = NewFile("argv0");
    // The first NUL-separated field of the shell's own cmdline is its argv[0], which must be the
    // path given to StartProcess.
    ASSERT_EQ(RunScript(R"(tr '\0' '\n' < /proc/$$/cmdline | head -n 1 > "$1")", {argv0}), 0);
    EXPECT_EQ(Read(argv0), std::string(kShell) + "\n");
}

TEST_F(ProcessTest, AddedEnvironmentReachesTheChildOnlyAndReplacesOurs) {
    const std::string out = NewFile("added-environment");
    setenv("PLATFORM_PROCESS_TEST", "ours", 1);
    pid_t pid = 0;
    // The added entries come as a separate list; a name already in our environment takes the added
    // value, and values may hold spaces and '='.
    ASSERT_EQ(StartProcess(
                  "/usr/bin/env",
                  {kShell, "-c", R"(printf '%s|%s' "$PLATFORM_PROCESS_TEST" "$PLATFORM_SECRET" > "$0")", out},
                  {"PLATFORM_PROCESS_TEST=replaced", "PLATFORM_SECRET=s3 cr=t"}, &pid),
              0);
    int status = -1;
    ASSERT_EQ(WaitProcess(pid, &status), 0);
    EXPECT_EQ(Read(out), "replaced|s3 cr=t");
    // The added entries leave the parent's own environment untouched.
    EXPECT_STREQ(getenv("PLATFORM_PROCESS_TEST"), "ours");
    EXPECT_EQ(getenv("PLATFORM_SECRET"), nullptr);
    unsetenv("PLATFORM_PROCESS_TEST");
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalHandling) {
    // A child that sends itself SIGTERM must die of it even when we ignore or block SIGTERM.
    const std::string killSelf = "kill -TERM $$; exit 0";

    // Both cases matter because an ignored disposition and a blocked mask each survive exec, so
    // the child dying of SIGTERM shows that the start reset both.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &saved), 0);
    EXPECT_EQ(RunScript(killSelf), 128 + SIGTERM) << "while ignored";
    // Restored before the next case so only one condition is in force at a time.
    sigaction(SIGTERM, &saved, nullptr);

    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
    EXPECT_EQ(RunScript(killSelf), 128 + SIGTERM) << "while blocked";
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST_F(ProcessTest, ChildHoldsNoneOfOurOtherDescriptors) {
    // What a test bed or CoreLink has open while it starts a helper: a listening socket and a
    // file, neither close-on-exec.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    struct stat socketInfo {};
    // The socket's inode names it in /proc, where a descriptor for it links to socket:[inode].
    ASSERT_EQ(fstat(listener, &socketInfo), 0);
    const std::string file = NewFile("open-file");
    const int fileDescriptor = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fileDescriptor, 0);

    pid_t pid = 0;
    const int started = StartProcess("/bin/sleep", {"30"}, &pid);
    // Closed right after the start and before the ASSERT, so they are closed even when the start
    // failed.
    close(listener);
    close(fileDescriptor);
    ASSERT_EQ(started, 0);
    // The program runs when the start returns: anything inherited is open in it by now (it may
    // still be loading its libraries, so descriptors of its own can come and go).
    std::vector<std::string> held;
    // Read while the child still runs; each link target names what that descriptor refers to, and
    // an unreadable link gives an empty string.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ignored;
        held.push_back(std::filesystem::read_symlink(entry.path(), ignored).string());
    }
    // Killed and reaped at once; WaitProcess accepts a null status.
    kill(pid, SIGKILL);
    EXPECT_EQ(WaitProcess(pid, nullptr), 0);
    ASSERT_FALSE(held.empty());
    const std::string socketLink = "socket:[" + std::to_string(socketInfo.st_ino) + "]";
    for (const std::string& target : held) {
        EXPECT_NE(target, socketLink) << "the listening socket was inherited";
        EXPECT_NE(target, file) << "the file was inherited";
    }
}

TEST_F(ProcessTest, WaitReportsTheExitCode) {
    EXPECT_EQ(RunScript("exit 0"), 0);
    EXPECT_EQ(RunScript("exit 7"), 7);
    // 255 comes back whole, not as a negative or truncated value.
    EXPECT_EQ(RunScript("exit 255"), 255);
    // Our own process is not our child, so the wait fails with ECHILD.
    EXPECT_EQ(WaitProcess(getpid(), nullptr), ECHILD);
}

TEST_F(ProcessTest, RefusesRelativePathsAndReportsProgramsThatCannotRun) {
    const std::string notExecutable = NewFile("not-executable");
    // A valid script whose 0644 mode alone keeps it from running.
    std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
    chmod(notExecutable.c_str(), 0644);

    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"", EINVAL},
        {"sh", EINVAL},      // would otherwise be looked up on the search path
        {"bin/sh", EINVAL},  // would otherwise depend on the working directory
        {"./sh", EINVAL},
        {folder_ + "/missing", ENOENT},  // glibc reports the exec failure itself: no child exits 127
        {notExecutable, EACCES},
        {folder_, EACCES},
    };
    // pid starts at -1 and must stay there: a refused or failed start writes no pid.
    for (const Case& c : cases) {
        pid_t pid = -1;
        EXPECT_EQ(StartProcess(c.path, {"argument"}, &pid), c.error) << '"' << c.path << '"';
        EXPECT_EQ(pid, -1) << "no child for " << c.path;
    }
}

TEST_F(ProcessTest, FakeStarterIsUsedAndRestored) {
    std::string seenPath;
    std::vector<std::string> seenArguments;
    // The fake receives the path and arguments StartProcess was given and sets the pid it reports.
    platform::SetProcessStarterForTesting(
        [&](const std::string& path, const std::vector<std::string>& arguments, pid_t* pid) {
            seenPath = path;
            seenArguments = arguments;
            *pid = 4321;
            return 0;
        });
    pid_t pid = 0;
    ASSERT_EQ(StartProcess("/opt/ov/player", {"-cmd \"a b\""}, &pid), 0);
    EXPECT_EQ(pid, 4321);
    EXPECT_EQ(seenPath, "/opt/ov/player");
    EXPECT_EQ(seenArguments, std::vector<std::string>{"-cmd \"a b\""});

    seenPath.clear();
    EXPECT_EQ(StartProcess("relative/player", {}, &pid), EINVAL);
    EXPECT_EQ(seenPath, "") << "a relative path is refused before any starter";

    platform::SetProcessStarterForTesting(nullptr);
    // With the fake cleared, a real shell runs again and the fake records nothing.
    EXPECT_EQ(RunScript("exit 3"), 3);
    EXPECT_EQ(seenPath, "");
}

// The player is found the way the front end looks for it: by its program's base name, any
// letter case, and only while it really runs (a dead child waiting to be reaped is gone).
TEST_F(ProcessTest, ProcessesAreFoundByImageNameUntilTheyEnd) {
    // A name of this run's own: other programs of this user may run a real player meanwhile.
    const std::string image = "ScanPlayer" + std::to_string(getpid());
    // Upper- and lower-case spellings of the name must find the same process.
    std::string upper = image, lower = image;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A copy of /bin/sleep under this run's name, so the running process's image name is that
    // name.
    const std::string program = NewFile(image.c_str());
    {
        std::ifstream in("/bin/sleep", std::ios::binary);
        std::ofstream out(program, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    // Nothing runs under the name yet.
    EXPECT_TRUE(platform::FindProcessesByImageName(image).empty());

    pid_t pid = 0;
    ASSERT_EQ(StartProcess(program, {"30"}, &pid), 0);
    for (const std::string& name : {image, upper, lower}) {
        EXPECT_EQ(platform::FindProcessesByImageName(name), std::vector<pid_t>{pid}) << name;
    }
    // A .exe suffix, a four-letter prefix and an empty name must all match nothing, because the
    // whole base name is compared.
    for (const std::string& name : {image + ".exe", image.substr(0, 4), std::string()}) {
        EXPECT_TRUE(platform::FindProcessesByImageName(name).empty()) << name;
    }

    ASSERT_EQ(platform::AskProcessToClose(pid), 0);
    // Until it is reaped the child stays in /proc as a zombie, without a program file.
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    // Polls every 10 ms for up to 5 s until the stat line shows state Z after the command name's
    // closing parenthesis, meaning the child died but is not yet reaped.
    for (int i = 0; i < 500 && Read(stat).find(") Z ") == std::string::npos; ++i) usleep(10000);
    EXPECT_TRUE(platform::FindProcessesByImageName(image).empty());
    int status = 0;
    ASSERT_EQ(WaitProcess(pid, &status), 0);
    // A child killed by SIGTERM is reported as 128 + SIGTERM, which is 143.
    EXPECT_EQ(status, 128 + SIGTERM) << "the close request is SIGTERM";
    // kill with pid 0 would reach the caller's whole process group, so pid 0 is refused with
    // EINVAL.
    EXPECT_EQ(platform::AskProcessToClose(0), EINVAL) << "never the whole process group";
}

// What tells a program left behind from one still served: the environment it was started with
// and its parent; and the wait for programs to end wakes when they end, asked or forced.
TEST_F(ProcessTest, StartEnvironmentParentAndTheWaitForTheEnd) {
    pid_t asked = 0, forced = 0;
    // The marked value holds spaces, a slash and '=', so the lookup must read it back whole.
    ASSERT_EQ(StartProcess("/bin/sleep", {"30"}, {"OV_TEST_MARK=12 /a folder/x=y"}, &asked), 0);
    ASSERT_EQ(StartProcess("/bin/sleep", {"30"}, &forced), 0);
    EXPECT_EQ(platform::ProcessEnvironmentValue(asked, "OV_TEST_MARK"), "12 /a folder/x=y");
    EXPECT_EQ(platform::ProcessEnvironmentValue(asked, "OV_TEST"), std::nullopt) << "a whole name only";
    EXPECT_EQ(platform::ProcessEnvironmentValue(forced, "OV_TEST_MARK"), std::nullopt);
    EXPECT_EQ(platform::ParentProcess(asked), getpid());

    const auto start = std::chrono::steady_clock::now();
    // With a 100 ms limit both children still run, and they are returned in the order given.
    EXPECT_EQ(platform::WaitForProcessesToEnd({asked, forced}, 100), (std::vector<pid_t>{asked, forced}));
    ASSERT_EQ(platform::AskProcessToClose(asked), 0);
    ASSERT_EQ(platform::ForceProcessToEnd(forced), 0);
    // A zombie counts as ended, so this returns as soon as both have died, well before the 20 s
    // limit.
    EXPECT_TRUE(platform::WaitForProcessesToEnd({asked, forced}, 20000).empty()) << "ended, not yet reaped";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "woken by the ends";
    int status = 0;
    ASSERT_EQ(WaitProcess(asked, &status), 0);
    EXPECT_EQ(status, 128 + SIGTERM);
    ASSERT_EQ(WaitProcess(forced, &status), 0);
    // SIGKILL is reported as 128 + 9.
    EXPECT_EQ(status, 128 + SIGKILL);
    // Once reaped, neither pid counts as running, and 0 is never returned.
    EXPECT_TRUE(platform::WaitForProcessesToEnd({asked, forced, 0}, 100).empty()) << "gone for good";
    EXPECT_EQ(platform::ProcessEnvironmentValue(asked, "OV_TEST_MARK"), std::nullopt);
    // A reaped pid has no parent to report, so 0 comes back.
    EXPECT_EQ(platform::ParentProcess(asked), 0);
    EXPECT_EQ(platform::ForceProcessToEnd(0), EINVAL);
}

}  // namespace
