/*
 * Two roads over a live session whose floating panel is already open above the player.
 * ShowPanelChartAndQuality opens the monitoring chart and waits for the player's statistics
 * samples, counted in the client's error output, to grow. It then picks "蓝光" on the quality page
 * and applies it. Set-bitrate commands of 20 Mbps on the simulated machine are counted before and
 * after, so only a new one passes. ShowRepairFromPanel confirms "修复" and waits for one more
 * request at the machine's repair agent, reopening the panel from the ball if it closed.
 */
#include "PanelRoad.h"

#include <chrono>

#include "DeskSteps.h"
#include "Report.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/MachineRepairAgent.h"
#include "testbed/RemoteMachine.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::Check;
using ovrun::kMoment;
using ovrun::Print;

using panel::ItemFromRight;
using panel::kApplyX;
using panel::kApplyY;
using panel::kItemRowY;
using panel::kMonitorPlace;
using panel::kQualityPlace;
constexpr const char* kPanelTitle = panel::kTitle;
// NetChart's window is titled as its heading reads.
constexpr char kChartTitle[] = "实时监测系统";
constexpr char kSampleLine[] = "msgType: 23 length: 20";

// The quality page's grid of 189-pixel buttons is centred; "蓝光" is its second row's second.
int BlueRayX(int panelWidth) { return 12 + (panelWidth - 24 - 422) / 2 + 12 + 189 + 20 + 94; }
constexpr int kBlueRayY = 155;

// The statistics samples the client has had from its player so far: it logs each.
size_t Samples(const testbed::ClientShellProcess& client) {
    // Counts over everything in the client's errors so far, so callers compare against a baseline
    // taken earlier rather than an absolute count.
    return Occurrences(client.errors(), kSampleLine);
}

int SetBitrateCommands(const testbed::RemoteMachine& machine, int mbps) {
    int count = 0;
    for (const testbed::ControlCommand& command : machine.Commands()) {
        // The bool adds 1 only for a set-bitrate command whose first value equals mbps; other
        // commands and other rates add nothing.
        count += command.subCode == testbed::kSetBitrateSubCode && command.value1 == mbps;
    }
    return count;
}

}  // namespace

void ShowPanelChartAndQuality(const DeskSteps& desk, const testbed::RemoteMachine& machine) {
    ovrun::Step("Floating panel: the monitoring chart fills over the session, and \"蓝光\" reaches the machine");
    const fs::path& shots = desk.shots();
    testbed::DesktopUser user(desk.display());
    const std::optional<testbed::DeskRect> panel = user.WindowTitled(kPanelTitle, kMoment);
    Check(user.Connected() && panel.has_value(), "the panel is open over the player");
    // Without a connection or the panel's rectangle nothing below can click, and BlueRayX needs
    // panel->width.
    if (!user.Connected() || !panel) return;
    const fs::path panelShot = shots / "panel.png";
    Check(desk.Shoot({kPanelTitle}, panelShot), "the panel's online time, cost and items shot");

    Check(user.ClickInWindow(kPanelTitle, ItemFromRight(kMonitorPlace), kItemRowY, kMoment),
          "\"监测系统\" clicked");
    Check(testbed::Eventually([&] { return desk.Shows({kChartTitle}); }, kMoment),
          "the monitoring chart shows");
    // The chart draws a point a second from the player's latest sample, which comes twice a
    // second: eight more samples, and it has drawn a few points.
    const size_t samples = Samples(desk.client());
    Check(testbed::Eventually([&] { return Samples(desk.client()) >= samples + 8; }, kMoment),
          "the player's statistics samples reach the chart");
    const fs::path chartShot = shots / "panel-chart.png";
    Check(desk.Shoot({kPanelTitle, kChartTitle}, chartShot), "the chart filling, shot");

    // Taken before the quality page opens, so a 20 Mbps command already on the machine from
    // earlier cannot satisfy the wait below.
    const int before = SetBitrateCommands(machine, 20);
    Check(desk.OpenPage(kPanelTitle, ItemFromRight(kQualityPlace), kItemRowY), "\"切换画质\" opens its page");
    const fs::path qualityShot = shots / "panel-quality.png";
    Check(user.ClickInWindow(kPanelTitle, BlueRayX(panel->width), kBlueRayY, kMoment), "\"蓝光\" chosen");
    Check(desk.Shoot({kPanelTitle}, qualityShot), "the quality page shot");
    Check(user.ClickInWindow(kPanelTitle, kApplyX, kApplyY, kMoment), "\"保存并应用\" clicked");
    const bool received = machine.WaitFor([&] { return SetBitrateCommands(machine, 20) > before; }, kMoment);
    Check(received, "the simulated machine received the player's set-bitrate command for bitrate mode 1");
    if (received) Print("   bitrate mode 1 reached the machine: set bitrate 20 Mbps (now %d Mbps)\n", machine.BitrateMbps());

    // Its close button lies in the chart's top-right corner, above it.
    Check(user.ClickInWindow(kChartTitle, -53, 23, kMoment), "the chart's close button clicked");
    Check(desk.Gone(kChartTitle), "and the chart is gone");
    Print("   shot: %s\n   shot: %s\n   shot: %s\n", panelShot.c_str(), chartShot.c_str(), qualityShot.c_str());
}

void ShowRepairFromPanel(const DeskSteps& desk, const testbed::RemoteMachine& machine) {
    ovrun::Step("Floating panel: \"修复\" reaches the repair agent of the machine in use");
    testbed::DesktopUser user(desk.display());
    Check(user.WindowTitled(kPanelTitle, kMoment).has_value(), "the panel is open over the player");
    const size_t before = machine.RepairAgent().Requests().size();
    Check(user.ClickInWindow(kPanelTitle, ItemFromRight(panel::kRepairPlace), kItemRowY, kMoment),
          "\"修复\" clicked");
    // The confirmation is whichever new window appears besides the panel. An empty title means
    // none showed, and then no button is clicked.
    const std::string question = desk.NewWindow({kPanelTitle});
    Check(!question.empty() && desk.ClickFirstButton(question), "and \"确定修复\" confirmed");
    const bool received = machine.RepairAgent().WaitForRequests(before + 1, kMoment);
    Check(received, "the machine's repair agent received the repair request");
    if (received) Print("   the repair agent deciphered: %s\n", machine.RepairAgent().Requests().back().json.c_str());
    // If the repair closed the panel, a click at 30, 30 in the ball reopens it, leaving the panel
    // open as the road promises.
    if (!desk.Shows({kPanelTitle})) {
        user.ClickInWindow(DeskSteps::kBallTitle, 30, 30, kMoment);
        Check(user.WindowTitled(kPanelTitle, kMoment).has_value(), "the ball opens the panel again");
    }
}
