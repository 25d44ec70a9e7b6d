#include "core/PlayerControl.h"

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
        const std::vector<platform::ForeignWindow> windows = platform::FindWindowsByClass(kPlayerWindowClass);
        if (windows.empty()) return {};
        const std::vector<pid_t> players = platform::FindProcessesByImageName(Deployment::current().playerImage);
        for (platform::ForeignWindow window : windows) {
            const pid_t owner = static_cast<pid_t>(platform::WindowProcessId(window));
            if (owner > 0 && std::find(players.begin(), players.end(), owner) != players.end()) return {window, owner};
        }
        qDebug("a player window on the screen belongs to no player of this user: left alone");
        return {};
    }

    void bringForward(const PlayerWindowRef& player) override {
        platform::SetToolWindowStyle(player.window, false);
        platform::MoveWindowTo(player.window, 0, 0);
        platform::BringWindowToFront(player.window);
    }

    void hideOffScreen(const PlayerWindowRef& player) override {
        platform::SetToolWindowStyle(player.window, true);
        platform::MoveWindowTo(player.window, 9999, 0);
    }

    void close(const PlayerWindowRef& player) override {
        if (const int error = platform::AskProcessToClose(player.process)) qDebug("player not closed: %d", error);
    }
};

PlatformPlayerControl platformControl;
PlayerControl* installed = nullptr;

}  // namespace

PlayerControl& playerControl() { return installed ? *installed : platformControl; }

void setPlayerControlForTesting(PlayerControl* control) { installed = control; }
