// A whole session through CoreLink's C interface, as the front end runs one: a product is
// connected, CoreLink starts the real StreamPlayer and IdKeeper, the player streams picture
// and sound from the simulated remote machine on a virtual screen, the user's keys and mouse
// reach the machine, statistics come back as events, and CoreLink closes the session.
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreLinkFixture.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/Eventually.h"
#include "testbed/MachineAudio.h"
#include "testbed/MachineInput.h"
#include "testbed/MachineToolPort.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WaitStretch.h"

namespace {

using testbed::Eventually;
using namespace std::chrono_literals;

std::atomic<int> g_statistics{0};
std::mutex g_questionsMutex;
std::vector<std::string> g_timeSlotQuestions;

// Counts the statistics and keeps the time-slot questions, each declined.
int CountStatistics(int code, const void* data, int length, int, int) {
    if (code == EVENT_CODE_STATISTICS) ++g_statistics;
    if (code == EVENT_CODE_TIME_SLOT) {
        std::lock_guard<std::mutex> lock(g_questionsMutex);
        g_timeSlotQuestions.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    }
    return 1;
}

std::vector<std::string> TimeSlotQuestions() {
    std::lock_guard<std::mutex> lock(g_questionsMutex);
    return g_timeSlotQuestions;
}

int Agree(int, const char*, int) { return 0; }

class SessionEndToEndTest : public CoreLinkTest {
  protected:
    void SetUp() override {
        CoreLinkTest::SetUp();
        g_statistics = 0;
        {
            std::lock_guard<std::mutex> lock(g_questionsMutex);
            g_timeSlotQuestions.clear();
        }
        // The player CoreLink starts inherits this environment: the virtual screen, a sound
        // device that plays into nothing, message boxes on standard error.
        if (const char* display = std::getenv("DISPLAY")) savedDisplay_ = display;
        setenv("DISPLAY", screen_.Name().c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("OV_PLAYER_UNATTENDED", "1", 1);
    }

    void TearDown() override {
        CoreLinkTest::TearDown();
        if (savedDisplay_.empty()) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", savedDisplay_.c_str(), 1);
        }
    }

    testbed::VirtualDisplay screen_;
    std::string savedDisplay_;
};

TEST_F(SessionEndToEndTest, AConnectedProductStreamsTakesTheUsersInputAndClosesThroughCoreLink) {
    SKIP_WITHOUT_DISPLAY(screen_.Ready());
    testbed::MachineConfig config;
    config.sessionKey = "0d4f1a7c9e2b5d8f3a6c1e4b7d0a2c5e";
    config.idKeeperPassPhrase = api_->Keys().idKeeperPassPhrase;
    testbed::RemoteMachine machine(config);
    machine.Start();
    api_->SetMachineFiller([&machine](testbed::Machine& record) { machine.Describe(record); });

    StartAndSignIn(CountStatistics);
    ASSERT_EQ(SetConnectParam(token_.c_str(), 1, 1, 0, 1, 0, 0, 1), 0);
    testbed::ConnectPlan plan;
    plan.statuses = {107};  // confirmed, then a machine
    api_->SetConnectPlan(testbed::kDefaultUser, "D2001", plan);
    ASSERT_EQ(ConnectServer(token_.c_str(), "D2001", Agree, "", 0), 0) << LastError().message;

    // Picture and sound.
    ASSERT_TRUE(machine.WaitFor([&] { return machine.Handshakes() == 1; }, testbed::kWhileWait))
        << "the player never came";
    EXPECT_TRUE(machine.WaitFor([&] { return machine.SentFrames().size() >= 30; }, testbed::kMomentWait));
    EXPECT_TRUE(machine.Audio().WaitForPlayer(testbed::kMomentWaitMs));
    EXPECT_TRUE(machine.Audio().WaitSent(100, testbed::kMomentWaitMs));

    // The user at the keyboard and mouse, once the player's window names its decoder.
    testbed::DesktopUser user(screen_.Name());
    ASSERT_TRUE(user.Connected());
    ASSERT_TRUE(user.FocusWindowTitled("Nimbra_", testbed::kMomentWait));
    user.PressKey(XK_a);
    EXPECT_TRUE(machine.Input().WaitFor(
        [](const testbed::MachineInput::Record& r) { return r.heldKeys == std::vector<uint8_t>{0x41}; },
        testbed::kMomentWaitMs))
        << "the held A reached the machine";
    user.ReleaseKey(XK_a);
    EXPECT_TRUE(machine.Input().WaitFor(
        [](const testbed::MachineInput::Record& r) {
            return !r.keySets.empty() && r.keySets.back().empty() && r.heldKeys.empty();
        },
        testbed::kMomentWaitMs));
    const int64_t movedBefore = machine.Input().Snapshot().moveX;
    user.MoveBy(12, 0);
    user.MoveBy(8, 0);
    EXPECT_TRUE(machine.Input().WaitFor(
        [movedBefore](const testbed::MachineInput::Record& r) { return r.moveX - movedBefore == 20; },
        testbed::kMomentWaitMs));
    user.Button(1, true);
    EXPECT_TRUE(machine.Input().WaitFor([](const testbed::MachineInput::Record& r) { return r.buttons == 1; },
                                        testbed::kMomentWaitMs));
    user.Button(1, false);

    // Statistics twice a second, and IdKeeper's report on the tool port.
    EXPECT_TRUE(Eventually([] { return g_statistics >= 3; }, testbed::kWhileWait));

    // A time-slot message as long as the machine sends them, longer than a pipe message holds,
    // still asks its question: its text is cut, not its JSON.
    const std::string start = R"({"type":"push_starttimeslot","data":{"msg":")";
    std::string msg;
    while (start.size() + msg.size() + 3 + 3 <= 4092) msg += "段";
    ASSERT_TRUE(machine.SendTextNotice(start + msg + R"("}})"));
    ASSERT_TRUE(Eventually([] { return !TimeSlotQuestions().empty(); }, testbed::kMomentWait))
        << "no question asked";
    EXPECT_EQ(TimeSlotQuestions()[0], msg.substr(0, 1023 - 1023 % 3)) << "the question as long as it may be";
    ASSERT_TRUE(machine.ToolPort().WaitForReports(1, testbed::kMomentWait));
    const testbed::ToolReport report = machine.ToolPort().Reports().front();
    EXPECT_TRUE(report.valid) << report.error;

    // The front end ends the session: the player says goodbye to the machine and goes.
    EXPECT_EQ(CloseServer(token_.c_str()), 0) << LastError().message;
    EXPECT_TRUE(machine.WaitFor(
        [&] {
            const std::vector<testbed::ControlCommand> commands = machine.Commands();
            return !commands.empty() && commands.back().subCode == testbed::kDisconnectSubCode;
        },
        testbed::kMomentWait));
    EXPECT_TRUE(machine.WaitFor([&] { return !machine.Connected(); }, testbed::kMomentWait));
    EXPECT_TRUE(
        Eventually([] { return testbed::RunningChildren("StreamPlayer").empty(); }, testbed::kMomentWait))
        << "the player ended";
    api_->SetMachineFiller({});
    machine.Stop();
}

