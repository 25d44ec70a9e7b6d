// The one-key hide and the remote repair with the real pieces on a virtual X screen: the
// platform's hot key over the real StreamPlayer, which holds the keyboard while it has the
// focus, and the repair through libcorelink.so to the test bed's service and the simulated
// machine's repair agent.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "ClientLogTail.h"
#include "EventLoop.h"
#include "core/APIWrapper.h"
#include "core/PlayerControl.h"
#include "core/GlobalContext.h"
#include "core/Workers.h"
#include "e2e/EndToEnd.h"
#include "pages/MainWindow.h"
#include "platform/ForeignWindow.h"
#include "platform/Process.h"
#include "protocol/PlayerCommandLine.h"
#include "session/FloatingBall.h"
#include "session/GameRepair.h"
#include "session/HotkeyConf.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/MachineRepairAgent.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WaitStretch.h"
#include "testbed/WebApi.h"
#include "widgets/MsgBox.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
using testing_support::serveEventsUntil;

constexpr char kSessionKey[] = "4b1d7e0c9a2f4c68b3e5d7f9a1c3e5b7-overlay";

void FunctionInTheTestBinary() {}

// Where a top-level window is, and whether the task bar is told to leave it out.
struct Placement {
    int x = 0, y = 0;
    bool skipTaskbar = false;
};

std::optional<Placement> placementOf(Display* x, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x, window, &attributes)) return std::nullopt;
    Placement placement{attributes.x, attributes.y, false};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom skip = XInternAtom(x, "_NET_WM_STATE_SKIP_TASKBAR", False);
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        for (unsigned long i = 0; i < count; ++i) placement.skipTaskbar |= reinterpret_cast<Atom*>(data)[i] == skip;
        XFree(data);
    }
    return placement;
}

class OverlayEndToEndTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const pid_t pid : started_) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 1000 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }

    // The player as CoreLink starts it, on the virtual screen; `program` is the StreamPlayer
    // beside this test unless named.
    pid_t startPlayer(const testbed::RemoteMachine& machine, std::string program = {}) {
        protocol::PlayerCommandLine line = testbed::PlayerCommandLineFor(machine, kSessionKey);
        if (program.empty())
            program = platform::ProgramBeside(reinterpret_cast<const void*>(&FunctionInTheTestBinary), "StreamPlayer");
        const std::vector<std::string> environment = {
            "SDL_VIDEODRIVER=x11",
            "SDL_AUDIODRIVER=dummy",
            "OV_PLAYER_UNATTENDED=1",
            "DISPLAY=" + e2e::displayName(),
            "XDG_DATA_HOME=" + qEnvironmentVariable("XDG_DATA_HOME").toStdString(),
            std::string(protocol::kSessionKeyVariable) + "=" + kSessionKey,
        };
        pid_t pid = 0;
        EXPECT_EQ(platform::StartProcess(program,
                                         {protocol::WritePlayerCommandLine(line, protocol::SecretForm::Placeholder)},
                                         environment, &pid),
                  0);
        if (pid > 0) started_.push_back(pid);
        return pid;
    }

    std::vector<pid_t> started_;
};

// The focused player grabs the whole keyboard; Ctrl+D, typed with Num Lock on, still hides the
// client and moves the player's window off the screen, and the next Ctrl+D brings it back.
TEST_F(OverlayEndToEndTest, CtrlDOverTheFocusedPlayerMovesItsWindowOffTheScreenAndBack) {
    testbed::MachineConfig config;
    config.sessionKey = kSessionKey;
    testbed::RemoteMachine machine(config);
    machine.Start();
    ASSERT_GT(startPlayer(machine), 0);

    testbed::DesktopUser user(e2e::displayName());
    ASSERT_TRUE(user.Connected());
    ASSERT_TRUE(user.FocusWindowTitled("Nimbra_", testbed::kMomentWait));
    Display* x = XOpenDisplay(e2e::displayName().c_str());
    ASSERT_NE(x, nullptr);
    const auto playerHoldsTheKeyboard = [x] {
        const int grabbed = XGrabKeyboard(x, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (grabbed == GrabSuccess) XUngrabKeyboard(x, CurrentTime);
        XSync(x, False);
        return grabbed == AlreadyGrabbed;
    };
    ASSERT_TRUE(testbed::Eventually(playerHoldsTheKeyboard, testbed::kMomentWait));
    const PlayerWindowRef player = playerControl().findPlayerWindow();
    ASSERT_TRUE(player) << "the player's window, of this user's player";

    QFile::remove(QDir(cacheFolderPath()).filePath(QStringLiteral("hotkeyconf")));
    auto conf = std::make_unique<HotkeyConf>();
    user.PressKey(XK_Num_Lock);
    user.ReleaseKey(XK_Num_Lock);
    const auto ctrlD = [&user] {
        user.PressKey(XK_Control_L);
        user.PressKey(XK_d);
        user.ReleaseKey(XK_d);
        user.ReleaseKey(XK_Control_L);
    };
    clientShown = true;
    ctrlD();
    ASSERT_TRUE(serveEventsUntil([] { return !clientShown; })) << "the hot key fired over the player's grab";
    std::optional<Placement> placed = placementOf(x, player.window);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->x, 9999);
    EXPECT_TRUE(placed->skipTaskbar);

    ctrlD();
    ASSERT_TRUE(serveEventsUntil([] { return clientShown; }));
    placed = placementOf(x, player.window);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->x, 0);
    EXPECT_EQ(placed->y, 0);
    EXPECT_FALSE(placed->skipTaskbar);

    conf.reset();
    XCloseDisplay(x);
    machine.Stop();
}

