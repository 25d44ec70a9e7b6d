// The real StreamPlayer takes CoreLink's pipes seconds after its start: a close asked before
// then reaches nobody and says so, while a log-out of the machine or the front end's quit ends
// the player however early it comes; once it has, each of the three ends it. A client killed
// mid-session leaves its player running only until the next client starts, which then runs one
// player on the machine, and none after its quit.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CoreLinkFixture.h"
#include "platform/Process.h"
#include "protocol/PlayerCommandLine.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WaitStretch.h"

namespace {

using namespace std::chrono_literals;

using testbed::Eventually;

constexpr char kProduct[] = "D2001";

int Agree(int, const char*, int) { return 0; }

// Players that linked to CoreLink's pipes: each reports its screen size first.
std::atomic<int> g_links{0};

// The user confirms the log-out; nothing else is asked in these sessions.
int ConfirmLogout(int code, const void*, int, int, int) {
    if (code == EVENT_CODE_RESOLUTION) ++g_links;
    return code == EVENT_CODE_CONFIRM_LOGOUT ? 0 : 1;
}

// Sets a variable for one test and puts back what was there.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

class PlayerEndTest : public CoreLinkTest {
  protected:
    void SetUp() override {
        CoreLinkTest::SetUp();
        machine_.Start();
        api_->SetMachineFiller([this](testbed::Machine& record) { machine_.Describe(record); });
        testbed::ConnectPlan plan;
        plan.statuses = {107};  // a machine at once
        api_->SetConnectPlan(testbed::kDefaultUser, kProduct, plan);
    }

    void TearDown() override {
        CoreLinkTest::TearDown();
        api_->SetMachineFiller({});
        machine_.Stop();
    }

    // The players CoreLinks of this test's front end folder started, wherever they run now.
    std::vector<pid_t> OurPlayers() const {
        const std::string folder = data_.Path() + "/OVClientShell";
        std::vector<pid_t> ours;
        for (const pid_t pid : platform::FindProcessesByImageName("StreamPlayer")) {
            const std::optional<std::string> owner =
                platform::ProcessEnvironmentValue(pid, protocol::kPlayerOwnerVariable);
            if (owner && owner->size() > folder.size() &&
                owner->compare(owner->size() - folder.size(), folder.size(), folder) == 0)
                ours.push_back(pid);
        }
        return ours;
    }

