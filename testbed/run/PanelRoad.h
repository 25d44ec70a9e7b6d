// The floating panel's road over a live session, for the road that has opened the panel above
// the streaming player.
#pragma once

class DeskSteps;

namespace testbed {
class RemoteMachine;
}  // namespace testbed

// With the panel open over the streaming player of a session on `machine`: "监测系统" shows the
// chart, which fills with the session's samples (shot); "切换画质" -> "蓝光" -> "保存并应用"
// reaches the simulated machine as a set-bitrate command of 20 Mbps (printed). The chart is
// hidden again and the panel left open on its default page. Shots go into the desk's folder.
void ShowPanelChartAndQuality(const DeskSteps& desk, const testbed::RemoteMachine& machine);

// With the panel open over the streaming player of a session on `machine`, whose connect
// answer names the machine in use: "修复", confirmed, sends the enciphered repair request to
// the machine's repair agent, which prints what it deciphered. The panel is left open.
void ShowRepairFromPanel(const DeskSteps& desk, const testbed::RemoteMachine& machine);
