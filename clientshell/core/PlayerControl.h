// The session's player as the front end handles it from the tray and the hot key: its window
// (class "STREAMPLAYER") found, brought forward or closed. Only this user's player counts: a
// window of that class whose process is not one of this user's players is left alone.
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/ForeignWindow.h"

struct PlayerWindowRef {
    platform::ForeignWindow window = 0;
    pid_t process = 0;
    explicit operator bool() const { return window != 0; }
    // The X server hands a gone program's window numbers to the next: a window is the same
    // only with the same process.
    bool operator==(const PlayerWindowRef& other) const { return window == other.window && process == other.process; }
    bool operator!=(const PlayerWindowRef& other) const { return !(*this == other); }
};

class PlayerControl {
  public:
    virtual ~PlayerControl() = default;

    // This user's player window, or none.
    virtual PlayerWindowRef findPlayerWindow() = 0;
    // A normal window again (not the hot key's tool window), at (0, 0), in front.
    virtual void bringForward(const PlayerWindowRef& player) = 0;
    // What the one-key hide does to it: a tool window the task bar does not list, moved off
    // the screen to x 9999 keeping its size.
    virtual void hideOffScreen(const PlayerWindowRef& player) = 0;
    // Whether it is so hidden: it has the tool-window style that hideOffScreen gives and
    // bringForward takes away.
    virtual bool isHiddenOffScreen(const PlayerWindowRef& player) = 0;
    // What the window's close message does: the player ends its session and exits.
    virtual void close(const PlayerWindowRef& player) = 0;
    // Keeps `own`, a window of this program, above the player's window, as a top-most window
    // stays above a full-screen one; false when it could not (yet): the player's window not
    // shown, or either window gone.
    virtual bool keepAbove(platform::ForeignWindow own, const PlayerWindowRef& player) = 0;
};

// The window of class "STREAMPLAYER" that one of the processes `players` shows, or none. Any
// thread.
PlayerWindowRef playerWindowOf(const std::vector<pid_t>& players);

// Asks the players this process started (CoreLink's, so its children) that still run to close,
// as closing their windows does; players of other processes are left alone. Any thread.
void closeOwnPlayers();

// The platform's; a test may install another (null restores it). GUI thread.
PlayerControl& playerControl();
void setPlayerControlForTesting(PlayerControl* control);
