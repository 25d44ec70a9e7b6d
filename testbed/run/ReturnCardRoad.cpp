#include "ReturnCardRoad.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "DeskSteps.h"
#include "Report.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WebApi.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::Check;
using ovrun::kMoment;
using ovrun::kWhile;
using ovrun::Print;

using panel::ItemFromRight;
using panel::kApplyX;
using panel::kApplyY;
using panel::kItemRowY;
using panel::kLeavePlace;
using panel::kSleepTimerPlace;
constexpr const char* kPanelTitle = panel::kTitle;
constexpr char kLeaveQuestion[] = "确定要离开桌面吗？离开不会停止扣费";
constexpr char kResumeQuestion[] = "当前正在游戏中，是否继续使用服务?";
constexpr char kSetOffTimePath[] = "/api/index.php/user/set_user_off_time";
constexpr char kLogoutPath[] = "/api/index.php/serverMange/exit_server";

// The client's line as "回到游戏" connects the card's product again.
constexpr char kReconnectLine[] = "reconnect ";

// The sleep page's centred grid: "30分钟"'s mark lies just left of the panel's middle.
int ThirtyMinutesX(int panelWidth) { return panelWidth / 2 - 30; }
constexpr int kThirtyMinutesY = 97;
// The return card's "回到游戏" and "注销" from its top-left corner.
constexpr int kReturnX = 187, kReturnY = 95;
constexpr int kLogoutX = 233, kLogoutY = 134;
// The client's windows, besides those the desk knows, that are no question to answer.
const std::vector<std::string> kKnownWindows = {kPanelTitle, "包夜", "实时监测系统"};

// Presses a point of the return card, a window of its own over the main window; raising the
// main window instead would cover it on a desk without a window manager. A window manager
// raises the card when it gets to it: until then a press there would reach the main window.
bool ClickOnCard(const DeskSteps& desk, testbed::DesktopUser& user, int x, int y) {
    return user.FocusWindowTitled(DeskSteps::kReturnCardTitle, kMoment) &&
           testbed::Eventually(
               [&] { return desk.Uncovered(DeskSteps::kReturnCardTitle, DeskSteps::kMainTitle); }, kMoment) &&
           user.ClickInWindow(DeskSteps::kReturnCardTitle, x, y, kMoment);
}

// The player of this run's client: other players may run on the computer meanwhile.
bool PlayerRuns(const testbed::ClientShellProcess& client) {
    return !testbed::RunningChildren("StreamPlayer", client.pid()).empty();
}

void PrintForm(const char* what, const testbed::RecordedRequest& request) {
    std::string fields;
    for (const auto& [name, value] : request.form) fields += " " + name + "=" + value;
    Print("   %s:%s\n", what, fields.c_str());
}

}  // namespace

