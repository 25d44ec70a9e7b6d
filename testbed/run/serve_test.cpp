// ovrun --serve as a person starts it, without a display: it serves, the web API it names
// answers and sends SMS codes it prints, and Ctrl+C ends it and everything it started.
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
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/FormClient.h"
#include "platform/Process.h"
#include "testbed/Codec.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ovrun --serve in a process group of its own, its standard output read line by line.
class ServedBed {
  public:
    explicit ServedBed(const fs::path& output) {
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

// The processes left in a process group.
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
        if (fields >> state >> parent >> itsGroup && itsGroup == group) ++members;
    }
    return members;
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
    char pattern[] = "/tmp/ovrun-serve-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path output = pattern;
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
    std::error_code error;
    fs::remove_all(output, error);
}

}  // namespace
