// The floating panel's road over a live session, for the road that has opened the panel above
// the streaming player.
#pragma once

#include <filesystem>
#include <string>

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