// Without a runtime folder, another user's folder at the name the pipes once took in the shared
// temporary folder does not stop the link: CoreLink makes a folder of its own and hands it to
// the player, whose statistics then come back through the pipes.
TEST_F(SessionEndToEndTest, WithoutARuntimeFolderThePlayerFindsThePipesBesideAnotherUsersFolder) {
    SKIP_WITHOUT_DISPLAY(screen_.Ready());
    const struct RestoreTemporary {
        std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ~RestoreTemporary() {
            if (saved.empty()) {
                unsetenv("TMPDIR");
            } else {
                setenv("TMPDIR", saved.c_str(), 1);
            }
        }
    } restoreTemporary;
    const std::string temporary = data_.Path() + "/tmp";
    ASSERT_EQ(mkdir(temporary.c_str(), 01777), 0);
    const std::string squatted = temporary + "/ovpipe-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir(squatted.c_str(), 0777), 0);
    ASSERT_EQ(chmod(squatted.c_str(), 0777), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(squatted.c_str(), 65534, 65534), 0);
    }
    setenv("TMPDIR", temporary.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");

    testbed::MachineConfig config;
    config.sessionKey = "5e2b8d1f4a7c0e3b6d9f2a5c8e1b4d7f";
    testbed::RemoteMachine machine(config);
    machine.Start();
    api_->SetMachineFiller([&machine](testbed::Machine& record) { machine.Describe(record); });
    StartAndSignIn(CountStatistics);
    ASSERT_EQ(SetConnectParam(token_.c_str(), 1, 1, 0, 1, 0, 0, 1), 0);
    testbed::ConnectPlan plan;
    plan.statuses = {107};
    api_->SetConnectPlan(testbed::kDefaultUser, "D2001", plan);
    ASSERT_EQ(ConnectServer(token_.c_str(), "D2001", Agree, "", 0), 0) << LastError().message;

    EXPECT_TRUE(Eventually([] { return g_statistics >= 2; }, testbed::kWhileWait))
        << "no statistics through the pipes";
    EXPECT_EQ(CloseServer(token_.c_str()), 0) << LastError().message;
    EXPECT_TRUE(
        Eventually([] { return testbed::RunningChildren("StreamPlayer").empty(); }, testbed::kMomentWait))
        << "the player ended on the close command";
    api_->SetMachineFiller({});
    machine.Stop();
}

}  // namespace
