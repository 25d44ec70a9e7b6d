#include "HomePageRoad.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "BallRoad.h"
#include "DeskSteps.h"
#include "PanelRoad.h"
#include "QueueRoad.h"
#include "Report.h"
#include "ReturnCardRoad.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/HomePage.h"
#include "testbed/ImageHost.h"
#include "testbed/ProbeServer.h"
#include "testbed/SavedSignIn.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WebApi.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::Check;
using ovrun::kMoment;
using ovrun::kWhile;
using ovrun::Print;

constexpr char kSignInPath[] = "/api/index.php/user/login_app";

// The quit command ends the client and, with it, the session: its player ends too, before the
// desk it drew on goes away.
bool QuitEndsSession(testbed::ClientShellProcess& client) {
    const std::vector<pid_t> players = testbed::RunningChildren("StreamPlayer", client.pid());
    return client.quit(kWhile) == 0 &&
           testbed::Eventually(
               [&] { return std::none_of(players.begin(), players.end(), testbed::ProcessRuns); }, kMoment);
}

// The desk user clicks the product's tile on the home page: the pointer goes over the page
// until the page says where it is, then onto the tile, and presses. False (with the reason
// printed) when the page never said where the tile or the pointer is.
bool ClickHomeTile(const DeskSteps& desk, const testbed::HomePage& home, const std::string& productCode) {
    testbed::DesktopUser user(desk.display());
    if (!user.FocusWindowTitled(DeskSteps::kMainTitle, kMoment)) {
        Print("   no main window to click in\n");
        return false;
    }
    std::optional<testbed::HomePage::Point> tile;
    if (!testbed::Eventually([&] { return (tile = home.TileCentre(productCode)).has_value(); }, kMoment)) {
        Print("   the home page never placed the tile of %s\n", productCode.c_str());
        return false;
    }
    // The page tells where the pointer is once it moves over it: the pointer goes to a point of
    // the screen, the page's answer places the page on the screen, and the pointer then goes
    // onto the tile. Points of the screen, unlike relative movements, are not accelerated.
    const auto movedFrom = [&](const std::optional<testbed::HomePage::Point>& before) {
        std::optional<testbed::HomePage::Point> now;
        testbed::Eventually(
            [&] {
                now = home.Pointer();
                return now && (!before || now->x != before->x || now->y != before->y);
            },
            kMoment);
        return now && (!before || now->x != before->x || now->y != before->y) ? now : std::nullopt;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int x = 900 + 11 * attempt, y = 500;
        const std::optional<testbed::HomePage::Point> start = home.Pointer();
        user.MoveTo(x, y);
        const std::optional<testbed::HomePage::Point> seen = movedFrom(start);
        if (!seen) continue;
        user.MoveTo(x - seen->x + tile->x, y - seen->y + tile->y);
        const std::optional<testbed::HomePage::Point> over = movedFrom(seen);
        if (!over || std::abs(over->x - tile->x) > 4 || std::abs(over->y - tile->y) > 4) continue;
        user.ClickAt(x - seen->x + tile->x, y - seen->y + tile->y);
        Print("   clicked the tile of %s at (%d, %d) of the page\n", productCode.c_str(), over->x, over->y);
        return true;
    }
    Print("   the pointer never reached the tile of %s\n", productCode.c_str());
    return false;
}

// Waits for a window of the client other than the main window, the ball and the toasts, shoots
// it and presses Return in it; its title, empty when none came.
std::string AnswerBoxWithReturn(const DeskSteps& desk, const fs::path& shot) {
    const std::string title = desk.NewWindow({});
    if (title.empty()) return {};
    testbed::SaveScreenshot(desk.display(), shot.string());
    return desk.PressReturnIn(title) ? title : std::string();
}

// The avatar opens the user panel over the home page; a press on the window's title bar hides it.
void ShowUserPanel(const DeskSteps& desk) {
    constexpr char kUserPanelTitle[] = "用户信息";
    testbed::DesktopUser user(desk.display());
    Check(user.ClickInWindow(DeskSteps::kMainTitle, -228, 19, kMoment), "the avatar opens the user panel");
    const fs::path panelShot = desk.shots() / "homepage-user-panel.png";
    Check(desk.Shoot({DeskSteps::kMainTitle, kUserPanelTitle}, panelShot),
          "the user panel over the home page shot");
    Check(user.ClickInWindow(DeskSteps::kMainTitle, 400, 19, kMoment) && desk.Gone(kUserPanelTitle),
          "a press on the window hides it");
}

}  // namespace

