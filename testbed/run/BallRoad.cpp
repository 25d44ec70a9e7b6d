/*
 * Walks the floating ball's road while a player streams on the desk: it waits until the ball shows
 * and stacks above the player's window, and shoots it. It then focuses the player and types
 * Shift+Esc, and shoots the floating panel that should open. Each finding goes through Check.
 */
#include "BallRoad.h"

#include <X11/keysym.h>

#include <chrono>
#include <vector>

#include "DeskSteps.h"
#include "PanelRoad.h"
#include "Report.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::Check;
using ovrun::kMoment;
using ovrun::Print;
constexpr const char* kBallTitle = DeskSteps::kBallTitle;
constexpr const char* kPanelTitle = panel::kTitle;

}  // namespace

// The Checks run in a fixed order. The stacking check only means something once the ball shows,
// and the key chord is typed only after the focus check passed.
bool ShowBallOverPlayer(const DeskSteps& desk, const testbed::RemoteMachine& /*machine*/) {
    const std::string& display = desk.display();
    ovrun::Step("ClientShell: the floating ball above the streaming player, and Shift+Esc typed into the player "
                "opening the floating panel");
    Check(testbed::Eventually([&] { return desk.Shows({kBallTitle}); }, kMoment),
          "the floating ball shows while the player runs");
    Check(testbed::Eventually([&] { return desk.AbovePlayer(kBallTitle); }, kMoment),
          "above the player's window in the stacking order");
    const fs::path ballShot = desk.shots() / "ball-over-player.png";
    Check(desk.Shoot({kBallTitle}, ballShot), "the ball over the stream shot");

    testbed::DesktopUser user(display);
    // Both halves must hold: the window titled with the "Nimbra_" prefix takes the focus, and the
    // desk reports the keyboard held. Otherwise the keys could reach another window.
    const bool focused = user.FocusWindowTitled("Nimbra_", kMoment) && desk.KeyboardHeld(kMoment);
    Check(focused, "the player has the focus and holds the keyboard");
    if (focused) {
        // Shift goes down before Escape and comes up after it, so the player sees one Shift+Esc
        // chord rather than a bare Escape.
        user.PressKey(XK_Shift_L);
        user.PressKey(XK_Escape);
        user.ReleaseKey(XK_Escape);
        user.ReleaseKey(XK_Shift_L);
    }
    const fs::path panelShot = desk.shots() / "ball-panel.png";
    // Without focus no keys were typed, so the panel shot is not even tried; `opened` is then
    // false.
    const bool opened = focused && desk.Shoot({kPanelTitle}, panelShot);
    Check(opened, "Shift+Esc in the player opened the floating panel (shot)");
    Print("   shot: %s\n   shot: %s\n", ballShot.c_str(), panelShot.c_str());
    return opened;
}
