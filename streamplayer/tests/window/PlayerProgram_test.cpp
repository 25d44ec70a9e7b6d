// The real program, started as CoreLink starts it, against a simulated remote machine, with
// SDL's offscreen driver in place of a screen, or on a private X display with a user at it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/GlobalHotkey.h"
#include "platform/Process.h"
#include "protocol/PlayerCommandLine.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/Eventually.h"
#include "testbed/MachineAudio.h"
#include "testbed/MachineCursor.h"
#include "testbed/MachineDelayService.h"
#include "testbed/MachineInput.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WaitStretch.h"
#include "window/Splash.h"

// Last: Xlib's macros (None, Success...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

constexpr char kSessionKey[] = "9d2e4f6a8b0c1d3e5f7a9b1c3d5e7f90-program";

void FunctionInTheTestBinary() {}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PlayerProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "player_program_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        program_ =
            platform::ProgramBeside(reinterpret_cast<const void*>(&FunctionInTheTestBinary), "StreamPlayer");
        ASSERT_TRUE(std::filesystem::exists(program_)) << program_;
    }
    // A program a failed assertion left running goes with the test.
    void TearDown() override {
        for (const pid_t pid : started_) {
            if (waitpid(pid, nullptr, WNOHANG) != 0) continue;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(folder_);
    }

    // Starts the program as CoreLink does: the command line as one argument, the secrets in
    // the environment. It draws offscreen unless given SDL's X11 driver (and DISPLAY).
    pid_t Start(const std::string& commandLine, const std::string& sessionKey,
                const std::string& videoDriver = "offscreen") {
        const std::vector<std::string> environment = {
            "SDL_VIDEODRIVER=" + videoDriver,
            "SDL_AUDIODRIVER=dummy",
            "OV_PLAYER_UNATTENDED=1",
            "XDG_DATA_HOME=" + folder_,
            "OV_PLAYER_SCREENSHOT=" + Screenshot(),
            std::string(protocol::kSessionKeyVariable) + "=" + sessionKey,
        };
        pid_t pid = 0;
        EXPECT_EQ(platform::StartProcess(program_, {commandLine}, environment, &pid), 0);
        if (pid > 0) started_.push_back(pid);
        return pid;
    }

    // Waits for the program to end; its exit status, or -1 when it did not end in time.
    static int Wait(pid_t pid, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The command line of a session on `machine`.
    static std::string CommandLineFor(const testbed::RemoteMachine& machine) {
        const protocol::PlayerCommandLine line = testbed::PlayerCommandLineFor(machine, kSessionKey);
        return protocol::WritePlayerCommandLine(line, protocol::SecretForm::Placeholder);
    }

    std::string Screenshot() const { return folder_ + "/screen.png"; }
    std::string Log() const {
        for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/OVClientShell")) {
            return ReadFile(entry.path());
        }
        return "";
    }

    std::string folder_;
    std::string program_;
    std::vector<pid_t> started_;
};

