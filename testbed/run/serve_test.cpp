// ovrun --serve as a person starts it. Without a display: it serves, the web API it names
// answers and sends SMS codes it prints, and Ctrl+C ends it and everything it started. With one:
// the client it starts there keeps the person's desktop, holds none of its sockets, its end is
// announced, and a killed serve leaves no client behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/FormClient.h"
#include "platform/Process.h"
#include "testbed/Codec.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/Eventually.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder of a serve's own for its run, removed with all the run left there.
struct ServeFolder {
    ServeFolder() {
        char pattern[] = "/tmp/ovrun-serve-test-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~ServeFolder() {
        std::error_code error;
        if (!path.empty()) fs::remove_all(path, error);
    }
    fs::path path;
};

// "NAME=value" entries by name.
using Variables = std::map<std::string, std::string>;

// A person's desktop for serve: a virtual display, and the person's own session bus and runtime
// folder. Their bus address names none: a client given no address forks a launcher to look for
// a bus, which under the sanitizers can hang it.
struct PersonDesktop {
    explicit PersonDesktop(const fs::path& folder)
        : bus("unix:path=" + (folder / "person-bus").string()), runtime(folder / "person-run") {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    // What the person's session sets.
    Variables Set() const {
        return {{"DISPLAY", screen.Name()},
                {"DBUS_SESSION_BUS_ADDRESS", bus},
                {"XDG_RUNTIME_DIR", runtime.string()}};
    }
    // What serve is started with: "NAME=value" set, "NAME" unset. The person set nothing for the
    // web engine or Qt Quick.
    std::vector<std::string> Environment() const {
        std::vector<std::string> environment{"QTWEBENGINE_CHROMIUM_FLAGS", "QT_QUICK_BACKEND",
                                             "QTWEBENGINE_DISABLE_SANDBOX"};
        for (const auto& [name, value] : Set()) environment.push_back(name + "=" + value);
        return environment;
    }

    testbed::VirtualDisplay screen;
    const std::string bus;
    const fs::path runtime;
};

// ovrun --serve in a process group of its own, its standard output read line by line.
class ServedBed {
  public:
    // `environment`: ours with these changes, "NAME=value" set and "NAME" unset; without a
    // DISPLAY in them, serve has none.
    explicit ServedBed(const fs::path& output, const std::vector<std::string>& environment = {}) {
        int ends[2];
        if (pipe(ends) != 0) return;
        const std::string program = platform::ModuleDirectory(reinterpret_cast<const void*>(&Now)) + "/ovrun";
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            close(ends[1]);
            unsetenv("DISPLAY");
            for (const std::string& entry : environment) {
                const size_t equals = entry.find('=');
                if (equals == std::string::npos) {
                    unsetenv(entry.c_str());
                } else {
                    setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
                }
            }
            execl(program.c_str(), program.c_str(), "--serve", "--output", output.c_str(), nullptr);
            _exit(127);
        }
        setpgid(pid_, pid_);
        close(ends[1]);
        out_ = ends[0];
    }
    ~ServedBed() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    pid_t pid() const { return pid_; }
    const std::string& printed() const { return printed_; }

    // Reads until the printed text matches, or the time is up; the first group of the match.
    std::string WaitFor(const std::regex& pattern, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::smatch match;
        while (!std::regex_search(printed_, match, pattern)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
            char buffer[4096];
            const ssize_t got = read(out_, buffer, sizeof buffer);
            if (got <= 0) return {};
            printed_.append(buffer, static_cast<size_t>(got));
        }
        return match.size() > 1 ? match[1].str() : match[0].str();
    }

    // Its exit code once it ended by itself within the time, or -1.
    int WaitForExit(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

    static std::string Now() {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string printed_;
};

// The processes still running in a process group (an orphan that ended may wait as a zombie
// for a parent that never asks).
int MembersOf(pid_t group) {
    int members = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // After the command's closing parenthesis: state, parent, group.
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string state;
        pid_t parent = 0, itsGroup = 0;
        if (fields >> state >> parent >> itsGroup && itsGroup == group && state != "Z") ++members;
    }
    return members;
}

// The sockets a process has open, by the kernel's name ("socket:[inode]"), each with whether it
// is closed on exec.
std::map<std::string, bool> SocketsOf(pid_t pid) {
    std::map<std::string, bool> sockets;
    const fs::path process = fs::path("/proc") / std::to_string(pid);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(process / "fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (error || target.rfind("socket:", 0) != 0) continue;
        std::ifstream info(process / "fdinfo" / entry.path().filename());
        bool closedOnExec = false;
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("flags:", 0) == 0) closedOnExec = std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC;
        }
        sockets[target] = closedOnExec;
    }
    return sockets;
}

// The ClientShell the bed started, once it runs.
pid_t ClientOf(const ServedBed& bed) {
    pid_t client = 0;
    testbed::Eventually(
        [&] {
            const std::vector<pid_t> clients = testbed::RunningChildren("ClientShell", bed.pid());
            client = clients.empty() ? 0 : clients.front();
            return client != 0;
        },
        30s);
    return client;
}