void ShowHomePageConnection(testbed::WebApi& api, const std::string& display, const fs::path& output,
                            const fs::path& shots, QuickBackEnd backEnd) {
    ovrun::Step(
        (std::string("ClientShell (Qt Quick: ") + NameOf(backEnd) +
         "): the home page's tiles, the saved sign-in its service images start, the user panel, and a tile "
         "click that connects the product through the speed-test dialog until the player streams; a second "
         "product through the queue and the free resource offered")
            .c_str());
    // A person's desktop: a window manager and its task bar look after the client's windows, and
    // the session's windows must show over the focused full-screen player there.
    const testbed::WindowManager desktop(display, (output / "desktop.log").string());
    if (!desktop.Ready()) Print("   the desktop: %s\n", desktop.Problem().c_str());
    Check(desktop.Ready(), "a window manager and its task bar on the screen");
    testbed::MachineConfig config;
    config.sessionKey = "8e1d4b7a0c3f6e9b2d5a8c1f4e7b0a3d";
    config.idKeeperPassPhrase = api.Keys().idKeeperPassPhrase;
    config.repairKey = api.Keys().repairKey;
    testbed::RemoteMachine machine(config);
    machine.Start();
    api.SetMachineFiller([&machine](testbed::Machine& record) { machine.Describe(record); });
    testbed::ImageHost pictures(api.Ca(), api.CurrentCatalogue());
    pictures.Start();
    testbed::HomePage home(api.Ca());
    home.Start();
    const std::vector<testbed::HomePage::Tile> tiles = testbed::CatalogueTiles(api.CurrentCatalogue(), pictures, 3);
    home.SetTiles(tiles);
    home.SetServiceImages({{"speed", {"网络加速", pictures.UrlOf("https://img.test/speed.png")}}});
    const std::string product = tiles.empty() ? "" : tiles.front().code;
    // The service first wants the offered data centres measured (108); after "连接使用" it asks
    // for a confirmation and then hands out a machine at once (107). While the user holds it,
    // it names that machine (100).
    // Each centre is probed 56 times, a round trip and a pause apart: short round trips keep the
    // measurement short, and 2 against 25 ms leave no doubt which centre is the faster.
    testbed::ProbeFarm farm({2ms, 25ms});
    testbed::ConnectPlan plan;
    plan.statuses = {108, 107};
    plan.offersHeld = true;
    plan.msg = "请先测速";
    plan.offeredCentres = {testbed::ProbedCentre("7", "华东一区", farm.Ports()[0]),
                           testbed::ProbedCentre("12", "华南一区", farm.Ports()[1])};
    api.SetConnectPlan(testbed::kDefaultUser, product, plan);
    testbed::DataCentreModule module;
    module.resid = plan.offeredResid;
    module.config_desc = "4核8G";
    module.entries = plan.offeredCentres;
    api.SetDataCentres({module});

    const ClientFolders folders(output / "homepage-data", "home");
    std::vector<std::string> environment = folders.Environment();
    testbed::DeploymentOptions options;
    options.frontPage = home.FrontPage();
    const std::string deployment = api.WriteDeploymentFile((output / "homepage-deploy").string(), options);
    for (const std::string& entry : ScreenEnvironment(display, deployment, backEnd))
        environment.push_back(entry);
    // The player the client's CoreLink starts: a sound device that plays into nothing.
    environment.insert(environment.end(), {"SDL_AUDIODRIVER=dummy", "OV_PLAYER_UNATTENDED=1"});
    testbed::SaveDefaultUserSignIn(api, folders.data());

    const std::string program = ClientShellProgram();
    const size_t signInsBefore = api.RequestsTo(kSignInPath).size();
    const int connectionsBefore = api.Connections(testbed::kDefaultUser).connectRequests;
    const testbed::WindowWatch watch(display);
    const auto started = std::chrono::steady_clock::now();
    testbed::ClientShellProcess client(program, shots.string(), environment, {"-n"});
    const DeskSteps desk(display, client, shots);
    Check(testbed::Eventually(
              [&] { return client.errors().find("home page request 1") != std::string::npos; }, kWhile),
          "the home page handed over its service images");
    const auto signIns = [&] {
        std::vector<testbed::RecordedRequest> requests = api.RequestsTo(kSignInPath);
        requests.erase(requests.begin(), requests.begin() + static_cast<long>(std::min(signInsBefore, requests.size())));
        return requests;
    };
    Check(testbed::Eventually([&] { return !signIns().empty(); }, kMoment) &&
              signIns().front().replyStatus == 200,
          "the saved sign-in they started signed the desk user in");
    desk.AwaitPassed(watch, started, DeskSteps::kToastTitle);
    const fs::path homeShot = shots / "homepage-tiles.png";
    Check(desk.Shoot({DeskSteps::kMainTitle}, homeShot), "the home page with its product tiles shot");
    ShowUserPanel(desk);

    Check(ClickHomeTile(desk, home, product), ("the desk user clicks the tile of " + product).c_str());
    // The dialog measures; once CoreLink asks whether to use the fastest centre, the client
    // says so in its log and "连接使用" is the dialog's default button.
    Check(testbed::Eventually(
              [&] { return client.errors().find("speed test: measured") != std::string::npos; }, kWhile),
          "the speed-test dialog measured the offered data centres");
    const fs::path speedShot = shots / "homepage-speedtest.png";
    Check(desk.Shoot({DeskSteps::kMainTitle, "测速选区"}, speedShot), "the speed-test dialog shot");
    Check(desk.PressReturnIn("测速选区"), "and Return takes \"连接使用\"");
    Check(desk.Gone("测速选区"), "the dialog closed");
    const fs::path confirmShot = shots / "homepage-confirm.png";
    const std::string box = AnswerBoxWithReturn(desk, confirmShot);
    Check(!box.empty(), "the connection's question came and Return took its first button");
    if (!box.empty()) Print("   the question: %s\n", box.c_str());
    Check(machine.WaitFor([&] { return machine.Handshakes() == 1; }, kWhile),
          "the player reached the simulated machine");
    Check(machine.WaitFor([&] { return machine.SentFrames().size() >= 60; }, kWhile), "the player streams");
    // Until then a key the player passes on to the client (Shift+Esc) reaches no one.
    Check(testbed::Eventually(
              [&] { return testbed::CoreLinkLog(folders.data()).find("MSG_ASYNCRESO") != std::string::npos; },
              kMoment),
          "the player linked to CoreLink's pipe");
    testbed::DesktopUser user(display);
    user.FocusWindowTitled("Nimbra_", kMoment);
    const fs::path streamShot = shots / "homepage-stream.png";
    AwaitFramesSent(machine, 30);  // half a second of the stream for the shot
    Check(testbed::SaveScreenshot(display, streamShot.string()), "the stream shot");
    Check(api.Connections(testbed::kDefaultUser).connectRequests == connectionsBefore + 2,
          "two connect requests for the click: before and after the measurement");
    Print("   shot: %s\n   shot: %s\n   shot: %s\n   shot: %s\n", homeShot.c_str(), speedShot.c_str(),
          confirmShot.c_str(), streamShot.c_str());
    if (ShowBallOverPlayer(desk, machine)) ShowPanelChartAndQuality(desk, machine);
    // The repair asks the service which machine the product runs on, and "回到游戏" connects it
    // again: the service answers "in use" (100) with it.
    ShowRepairFromPanel(desk, machine);
    ShowSleepTimerLeaveAndReturn(api, desk, machine, folders.data());

    Check(QuitEndsSession(client), "the quit command ends the client, and with it the session and its player");

    // A second product goes through the queue and the free resource offered meanwhile, in a
    // new client signed in the same way.
    if (tiles.size() > 1) {
        const std::string queued = tiles[1].code;
        // The first product's machine ran out meanwhile, so the service has none in use.
        api.ExpireMachines(testbed::kDefaultUser);
        PlanQueueRoad(api, queued, QueuePace::kRoadSteps);
        const size_t signInsThen = signIns().size();
        testbed::ClientShellProcess second(program, shots.string(), environment);
        const DeskSteps secondDesk(display, second, shots);
        Check(testbed::Eventually([&] { return signIns().size() > signInsThen; }, kWhile),
              "a new client signs the desk user in again from the saved sign-in");
        secondDesk.Gone(DeskSteps::kToastTitle);
        const size_t linksBefore = testbed::PlayerPipeLinks(folders.data());
        Check(ClickHomeTile(secondDesk, home, queued),
              ("the desk user clicks the tile of " + queued).c_str());
        ShowQueueRoad(api, secondDesk, machine, queued);
        // The quit closes the player through CoreLink's pipes, which it takes seconds after it streams.
        Check(testbed::Eventually([&] { return testbed::PlayerPipeLinks(folders.data()) > linksBefore; }, kMoment),
              "the player linked to CoreLink's pipe");
        Check(QuitEndsSession(second), "the quit command ends the second client, its session and its player");
    }
    api.SetMachineFiller({});
    machine.Stop();
    pictures.Stop();
    home.Stop();
}