// The repair through the real CoreLink: the service's connect answer names the machine's agent,
// which receives the game of the product in use, enciphered with the deployment's key.
TEST_F(OverlayEndToEndTest, TheRepairReachesTheAgentOfTheMachineInUse) {
    testbed::MachineConfig config;
    config.sessionKey = kSessionKey;
    testbed::WebApi* const api = &e2e::bed().api;
    config.repairKey = api->Keys().repairKey;
    testbed::RemoteMachine machine(config);
    machine.Start();
    api->SetMachineFiller([&machine](testbed::Machine& record) { machine.Describe(record); });
    testbed::ConnectPlan plan;
    plan.statuses = {100};
    api->SetConnectPlan(testbed::kDefaultUser, "G1001", plan);
    api->HandOutMachine(testbed::kDefaultUser, "G1001");

    ASSERT_TRUE(e2e::bed().started()) << APIWrapper::instance()->initError();
    ASSERT_TRUE(e2e::bed().signIn());

    GameRepair repair;
    QSignalSpy busy(&repair, &GameRepair::busyChanged);
    ClientLogTail log;
    testing_support::whenModalShows<BaseDlg>(
        [](BaseDlg* box) { QTest::mouseClick(box->firstButton(), Qt::LeftButton); });
    repair.repairGame();
    ASSERT_TRUE(serveEventsUntil([&] { return busy.size() == 2; }));
    ASSERT_TRUE(machine.RepairAgent().WaitForRequests(1, testbed::kMomentWait));
    const testbed::RepairRequest request = machine.RepairAgent().Requests().front();
    EXPECT_TRUE(request.valid) << request.message;
    EXPECT_NE(request.json.find("\"gamename\":\"星海远征\""), std::string::npos) << request.json;
    EXPECT_TRUE(log.text().contains(QStringLiteral("repair end"))) << log.text().toStdString();

    joinWorkers();
    api->SetMachineFiller({});
    machine.Stop();
}

// Whether `ball` lies above `player` among the root's children, which come bottom first.
bool stackedAbove(Display* x, Window ball, Window player) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return false;
    int ballAt = -1, playerAt = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == ball) ballAt = static_cast<int>(i);
        if (children[i] == player) playerAt = static_cast<int>(i);
    }
    if (children) XFree(children);
    return ballAt >= 0 && playerAt >= 0 && ballAt > playerAt;
}

// The real StreamPlayer under a name of this test's own, so the watch sees no other test's
// player: shown once after the player started and kept above its window, however the player's
// window is raised, and gone with SigBackToDesktop once after it exits.
TEST_F(OverlayEndToEndTest, TheBallStaysAboveTheRunningPlayerAndGoesOnceItExits) {
    testbed::MachineConfig config;
    config.sessionKey = kSessionKey;
    testbed::RemoteMachine machine(config);
    machine.Start();
    const fs::path folder = fs::path(qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString()) / "ball";
    fs::create_directories(folder);
    const std::string image = "StreamPlayerBall" + std::to_string(getpid());
    const fs::path player = folder / image;
    std::error_code linked;
    fs::create_hard_link(
        platform::ProgramBeside(reinterpret_cast<const void*>(&FunctionInTheTestBinary), "StreamPlayer"), player,
        linked);
    if (linked) {
        fs::copy_file(platform::ProgramBeside(reinterpret_cast<const void*>(&FunctionInTheTestBinary), "StreamPlayer"),
                      player);
    }

    FloatingBall ball;
    ball.setPlayerImageForTesting(image);
    QSignalSpy visible(&ball, &FloatingBall::SigSetVisible);
    QSignalSpy backToDesktop(&ball, &FloatingBall::SigBackToDesktop);
    ball.startPlayerWatch();
    const pid_t pid = startPlayer(machine, player.string());
    ASSERT_GT(pid, 0);
    // The spy hears the watch's thread at once, the ball the GUI thread once it runs the slot.
    ASSERT_TRUE(serveEventsUntil([&] { return ball.isVisible(); }));
    ASSERT_EQ(visible.count(), 1);
    EXPECT_TRUE(visible.at(0).at(0).toBool());

    // The player's window shows after its process, and taking the focus raises it.
    testbed::DesktopUser user(e2e::displayName());
    ASSERT_TRUE(user.FocusWindowTitled("Nimbra_", testbed::kMomentWait));
    Display* x = XOpenDisplay(e2e::displayName().c_str());
    ASSERT_NE(x, nullptr);
    const Window playerWindow = platform::FindWindowByClass("STREAMPLAYER");
    ASSERT_NE(playerWindow, 0u);
    const auto ballOnTop = [&] { return stackedAbove(x, static_cast<Window>(ball.winId()), playerWindow); };
    EXPECT_TRUE(serveEventsUntil(ballOnTop)) << "the ball above the player in the stacking order";
    XRaiseWindow(x, playerWindow);
    XSync(x, False);
    EXPECT_TRUE(serveEventsUntil(ballOnTop)) << "and back on top once the player's window is raised";
    XCloseDisplay(x);
    EXPECT_EQ(visible.count(), 1);

    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    started_.clear();
    ASSERT_TRUE(serveEventsUntil([&] { return backToDesktop.count() == 1; }));
    EXPECT_FALSE(ball.isVisible());
    const int scans = ball.watchScansForTesting();
    ASSERT_TRUE(serveEventsUntil([&] { return ball.watchScansForTesting() >= scans + 2; }));
    ASSERT_EQ(visible.count(), 2);
    EXPECT_FALSE(visible.at(1).at(0).toBool());
    EXPECT_EQ(backToDesktop.count(), 1);
    machine.Stop();
}

}  // namespace
