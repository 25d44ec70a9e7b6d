// A window made inside someone else's program leaves the process's SIGTERM alone; the player's
// own window turns it into its close message, and gives the handler back when it goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include "platform/PlayerWindow.h"

namespace {

void (*TerminateHandler())(int) {
    struct sigaction current {};
    sigaction(SIGTERM, nullptr, &current);
    return current.sa_handler;
}

}  // namespace

TEST(PlayerWindowSignal, OnlyThePlayersWindowTakesSigterm) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    for (const bool takesSignal : {false, true}) {
        ASSERT_EQ(TerminateHandler(), SIG_DFL);
        platform::PlayerWindowOptions options;
        options.title = "signal";
        options.width = 64;
        options.height = 64;
        options.closeOnTerminateSignal = takesSignal;
        platform::PlayerWindow* window = platform::CreatePlayerWindow(options);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(TerminateHandler() != SIG_DFL, takesSignal);
        platform::ReleasePlayerWindow(window);
        EXPECT_EQ(TerminateHandler(), SIG_DFL);
    }
}