void ShowSleepTimerLeaveAndReturn(testbed::WebApi& api, const DeskSteps& desk,
                                  const testbed::RemoteMachine& machine, const fs::path& clientData) {
    ovrun::Step("Session commands: a sleep timer set from the panel, leaving the desktop for the return card, "
                "\"回到游戏\" streaming again and \"注销\" from the card");
    const fs::path& shots = desk.shots();
    const testbed::ClientShellProcess& client = desk.client();
    testbed::DesktopUser user(desk.display());
    const std::optional<testbed::DeskRect> panel = user.WindowTitled(kPanelTitle, kMoment);
    Check(user.Connected() && panel.has_value(), "the panel is open over the player");
    if (!user.Connected() || !panel) return;

    const size_t timersBefore = api.RequestsTo(kSetOffTimePath).size();
    Check(desk.OpenPage(kPanelTitle, ItemFromRight(kSleepTimerPlace), kItemRowY),
          "\"定时关机\" opens its page");
    Check(user.ClickInWindow(kPanelTitle, ThirtyMinutesX(panel->width), kThirtyMinutesY, kMoment),
          "\"30分钟\" chosen");
    const fs::path sleepShot = shots / "panel-sleep-timer.png";
    Check(desk.Shoot({kPanelTitle}, sleepShot), "the sleep-timer page shot");
    Check(user.ClickInWindow(kPanelTitle, kApplyX, kApplyY, kMoment), "\"保存并应用\" clicked");
    const bool timerSet =
        testbed::Eventually([&] { return api.RequestsTo(kSetOffTimePath).size() > timersBefore; }, kMoment);
    Check(timerSet, "the service received the sleep timer");
    if (timerSet) PrintForm("the service's record of the sleep timer", api.RequestsTo(kSetOffTimePath).back());

    // The panel went back to its default page; "离开桌面" asks first.
    Check(user.ClickInWindow(kPanelTitle, ItemFromRight(kLeavePlace), kItemRowY, kMoment),
          "\"离开桌面\" clicked");
    const fs::path leaveShot = shots / "leave-question.png";
    Check(desk.Shoot({kLeaveQuestion}, leaveShot), "the question shot");
    Check(desk.ClickFirstButton(kLeaveQuestion), "and \"离开桌面\" confirmed");
    Check(testbed::Eventually([&] { return !PlayerRuns(client); }, kMoment), "the player closed");
    const int handshakes = machine.Handshakes();
    const fs::path cardShot = shots / "return-card.png";
    // The card shows over the main window, which is back with it.
    Check(testbed::Eventually(
              [&] {
                  return desk.Shows({DeskSteps::kMainTitle, DeskSteps::kReturnCardTitle});
              },
              kMoment) &&
              desk.Shoot({DeskSteps::kMainTitle, DeskSteps::kReturnCardTitle}, cardShot),
          "the main window is back with the return card, shot");

    const size_t linksBefore = testbed::PlayerPipeLinks(clientData);
    const size_t reconnectsBefore = Occurrences(client.errors(), kReconnectLine);
    Check(ClickOnCard(desk, user, kReturnX, kReturnY) &&
              testbed::Eventually(
                  [&] { return Occurrences(client.errors(), kReconnectLine) > reconnectsBefore; }, kMoment),
          "\"回到游戏\" clicked: the client connects the product again");
    // The user still holds the machine: the service says so, and the client asks whether to go
    // on with it rather than confirm a new connection.
    const std::string resume = desk.NewWindow(kKnownWindows, kWhile);
    Print("   the question: %s\n", resume.c_str());
    const bool resumed = resume == kResumeQuestion && desk.ClickFirstButton(resume);
    Check(resumed, "asked to go on with it, and the first button goes on");
    if (!resumed) return;
    Check(machine.WaitFor([&] { return machine.Handshakes() > handshakes; }, kWhile) &&
              machine.WaitFor([&] { return PlayerRuns(client); }, kMoment),
          "the player streams again");
    // The card stays in reach over the new player: the client puts it there a moment after the
    // player's window shows.
    Check(testbed::Eventually([&] { return desk.AbovePlayer(DeskSteps::kReturnCardTitle); }, kMoment),
          "the return card above the new player's window");
    const fs::path againShot = shots / "return-streaming.png";
    AwaitFramesSent(machine, 30);  // half a second of the stream for the shot
    testbed::SaveScreenshot(desk.display(), againShot.string());

    // The log-out shown is the close through CoreLink's pipes, which the player takes seconds
    // after it streams; before then CoreLink would end the player by its process instead.
    Check(testbed::Eventually([&] { return testbed::PlayerPipeLinks(clientData) > linksBefore; }, kMoment),
          "the new player linked to CoreLink's pipe");
    const size_t logoutsBefore = api.RequestsTo(kLogoutPath).size();
    Check(ClickOnCard(desk, user, kLogoutX, kLogoutY), "\"注销\" on the card clicked");
    const std::string question = desk.NewWindow(kKnownWindows);
    Check(!question.empty() && desk.ClickFirstButton(question), "CoreLink's question answered with \"注销\"");
    const bool loggedOut =
        testbed::Eventually([&] { return api.RequestsTo(kLogoutPath).size() > logoutsBefore; }, kMoment);
    Check(loggedOut, "the service received the log-out");
    if (loggedOut) PrintForm("the service's record of the log-out", api.RequestsTo(kLogoutPath).back());
    Check(testbed::Eventually([&] { return !PlayerRuns(client); }, kMoment), "the player closed");
    const fs::path goneShot = shots / "return-card-gone.png";
    // The card goes once the service lists nothing in use any more.
    Check(desk.Shoot({DeskSteps::kMainTitle}, goneShot), "the main window after the log-out, shot");
    Print("   shot: %s\n   shot: %s\n   shot: %s\n   shot: %s\n   shot: %s\n", sleepShot.c_str(), leaveShot.c_str(),
          cardShot.c_str(), againShot.c_str(), goneShot.c_str());
}
