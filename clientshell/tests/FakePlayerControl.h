// Stands in for the session's player window: there or not, and what the front end did to it.
#pragma once

#include <utility>
#include <vector>

#include "core/PlayerControl.h"

class FakePlayerControl : public PlayerControl {
  public:
    FakePlayerControl() { setPlayerControlForTesting(this); }
    ~FakePlayerControl() override { setPlayerControlForTesting(nullptr); }

    PlayerWindowRef findPlayerWindow() override { return running ? PlayerWindowRef{0x4200001, 4242} : PlayerWindowRef{}; }
    void bringForward(const PlayerWindowRef& player) override {
        broughtForward.push_back(player.window);
        hidden = false;
    }
    void hideOffScreen(const PlayerWindowRef& player) override {
        hiddenOffScreen.push_back(player.window);
        hidden = true;
    }
    bool isHiddenOffScreen(const PlayerWindowRef&) override { return hidden; }
    void close(const PlayerWindowRef& player) override {
        closed.push_back(player.process);
        running = false;
    }
    bool keepAbove(platform::ForeignWindow own, const PlayerWindowRef& player) override {
        keptAbove.emplace_back(own, player.window);
        return true;
    }

    bool running = false;
    bool hidden = false;  // by hideOffScreen, until bringForward
    std::vector<platform::ForeignWindow> broughtForward;
    std::vector<platform::ForeignWindow> hiddenOffScreen;
    std::vector<pid_t> closed;
    // (own window, player window) of each keepAbove.
    std::vector<std::pair<platform::ForeignWindow, platform::ForeignWindow>> keptAbove;
};
