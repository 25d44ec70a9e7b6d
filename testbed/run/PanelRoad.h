// The floating panel's road over a live session, for the road that has opened the panel above
// the streaming player.
#pragma once

#include <filesystem>
#include <string>

// Where the panel's controls lie, from its window's edges, for the roads that press them: the
// item row sits under the 50-pixel title bar and the 206-pixel page, its items 76 wide, 12
// apart, 13 from the right edge; places counted from "注销" at 0.
namespace panel {
constexpr char kTitle[] = "在线时长";
constexpr int kItemRowY = 50 + 206 + 50;
inline int ItemFromRight(int place) { return -(13 + place * (76 + 12) + 38); }
constexpr int kLeavePlace = 3;
constexpr int kSleepTimerPlace = 4;
constexpr int kRepairPlace = 2;
constexpr int kQualityPlace = 5;
constexpr int kMonitorPlace = 6;
// A page's "保存并应用", from the right edge and the top.
constexpr int kApplyX = -74;
constexpr int kApplyY = 226;
}  // namespace panel

namespace testbed {
class ClientShellProcess;
class RemoteMachine;
}  // namespace testbed

// With the panel open over the streaming player of a session on `machine`: "监测系统" shows the
// chart, which fills with the session's samples (shot); "切换画质" -> "蓝光" -> "保存并应用"
// reaches the simulated machine as a set-bitrate command of 20 Mbps (printed). The chart is
// hidden again and the panel left open on its default page. Shots go into `shots`.
void ShowPanelChartAndQuality(const std::string& display, const testbed::ClientShellProcess& client,
                              const testbed::RemoteMachine& machine, const std::filesystem::path& shots);

// With the panel open over the streaming player of a session on `machine`, whose connect
// answer names the machine in use: "修复", confirmed, sends the enciphered repair request to
// the machine's repair agent, which prints what it deciphered. The panel is left open.
void ShowRepairFromPanel(const std::string& display, const testbed::ClientShellProcess& client,
                         const testbed::RemoteMachine& machine);
