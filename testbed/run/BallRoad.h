// The main job's road over a live session's player: the floating ball and the panel it opens.
#pragma once

class DeskSteps;

namespace testbed {
class RemoteMachine;
}  // namespace testbed

// While the desk's client has a player streaming from `machine`: the floating ball shows above
// the player's window, and Shift+Esc typed into the focused player (which holds the keyboard)
// opens the floating panel. Shots go into the desk's folder. Whether the panel opened.
bool ShowBallOverPlayer(const DeskSteps& desk, const testbed::RemoteMachine& machine);