// A running process's environment.
Variables EnvironmentOf(pid_t pid) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "environ");
    Variables variables;
    for (std::string entry; std::getline(in, entry, '\0');) {
        const size_t equals = entry.find('=');
        if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return variables;
}

// What the last command serve printed to start ClientShell sets: "  env 'NAME=value' ...
// 'program'", a line of its own.
Variables CommandSettings(const std::string& printed) {
    const size_t start = printed.rfind("\n  env '");
    if (start == std::string::npos) return {};
    const std::string line = printed.substr(start, printed.find('\n', start + 1) - start);
    Variables variables;
    const std::regex setting("'([A-Z_]+)=([^']*)'");
    for (auto match = std::sregex_iterator(line.begin(), line.end(), setting);
         match != std::sregex_iterator(); ++match) {
        variables[(*match)[1]] = (*match)[2];
    }
    return variables;
}

std::string ValueOf(const Variables& variables, const std::string& name) {
    const auto found = variables.find(name);
    return found == variables.end() ? "(unset)" : found->second;
}

// A client with the environment `client`, started from a session that set `person`, keeps what the
// person's desktop gives it (their display, session bus, runtime folder, and the GPU and Qt Quick
// back end they chose) and is pointed at the test bed, `output` holding its data. As root its web
// engine runs without the sandbox, which refuses root.
void ExpectThePersonsDesktopAndTheTestBed(const Variables& client, const Variables& person,
                                          const fs::path& output, const std::string& deployment) {
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                             "QTWEBENGINE_CHROMIUM_FLAGS", "QT_QUICK_BACKEND"})
        EXPECT_EQ(ValueOf(client, name), ValueOf(person, name)) << name;
    EXPECT_EQ(ValueOf(client, "OV_DEPLOYMENT"), deployment);
    EXPECT_EQ(ValueOf(client, "XDG_DATA_HOME"), (output / "data").string());
    EXPECT_EQ(ValueOf(client, "QTWEBENGINE_DISABLE_SANDBOX"), geteuid() == 0 ? "1" : "(unset)");
}

std::string SigningKey(const std::string& deployment) {
    std::ifstream in(deployment);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document json;
    json.Parse(text.str().c_str());
    if (!json.IsObject() || !json.HasMember("keys") || !json["keys"].HasMember("signing")) return {};
    return json["keys"]["signing"].GetString();
}

TEST(ServeTest, ServesUntilInterruptedPrintingTheSmsCodesItSends) {
    const ServeFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const fs::path& output = folder.path;
    ServedBed bed(output / "run");
    ASSERT_GT(bed.pid(), 0);

    ASSERT_FALSE(bed.WaitFor(std::regex("serving until Ctrl\\+C\n"), 60s).empty()) << bed.printed();
    EXPECT_NE(bed.printed().find("no DISPLAY: start ClientShell on a display with"), std::string::npos);
    const std::string gateway = bed.WaitFor(std::regex("gateway (http://127\\.0\\.0\\.1:[0-9]+)"), 1s);
    const std::string deployment = bed.WaitFor(std::regex("deployment file: (.+)\n"), 1s);
    const std::string phone = bed.WaitFor(std::regex("sign-in phone: ([0-9]+)"), 1s);
    ASSERT_FALSE(gateway.empty() || deployment.empty() || phone.empty()) << bed.printed();
    const std::string key = SigningKey(deployment);
    ASSERT_FALSE(key.empty()) << deployment;
    // Its command, run in a person's session that set nothing, leaves them their desktop.
    ExpectThePersonsDesktopAndTheTestBed(CommandSettings(bed.printed()), {}, output / "run", deployment);

    // The sign-in dialog's "获取验证码": the human check's value, then the SMS it allows.
    const std::string machine = testbed::Md5Hex("aa:bb");
    const std::string issued = testbed::form::Post(gateway + "/api/yzm/getCode.php",
                                                   testbed::form::SignedBody({{"mobile", phone},
                                                                              {"operation", "yzm_login"},
                                                                              {"op_type", "reg"},
                                                                              {"sign", machine},
                                                                              {"time", ServedBed::Now()}},
                                                                             key));
    const size_t at = issued.find("\"msg\":\"");
    ASSERT_NE(at, std::string::npos) << issued;
    const std::string validation = issued.substr(at + 7, issued.find('"', at + 7) - at - 7);
    const std::string sent = testbed::form::Post(gateway + "/api/smsCtrl.php",
                                                 testbed::form::SignedBody({{"mobile", phone},
                                                                            {"msg", ""},
                                                                            {"sign", machine},
                                                                            {"type", "yzm_login"},
                                                                            {"validate_code", validation}},
                                                                           key));
    EXPECT_NE(sent.find("\"success\":true"), std::string::npos) << sent;
    EXPECT_FALSE(bed.WaitFor(std::regex("SMS code for " + phone + ": [0-9]{6}\n"), 10s).empty())
        << bed.printed();

    const pid_t group = bed.pid();
    ASSERT_EQ(kill(group, SIGINT), 0);
    EXPECT_EQ(bed.WaitForExit(30s), 0) << bed.printed();
    EXPECT_EQ(MembersOf(group), 0);
}