    // The player draws offscreen and plays its sound into nothing.
    ScopedVariable video_{"SDL_VIDEODRIVER", "offscreen"};
    ScopedVariable audio_{"SDL_AUDIODRIVER", "dummy"};
    ScopedVariable unattended_{"OV_PLAYER_UNATTENDED", "1"};
    testbed::RemoteMachine machine_{[] {
        testbed::MachineConfig config;
        config.sessionKey = "3c9e1a7f5b2d8e4a6c0f2b9d7e1a3c5f";
        return config;
    }()};
};

enum class Ending { Close, LogOut, Quit };

struct Timing {
    Ending ending;
    int afterMs;  // after ConnectServer returned with the player started; kLinked: once it linked
};
constexpr int kLinked = -1;

std::string NameOf(const ::testing::TestParamInfo<Timing>& info) {
    const char* names[] = {"Close", "LogOut", "Quit"};
    const int after = info.param.afterMs;
    return names[static_cast<int>(info.param.ending)] +
           (after == kLinked ? std::string("OnceLinked") : "After" + std::to_string(after) + "ms");
}

class PlayerEndingTest : public PlayerEndTest, public ::testing::WithParamInterface<Timing> {
  protected:
    // Closes the session's player early. The player takes the pipes 3 s after it streams, and on
    // a busy machine this thread may come later still: a close before then reaches nobody, and
    // says so, and the player runs on and links, when a close reaches it; one after reaches it
    // at once.
    void CloseEarly() {
        const int closed = CloseServer(token_.c_str());
        if (closed != -2) {
            EXPECT_EQ(closed, 0) << LastError().message;
            return;
        }
        ExpectLastError("a close before the player linked", 5, 1, "模块通信失败");
        ASSERT_TRUE(Eventually([] { return g_links.load() == 1; }, testbed::kWhileWait))
            << "the player ran on and linked";
        EXPECT_EQ(CloseServer(token_.c_str()), 0) << LastError().message;
    }
};

TEST_P(PlayerEndingTest, ThePlayerEndsAndLeavesTheMachine) {
    g_links = 0;
    StartAndSignIn(ConfirmLogout);
    ASSERT_EQ(SetConnectParam(token_.c_str(), 1, 1, 0, 1, 0, 0, 1), 0);
    ASSERT_EQ(ConnectServer(token_.c_str(), kProduct, Agree, "", 0), 0) << LastError().message;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(testbed::RunningChildren("StreamPlayer").size(), 1u) << "the player runs";

    const bool linked = GetParam().afterMs == kLinked;
    if (linked) {
        ASSERT_TRUE(Eventually([] { return g_links.load() == 1; }, testbed::kWhileWait))
            << "the player linked";
    } else {
        std::this_thread::sleep_until(started + std::chrono::milliseconds(GetParam().afterMs));
    }
    switch (GetParam().ending) {
        case Ending::Close:
            if (linked) {
                EXPECT_EQ(CloseServer(token_.c_str()), 0) << LastError().message;
            } else {
                CloseEarly();
            }
            break;
        case Ending::LogOut:
            EXPECT_EQ(LogoutServer2(token_.c_str(), kProduct), 1) << LastError().message;
            break;
        case Ending::Quit: {  // as the front end quits, whether its close reached the player or not
            const int closed = CloseServer(token_.c_str());
            EXPECT_TRUE(closed == 0 || (!linked && closed == -2)) << closed << " " << LastError().message;
            EXPECT_EQ(CloseCoreLink(token_.c_str()), 0);
            token_.clear();
            break;
        }
    }
    EXPECT_TRUE(
        Eventually([] { return testbed::RunningChildren("StreamPlayer").empty(); }, testbed::kMomentWait))
        << "the player ended";
    EXPECT_TRUE(machine_.WaitFor([&] { return !machine_.Connected(); }, testbed::kMomentWait))
        << "and left the machine";
}

INSTANTIATE_TEST_SUITE_P(Endings, PlayerEndingTest,
                         ::testing::Values(Timing{Ending::Close, 0}, Timing{Ending::LogOut, 0},
                                           Timing{Ending::LogOut, 1000}, Timing{Ending::LogOut, kLinked},
                                           Timing{Ending::Quit, 0}, Timing{Ending::Quit, 1000},
                                           Timing{Ending::Quit, kLinked}),
                         NameOf);

void InThisBinary() {}

// A client killed mid-session leaves its player streaming; the next client's start closes it,
// and its own session runs one player on the machine, which its quit ends.
TEST_F(PlayerEndTest, AfterAClientWasKilledTheNextSessionRunsOnePlayer) {
    const std::string program =
        platform::ProgramBeside(reinterpret_cast<const void*>(&InThisBinary), "ov_corelink_client");
    std::vector<std::string> environment{"XDG_DATA_HOME=" + data_.Path(), "XDG_RUNTIME_DIR=" + data_.Path(),
                                         std::string("OV_DEPLOYMENT=") + std::getenv("OV_DEPLOYMENT")};
    const std::vector<std::string> arguments{testbed::kDefaultUser, testbed::kDefaultPassword,
                                             testbed::kDefaultPartner, testbed::kDefaultAppKey, kProduct};
    auto killed =
        std::make_unique<testbed::ClientShellProcess>(program, data_.Path(), environment, arguments);
    ASSERT_TRUE(killed->waitForOutput("connected 0", testbed::kWhileWait)) << killed->output();
    ASSERT_TRUE(machine_.WaitFor([&] { return machine_.Handshakes() == 1; }, testbed::kMomentWait))
        << "the first player streams";
    killed->kill9();
    const std::vector<pid_t> leftBehind = OurPlayers();
    ASSERT_EQ(leftBehind.size(), 1u) << "the killed client's player streams on";
    EXPECT_TRUE(machine_.Connected());

    testbed::ClientShellProcess next(program, data_.Path(), environment, arguments);
    ASSERT_TRUE(next.waitForOutput("connected 0", testbed::kWhileWait)) << next.output();
    EXPECT_TRUE(platform::WaitForProcessesToEnd(leftBehind, testbed::kMomentWaitMs).empty())
        << "the player left behind ended";
    ASSERT_TRUE(machine_.WaitFor([&] { return machine_.Handshakes() == 2; }, testbed::kMomentWait))
        << "the next player streams";
    // Seconds after its streams, the player links to its CoreLink's pipes.
    ASSERT_TRUE(next.waitForOutput("player linked", testbed::kWhileWait)) << next.output();
    EXPECT_EQ(machine_.Handshakes(), 2) << "nobody took the control stream from it";
    EXPECT_TRUE(machine_.Connected());
    EXPECT_EQ(OurPlayers().size(), 1u);

    EXPECT_EQ(next.quit(testbed::kWhileWait), 0);
    EXPECT_NE(next.output().find("quit"), std::string::npos);
    EXPECT_TRUE(Eventually([&] { return OurPlayers().empty(); }, testbed::kMomentWait))
        << "no player after the quit";
}

}  // namespace
