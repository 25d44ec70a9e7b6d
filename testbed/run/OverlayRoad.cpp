/*
 * Drives the one-key hide on a virtual screen. A ClientShell with a fresh profile comes up, and a
 * StreamPlayer is started by hand for a session on a simulated machine. Ctrl+D, typed while the
 * player holds the keyboard, must move the player's window to x 9999 and then back to x 0. PlayerX
 * reads that position through the Xlib connection that ShowOneKeyHide opens. Teardown ends the
 * player first, then ClientShell, then the machine.
 */
#include "OverlayRoad.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeskSteps.h"
#include "Report.h"
#include "platform/ForeignWindow.h"
#include "platform/Process.h"
#include "protocol/PlayerCommandLine.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WebApi.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::Check;
using ovrun::kMoment;
using ovrun::kWhile;
using ovrun::Print;

// The one key given both to the simulated machine's config and to the player's environment, so the
// player's session carries the key the machine was started with.
constexpr char kSessionKey[] = "7c2a9e4b1d6f8a3c5e7b9d1f3a5c7e9b-run";

// The player as CoreLink starts it for a session on the machine.
pid_t StartPlayer(const testbed::RemoteMachine& machine, const std::string& display, const std::string& data) {
    // The command line holds the secret only in placeholder form; the real key reaches the player
    // through the session key variable set below.
    protocol::PlayerCommandLine line = testbed::PlayerCommandLineFor(machine, kSessionKey);
    const std::string program =
        platform::ModuleDirectory(reinterpret_cast<const void*>(&StartPlayer)) + "/StreamPlayer";
    pid_t pid = 0;
    // pid stays 0 unless StartProcess sets it, and callers treat only a positive pid as a running
    // player.
    platform::StartProcess(program, {protocol::WritePlayerCommandLine(line, protocol::SecretForm::Placeholder)},
                           {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "OV_PLAYER_UNATTENDED=1", "DISPLAY=" + display,
                            "XDG_DATA_HOME=" + data, std::string(protocol::kSessionKeyVariable) + "=" + kSessionKey},
                           &pid);
    return pid;
}

// The player window's left edge, or nothing while it has none.
std::optional<int> PlayerX(Display* x) {
    const platform::ForeignWindow window = platform::FindWindowByClass("STREAMPLAYER");
    XWindowAttributes attributes{};
    // No window of that class, or attributes that cannot be read, both count as no position.
    if (!window || !XGetWindowAttributes(x, window, &attributes)) return std::nullopt;
    return attributes.x;
}

}  // namespace

void ShowOneKeyHide(testbed::WebApi& api, const fs::path& output) {
    ovrun::Step("ClientShell: one-key hide over the focused StreamPlayer");
    testbed::VirtualDisplay screen(1280, 800);
    if (!screen.Ready()) {
        Check(false, "a virtual display for the front end (Xvfb)");
        return;
    }
    const testbed::DisplayVariable display(screen.Name());
    const fs::path data = output / "overlay-data";
    const ClientFolders folders(data, "ov");
    const fs::path shots = output / "overlay";
    fs::create_directories(shots);
    std::vector<std::string> environment = folders.Environment();
    for (const std::string& entry :
         ScreenEnvironment(screen.Name(), api.WriteDeploymentFile((output / "overlay-deploy").string()))) {
        environment.push_back(entry);
    }
    Check(testbed::Eventually([&] { return testbed::DesktopUser(screen.Name()).Connected(); }, kMoment),
          "the virtual display takes connections");

    testbed::ClientShellProcess client(ClientShellProgram(), shots.string(), environment);
    const DeskSteps desk(screen.Name(), client, shots);
    Check(testbed::Eventually([&] { return desk.Shows({DeskSteps::kMainTitle}); }, kWhile),
          "ClientShell shows its main window");
    // Waited for before any key is typed, since the check ties this file in the fresh profile to
    // Ctrl+D.
    const fs::path hotkeyFile = data / "OVClientShell" / "cache" / "hotkeyconf";
    Check(testbed::Eventually([&] { return fs::exists(hotkeyFile); }, kMoment),
          "a fresh profile's \"hotkeyconf\" was made (Ctrl+D)");

    testbed::MachineConfig config;
    config.sessionKey = kSessionKey;
    testbed::RemoteMachine machine(config);
    machine.Start();
    const pid_t player = StartPlayer(machine, screen.Name(), data.string());
    testbed::DesktopUser user(screen.Name());
    Display* x = XOpenDisplay(screen.Name().c_str());
    // Short-circuits, so focusing is tried only with a started player and an open X connection.
    // That keeps x from being null wherever PlayerX uses it below.
    const bool focused = player > 0 && x && user.FocusWindowTitled("Nimbra_", kMoment);
    Check(focused, "a StreamPlayer session on the simulated machine has the focus");
    const bool grabbed = focused && desk.KeyboardHeld(kMoment);
    Check(grabbed, "and holds the whole keyboard");
    const fs::path before = shots / "player-focused.png";
    testbed::SaveScreenshot(screen.Name(), before.string());

    const auto ctrlD = [&user] {
        user.PressKey(XK_Control_L);
        user.PressKey(XK_d);
        user.ReleaseKey(XK_d);
        user.ReleaseKey(XK_Control_L);
    };
    if (grabbed) {
        ctrlD();
        // PlayerX gives an empty optional while no window is found, which never equals 9999, so
        // Eventually keeps polling until kMoment runs out.
        Check(testbed::Eventually([x] { return PlayerX(x) == 9999; }, kMoment),
              "Ctrl+D: the player's window went to x 9999");
        const fs::path hidden = shots / "client-hidden.png";
        testbed::SaveScreenshot(screen.Name(), hidden.string());
        ctrlD();
        Check(testbed::Eventually([x] { return PlayerX(x) == 0; }, kMoment), "Ctrl+D again: back at x 0");
        const fs::path back = shots / "player-back.png";
        testbed::SaveScreenshot(screen.Name(), back.string());
        Print("   shot: %s\n   shot: %s\n   shot: %s\n", before.c_str(), hidden.c_str(), back.c_str());
    }

    if (x) XCloseDisplay(x);
    if (player > 0) {
        kill(player, SIGTERM);
        // Gives the player up to 200 polls of 50 ms, about 10 s, to exit on SIGTERM; a player
        // still running after that is killed and reaped with a blocking wait.
        for (int i = 0; i < 200 && waitpid(player, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
        if (waitpid(player, nullptr, WNOHANG) == 0) {
            kill(player, SIGKILL);
            waitpid(player, nullptr, 0);
        }
    }
    Check(client.quit(kMoment) == 0, "the quit command ends ClientShell");
    machine.Stop();
}
