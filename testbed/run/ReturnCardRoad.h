// The session commands' road over a live session, for the road that has opened the floating
// panel above the streaming player.
#pragma once

#include <filesystem>

class DeskSteps;

namespace testbed {
class RemoteMachine;
class WebApi;
}  // namespace testbed

// With the panel open over the streaming player of a session on `machine`: a sleep timer set
// from the panel (the service's record of it printed); "离开桌面" confirmed closes the player and
// the main window shows the return card (shot); its "回到游戏" has the player stream again; its
// "注销", confirmed, logs the machine out at the service (printed) and the card goes. Shots go
// into the desk's folder; `clientData` is the client's data folder, where its CoreLink logs.
void ShowSleepTimerLeaveAndReturn(testbed::WebApi& api, const DeskSteps& desk,
                                  const testbed::RemoteMachine& machine,
                                  const std::filesystem::path& clientData);
