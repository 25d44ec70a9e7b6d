/*
 * Finds, shows, hides and closes the player's window through the platform layer.
 * PlatformPlayerControl is the built-in implementation, and playerControl() hands it out unless a
 * test installed another. Both the window lookup and closeOwnPlayers start from the processes
 * running the deployment's player image. The lookup matches those process ids to window owners
 * through playerWindowOf; closeOwnPlayers keeps only the children of this process.
 */
#include "core/PlayerControl.h"

#include <unistd.h>

#include <QDebug>
#include <algorithm>
#include <vector>

#include "core/Deployment.h"
#include "platform/Process.h"

namespace {

constexpr char kPlayerWindowClass[] = "STREAMPLAYER";

class PlatformPlayerControl final : public PlayerControl {
  public:
    PlayerWindowRef findPlayerWindow() override {
        // A cheap check comes first: with no window of the class on the screen, no process list is
        // taken.
        if (platform::FindWindowByClass(kPlayerWindowClass) == 0) return {};
        const PlayerWindowRef player =
            playerWindowOf(platform::FindProcessesByImageName(Deployment::current().playerImage));
        if (!player) qDebug("a player window on the screen belongs to no player of this user: left alone");
        return player;
    }

    void bringForward(const PlayerWindowRef& player) override {
        // This undoes hideOffScreen in order: the style is cleared, the window moves from x 9999
        // back to (0, 0), then it is raised.
        platform::SetToolWindowStyle(player.window, false);
        platform::MoveWindowTo(player.window, 0, 0);
        platform::BringWindowToFront(player.window);
    }

    void hideOffScreen(const PlayerWindowRef& player) override {
        platform::SetToolWindowStyle(player.window, true);
        platform::MoveWindowTo(player.window, 9999, 0);
    }

    bool isHiddenOffScreen(const PlayerWindowRef& player) override {
        // Only the style is checked, so a hidden window that was moved back on screen some other
        // way still counts as hidden.
        return platform::HasToolWindowStyle(player.window);
    }

    void close(const PlayerWindowRef& player) override {
        if (const int error = platform::AskProcessToClose(player.process)) qDebug("player not closed: %d", error);
    }

    bool keepAbove(platform::ForeignWindow own, const PlayerWindowRef& player) override {
        return platform::KeepAbove(own, player.window);
    }
};

PlatformPlayerControl platformControl;
PlayerControl* installed = nullptr;

}  // namespace

PlayerWindowRef playerWindowOf(const std::vector<pid_t>& players) {
    if (players.empty()) return {};
    for (platform::ForeignWindow window : platform::FindWindowsByClass(kPlayerWindowClass)) {
        // An owner id of 0 or below never matches, even if the list held it. The first matching
        // window in the platform's order wins.
        const pid_t owner = static_cast<pid_t>(platform::WindowProcessId(window));
        if (owner > 0 && std::find(players.begin(), players.end(), owner) != players.end()) return {window, owner};
    }
    return {};
}

void closeOwnPlayers() {
    for (const pid_t player : platform::FindProcessesByImageName(Deployment::current().playerImage)) {
        // A player started by another program is skipped.
        if (platform::ParentProcess(player) != getpid()) continue;
        if (const int error = platform::AskProcessToClose(player)) qDebug("player %d not closed: %d", player, error);
    }
}

// A test's control stays in use until null is installed again.
PlayerControl& playerControl() { return installed ? *installed : platformControl; }

void setPlayerControlForTesting(PlayerControl* control) { installed = control; }