// The client started on a person's display keeps their desktop and is pointed at the test bed;
// once it ended, the command printed to start it again sets what it was started with.
TEST(ServeTest, TheClientOnAPersonsDisplayKeepsTheirDesktopAndTheCommandToStartItAgainSetsTheSame) {
    const ServeFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const PersonDesktop desktop(folder.path);
    SKIP_WITHOUT_DISPLAY(desktop.screen.Ready());
    const fs::path output = folder.path / "run";
    ServedBed bed(output, desktop.Environment());
    ASSERT_GT(bed.pid(), 0);
    ASSERT_FALSE(bed.WaitFor(std::regex("serving until Ctrl\\+C\n"), 60s).empty()) << bed.printed();
    const std::string deployment = bed.WaitFor(std::regex("deployment file: (.+)\n"), 1s);
    ASSERT_FALSE(deployment.empty()) << bed.printed();
    const pid_t client = ClientOf(bed);
    ASSERT_NE(client, 0) << bed.printed();

    // The process takes the program's name a moment before the kernel has laid out its
    // environment.
    Variables started;
    ASSERT_TRUE(testbed::Eventually(
        [&] {
            started = EnvironmentOf(client);
            return !started.empty();
        },
        10s));
    ExpectThePersonsDesktopAndTheTestBed(started, desktop.Set(), output, deployment);

    ASSERT_EQ(kill(client, SIGTERM), 0);
    ASSERT_FALSE(bed.WaitFor(std::regex("start it again with\n  env .*ClientShell'\n"), 30s).empty())
        << bed.printed();
    const Variables again = CommandSettings(bed.printed());
    EXPECT_FALSE(again.empty()) << bed.printed();
    for (const auto& [name, value] : again) EXPECT_EQ(value, ValueOf(started, name)) << name;
    ASSERT_EQ(kill(bed.pid(), SIGINT), 0);
    EXPECT_EQ(bed.WaitForExit(30s), 0) << bed.printed();
}

// The person quits the client: serve says so and serves on. The test bed's sockets are closed
// on exec, and the client has none of them.
TEST(ServeTest, TheClientOnTheDisplayHoldsNoneOfItsSocketsAndItsEndIsAnnounced) {
    const ServeFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const PersonDesktop desktop(folder.path);
    SKIP_WITHOUT_DISPLAY(desktop.screen.Ready());
    ServedBed bed(folder.path / "run", desktop.Environment());
    ASSERT_GT(bed.pid(), 0);
    ASSERT_FALSE(bed.WaitFor(std::regex("serving until Ctrl\\+C\n"), 60s).empty()) << bed.printed();
    EXPECT_NE(bed.printed().find("ClientShell started on display " + desktop.screen.Name()),
              std::string::npos);
    const pid_t client = ClientOf(bed);
    ASSERT_NE(client, 0) << bed.printed();

    const std::map<std::string, bool> served = SocketsOf(bed.pid());
    EXPECT_GE(served.size(), 20u) << "the web API's hosts, the push server, the machine, the probes...";
    for (const auto& [socket, closedOnExec] : served) EXPECT_TRUE(closedOnExec) << socket;
    for (const auto& [socket, closedOnExec] : SocketsOf(client)) EXPECT_EQ(served.count(socket), 0u) << socket;

    ASSERT_EQ(kill(client, SIGTERM), 0);
    EXPECT_FALSE(bed.WaitFor(std::regex("ClientShell ended \\(exit code [0-9]+\\); still serving until Ctrl\\+C"),
                             30s)
                     .empty())
        << bed.printed();
    EXPECT_FALSE(bed.WaitFor(std::regex("start it again with\n  env .*ClientShell'\n"), 1s).empty()) << bed.printed();
    ASSERT_EQ(kill(bed.pid(), SIGINT), 0);
    EXPECT_EQ(bed.WaitForExit(30s), 0) << bed.printed();
}

// A serve killed outright takes its client along: the client, its web engine and its analytics
// tool end (none keeps a port of the test bed taken).
TEST(ServeTest, AKilledServeLeavesNoClientBehind) {
    const ServeFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const PersonDesktop desktop(folder.path);
    SKIP_WITHOUT_DISPLAY(desktop.screen.Ready());
    ServedBed bed(folder.path / "run", desktop.Environment());
    ASSERT_GT(bed.pid(), 0);
    ASSERT_FALSE(bed.WaitFor(std::regex("serving until Ctrl\\+C\n"), 60s).empty()) << bed.printed();
    ASSERT_NE(ClientOf(bed), 0) << bed.printed();
    // Its web engine and its analytics tool run beside it.
    EXPECT_TRUE(testbed::Eventually([&] { return MembersOf(bed.pid()) >= 3; }, 30s));

    const pid_t group = bed.pid();
    ASSERT_EQ(kill(group, SIGKILL), 0);
    EXPECT_EQ(bed.WaitForExit(10s), 128 + SIGKILL);
    EXPECT_TRUE(testbed::Eventually([&] { return MembersOf(group) == 0; }, 30s)) << MembersOf(group) << " left";
}

}  // namespace