TEST_F(PlayerProgramTest, ShowsTheRemoteScreenAndEndsOnTerminate) {
    testbed::MachineConfig config;
    config.sessionKey = kSessionKey;
    testbed::RemoteMachine machine(config);
    machine.Start();
    const pid_t pid = Start(CommandLineFor(machine), kSessionKey);

    // The window saves its screenshot after the 30th picture it showed: written whole once it
    // reads as a picture.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!LoadPngFile(Screenshot()) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
    }
    // Every channel reached the machine: sound registered and streamed, held-key and mouse
    // packets, cursor keep-alives, delay probes.
    EXPECT_TRUE(machine.Audio().WaitForPlayer(testbed::kMomentWaitMs));
    EXPECT_TRUE(machine.Audio().WaitSent(50, testbed::kMomentWaitMs));
    EXPECT_TRUE(machine.Input().WaitFor(
        [](const testbed::MachineInput::Record& r) { return r.keyPackets > 10 && r.mousePackets > 10; },
        testbed::kMomentWaitMs));
    EXPECT_TRUE(machine.Cursor().WaitForPlayer(testbed::kMomentWait));
    const auto probed = std::chrono::steady_clock::now() + 5s;
    while (machine.DelayService().ProbesReceived() == 0 && std::chrono::steady_clock::now() < probed) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(machine.DelayService().ProbesReceived(), 0u);
    kill(pid, SIGTERM);
    EXPECT_EQ(Wait(pid, testbed::kMomentWait), 0);
    machine.Stop();

    ASSERT_TRUE(machine.LastIdentity());
    EXPECT_EQ(machine.LastIdentity()->key, std::string(kSessionKey).substr(0, 32));
    EXPECT_EQ(machine.Handshakes(), 1);
    EXPECT_GE(machine.SentFrames().size(), 30u);
    ASSERT_FALSE(machine.Commands().empty());
    EXPECT_EQ(machine.Commands().back().subCode, testbed::kDisconnectSubCode);

    const std::optional<PngBitmap> screen = LoadPngFile(Screenshot());
    ASSERT_TRUE(screen) << "no screenshot";
    size_t lit = 0;
    for (size_t i = 0; i < screen->rgba.size(); i += 4) {
        if (screen->rgba[i] > 32 || screen->rgba[i + 1] > 32 || screen->rgba[i + 2] > 32) ++lit;
    }
    EXPECT_GT(lit, screen->rgba.size() / 4 / 2) << "the remote screen fills the window";

    const std::string log = Log();
    for (const char* line_ :
         {"[INFO]===========StreamPlayerStart. ===================", "[INFO]extern ip: 127.0.0.1 \r\n",
          "[INFO]control stream handshake success.  \r\n", "[INFO]start video player success.  \r\n",
          "[INFO]create audio player success.  \r\n", "[INFO]game client start all success.  \r\n",
          "[INFO]send disconnect:0.  \r\n"}) {
        EXPECT_TRUE(Has(log, line_)) << line_;
    }
    EXPECT_FALSE(Has(log, kSessionKey));
}

// The focused player grabs the whole keyboard, so that system shortcuts reach the remote
// machine; the front end's hot key must still fire through it.
TEST_F(PlayerProgramTest, TheGlobalHotKeyFiresOverTheFocusedPlayersKeyboardGrab) {
    testbed::VirtualDisplay screen;
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    const testbed::DisplayVariable display(screen.Name());
    testbed::MachineConfig config;
    config.sessionKey = kSessionKey;
    testbed::RemoteMachine machine(config);
    machine.Start();
    const pid_t pid = Start(CommandLineFor(machine), kSessionKey, "x11");

    testbed::DesktopUser user(screen.Name());
    ASSERT_TRUE(user.Connected());
    ASSERT_TRUE(user.FocusWindowTitled("Nimbra_", testbed::kMomentWait));
    Display* other = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(other, nullptr);
    const auto playerHoldsTheKeyboard = [other] {
        const int grabbed =
            XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (grabbed == GrabSuccess) XUngrabKeyboard(other, CurrentTime);
        XSync(other, False);
        return grabbed == AlreadyGrabbed;
    };
    EXPECT_TRUE(testbed::Eventually(playerHoldsTheKeyboard, testbed::kMomentWait));

    std::atomic<int> presses{0};
    std::unique_ptr<platform::GlobalHotkey> hotkey = platform::OpenGlobalHotkey([&presses] { ++presses; });
    ASSERT_NE(hotkey, nullptr);
    ASSERT_TRUE(hotkey->Register(platform::kHotkeyControl, 'D'));
    user.PressKey(XK_Control_L);
    user.PressKey(XK_d);
    user.ReleaseKey(XK_d);
    user.ReleaseKey(XK_Control_L);
    EXPECT_TRUE(testbed::Eventually([&presses] { return presses == 1; }, testbed::kMomentWait));
    EXPECT_TRUE(playerHoldsTheKeyboard()) << "the player kept its grab";

    hotkey.reset();
    XCloseDisplay(other);
    // Its exit value is another test's: on a real display, sanitizer runs report what the
    // display libraries SDL unloads leave behind.
    kill(pid, SIGTERM);
    EXPECT_NE(Wait(pid, testbed::kMomentWait), -1) << "the player ended";
    machine.Stop();
}

TEST_F(PlayerProgramTest, ABadCommandLineEndsAtOnceWithExitValueZero) {
    const pid_t pid = Start("StreamPlayer.exe \t1\t2\t3", kSessionKey);
    EXPECT_EQ(Wait(pid, testbed::kMomentWait), 0);
    const std::string log = Log();
    EXPECT_TRUE(Has(log, "[INFO]===========StreamPlayerStart. ==================="));
    EXPECT_FALSE(Has(log, "extern ip"));
}

}  // namespace
