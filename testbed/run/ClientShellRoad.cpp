/*
 * Drives the ClientShell front end on a virtual display against the test bed. One road reads the
 * analytics records and the update server's traffic, then updates through the dialog twice: first
 * with a signed updater, then with a tampered one. The other road starts the client with -n and
 * follows its toast, the home-page request, CoreLink's start and the environment check. It then
 * covers the recharge sign-in prompt, a second copy, quitting, and a missing deployment file. Each
 * road waits until the display takes connections before starting a client, and compares WebApi's
 * recorded requests before and after.
 */
#include "ClientShellRoad.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeskSteps.h"
#include "Report.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/HomePage.h"
#include "testbed/UpdateStage.h"
#include "testbed/WebApi.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::Check;
using ovrun::kMoment;
using ovrun::kWhile;
using ovrun::Print;

// Counts every recorded request to the start-up statistics path; each match adds 1. Callers take a
// count before starting a client and wait for it to grow, so requests already in the record don't
// count.
int StartRequests(const testbed::WebApi& api) {
    int count = 0;
    for (const testbed::RecordedRequest& request : api.Requests()) count += request.path == "/api/v1/pcloginlog";
    return count;
}

constexpr const char* kMainTitle = DeskSteps::kMainTitle;
constexpr const char* kMenuTitle = DeskSteps::kMenuTitle;

// Spells each byte as two upper-case hex digits and a space, e.g. bytes 0x01 0xAB become "01 AB ".
// The 4-char buffer holds both digits, the space and the terminator, so nothing is cut.
std::string Hex(const std::string& bytes) {
    std::string text;
    char digits[4];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}

// One update through the dialog: the offered update opens it, "立即更新" hands over, the
// stand-in updater restarts the client with -n, and its quit installs what was downloaded when
// it verifies.
void UpdateOnce(testbed::UpdateStage& stage, const std::string& display, const std::string& program,
                const std::vector<std::string>& environment, const fs::path& shots, bool tampered) {
    Print("   -- the download host serves a %s new updater\n", tampered ? "tampered" : "signed");
    stage.ServeNewUpdater(tampered);
    // Kept so the tampered run can show that the updater installed before it is still in place.
    const std::string oldUpdater = stage.InstalledUpdater();
    testbed::ClientShellProcess client(program, shots.string(), environment);
    const DeskSteps desk(display, client, shots);
    Check(client.waitForOutput("version check: 6.2.4.0 offered", kWhile), "the update is offered");
    testbed::DesktopUser user(display);
    // The top bar's settings button, then the menu's entries, at their places from the right.
    Check(user.ClickInWindow(kMainTitle, -126, 19, kMoment), "the user opens the settings menu");
    // The shot waits for the menu to finish sliding open, so the entry is where it is clicked.
    const fs::path menuShot = shots / (tampered ? "settings-menu-2.png" : "settings-menu.png");
    Check(desk.Shoot({kMainTitle, kMenuTitle}, menuShot), "the settings menu, shot");
    Print("   shot: %s\n", menuShot.c_str());
    // The bandwidth menu is shot only in the signed run. The tampered run's shots carry "-2"
    // names, so they don't overwrite the first run's.
    if (!tampered) {
        Check(desk.PointOver(kMenuTitle, -119, 171), "and points at the bandwidth entry");
        Check(desk.Shoot({kMainTitle, "网络带宽"}, shots / "bandwidth-menu.png"),
              "the bandwidth menu beside it, shot");
        Print("   shot: %s\n", (shots / "bandwidth-menu.png").c_str());
    }
    Check(desk.ClickOver(kMenuTitle, -119, 350), "the user takes the offer from the version entry");
    const fs::path dialogShot = shots / (tampered ? "update-dialog-2.png" : "update-dialog.png");
    Check(desk.Shoot({"版本更新"}, dialogShot), "the update dialog, shot");
    Check(user.FocusWindowTitled("版本更新", kMoment), "and presses \"立即更新\"");
    // The restarted client's toast may come and go while the run waits for the updater.
    const testbed::WindowWatch watch(display);
    // Taken just before Return, together with the watch made before it. ShootPassing can then find
    // a toast that showed and went while the run was still waiting for the updater.
    const auto pressed = std::chrono::steady_clock::now();
    user.PressKey(XK_Return);
    user.ReleaseKey(XK_Return);
    // The first copy must end with 0 before the restart is looked for.
    Check(client.waitForExit(kMoment) == 0,
          "ClientShell quits through its sequence as the updater takes over");
    // The restart command is read from the first client's output, so the poll waits until the
    // updater has written it there.
    const bool restartedSeen =
        testbed::Eventually([&] { return testbed::RestartedClient(client.output()).has_value(); }, kWhile);
    Check(restartedSeen, "the stand-in updater downloaded the new updater and restarted ClientShell with -n");
    std::istringstream out(client.output());
    // Only lines with the updater's prefix are echoed into the report.
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("stand-in updater:", 0) == 0) Print("     %s\n", line.c_str());
    }
    // Without a restart command nothing below can be checked; the failure is already recorded.
    if (!restartedSeen) return;
    testbed::ClientShellProcess restarted(*testbed::RestartedClient(client.output()), client);
    const fs::path restartShot = shots / (tampered ? "clientshell-updated-2.png" : "clientshell-updated.png");
    CheckPassing(DeskSteps(display, restarted, shots)
                     .ShootPassing(watch, pressed, {kMainTitle}, DeskSteps::kToastTitle, restartShot),
                 "the restarted ClientShell's toast \"更新完成\"", restartShot);
    // A count of 2 in the first client's output takes in its own CoreLink start as well as the
    // restarted copy's.
    Check(testbed::Eventually([&] { return Occurrences(client.output(), "卡顿点2") == 2; }, kWhile),
          "it started CoreLink");
    Check(restarted.quit(kMoment) == 0, "its quit command ends it");
    // These checks come after the restarted copy's quit, because the verified updater is moved
    // into place only at quit.
    if (tampered) {
        Check(stage.InstalledUpdater() == oldUpdater, "a tampered download is not installed");
    } else {
        Check(stage.InstalledUpdater() == stage.NewUpdater(), "the verified new updater was moved into place at quit");
    }
    // Whether the download was installed or refused, the updater folder's ~temp must be gone.
    Check(!fs::exists(fs::path(stage.UpdaterFolder()) / "~temp"), "and ~temp is gone");
    Print("   shot: %s\n", dialogShot.c_str());
}

}  // namespace

// Runs the analytics and version-check pass first, then the signed update, then the tampered one.
// The tampered run's "old" updater is therefore the one the signed run installed.
void ShowAnalyticsAndUpdate(testbed::WebApi& api, const fs::path& output) {
    ovrun::Step("ClientShell: analytics to the tool, the version check and a verified self-update");
    testbed::VirtualDisplay screen(1920, 1080);
    if (!screen.Ready()) {
        Check(false, "a virtual display for the front end (Xvfb)");
        return;
    }
    Check(testbed::Eventually([&] { return testbed::DesktopUser(screen.Name()).Connected(); }, kMoment),
          "the virtual display takes connections");
    testbed::AdoptOrphans();
    const fs::path folder = output / "clientshell-update";
    const ClientFolders folders(folder / "data", "up");
    std::vector<std::string> environment = folders.Environment();
    testbed::UpdateStage stage(api.Ca(), (folder / "install").string(), "6.2.4.0");
    testbed::DeploymentOptions options;
    stage.Fill(options);
    const std::string deployment = api.WriteDeploymentFile((folder / "deploy").string(), options);
    const fs::path records = folder / "analytics.txt";
    // The client's environment is built up in order: its folders, the update stage's entries with
    // the deployment's CA file, the screen's entries, then the analytics records path.
    for (const std::string& entry : stage.Environment((folder / "deploy" / "ca.pem").string())) environment.push_back(entry);
    for (const std::string& entry : ScreenEnvironment(screen.Name(), deployment)) environment.push_back(entry);
    environment.push_back("OV_ANALYTICS_SINK_RECORDS=" + records.string());
    const std::string program = ClientShellProgram();
    const fs::path shots = folder;

    {
        testbed::ClientShellProcess client(program, shots.string(), environment);
        Check(client.waitForOutput("version check: 6.2.4.0 offered", kWhile),
              "ClientShell's verdict: 6.2.4.0 is offered");
        Check(stage.Server().WaitForConnections(1, kMoment),
              "the update server saw the request and the goodbye");
        Check(client.quit(kMoment) == 0, "the quit command ends it");
    }
    // Only the first connection is printed, as hex; an empty list prints "nothing".
    const std::vector<std::string> connections = stage.Server().Connections();
    Print("   the update server received (request, then goodbye):\n     %s\n",
          connections.empty() ? "nothing" : Hex(connections.front()).c_str());
    const std::string received = testbed::FileContent(records.string());
    Print("   the analytics tool received, one record a line:\n");
    std::istringstream lines(received);
    for (std::string line; std::getline(lines, line);) Print("     %s\n", line.c_str());
    // The start-up record must appear with exactly this text, member order included.
    Check(received.find(R"({"astype":3,"data":{"":""},"ev_name":"$startup"})") != std::string::npos, "\"$startup\" exactly");
    Check(received.find(R"("ev_name":"$end")") != std::string::npos, "\"$end\" with its duration reached the tool at quit");
    // A line starting with "!" counts as a bad frame. The check looks both at the file's first
    // character and after every newline.
    Check(received.find("\n!") == std::string::npos && received.rfind("!", 0) != 0,
          "every frame's tag, length and JSON were right");

    UpdateOnce(stage, screen.Name(), program, environment, shots, false);
    UpdateOnce(stage, screen.Name(), program, environment, shots, true);
}

// The steps run in order on one client copy: first screen and toast, home page, CoreLink,
// environment check, and recharge prompt. A second copy is started while the first still runs,
// then the first is quit, and last a copy is started without a deployment file.
void ShowClientShell(testbed::WebApi& api, const testbed::VirtualDisplay& screen, const fs::path& output,
                     const fs::path& shots, QuickBackEnd backEnd) {
    ovrun::Step((std::string("ClientShell (Qt Quick: ") + NameOf(backEnd) +
                 "): the front end starts against the test bed on its home page, once per user, and quits")
                    .c_str());
    if (!screen.Ready()) {
        Check(false, "a virtual display for the front end (Xvfb)");
        return;
    }
    // CoreLinkLog later reads CoreLink's log from this same data folder.
    const fs::path data = output / "clientshell-data";
    const ClientFolders clientFolders(data, "cs");
    const std::vector<std::string> folders = clientFolders.Environment();
    const std::string program = ClientShellProgram();
    fs::create_directories(shots);
    // The service's front page for the home page, named in the deployment the client reads.
    testbed::HomePage home(api.Ca());
    home.Start();
    testbed::DeploymentOptions options;
    options.frontPage = home.FrontPage();
    const std::string deploymentPath = api.WriteDeploymentFile((output / "clientshell-deploy").string(), options);
    const char* deployment = deploymentPath.c_str();
    // Gives each process the shared folder entries plus the screen's entries for the named
    // deployment file. The copy started without a deployment gets it with a path that doesn't
    // exist.
    auto environment = [&](const std::string& deploymentFile) {
        std::vector<std::string> values = folders;
        for (const std::string& entry : ScreenEnvironment(screen.Name(), deploymentFile, backEnd)) {
            values.push_back(entry);
        }
        return values;
    };
    Print("   ClientShell %s on virtual display %s, shots in %s\n", program.c_str(), screen.Name().c_str(),
                shots.c_str());
    // Of the environment, only the GL driver entry is printed.
    for (const std::string& entry : environment(deployment)) {
        if (entry.rfind("LIBGL_DRIVERS_PATH=", 0) == 0)
            Print("   its GL driver behind the stand-in that keeps a block while loaded (%s)\n", entry.c_str());
    }

    // The program's toolkit gives up at once on a display it cannot reach: wait until the desk
    // takes connections.
    Check(testbed::Eventually([&] { return testbed::DesktopUser(screen.Name()).Connected(); }, kMoment),
          "the virtual display takes connections");

    // Counted before the start, so only this copy's statistics request can raise the count.
    const int startsBefore = StartRequests(api);
    // Started with -n, it shows the toast "更新完成" for its 3 s, whenever its first screen comes.
    const testbed::WindowWatch watch(screen.Name());
    const auto started = std::chrono::steady_clock::now();
    // The -n flag is what makes the client show the toast "更新完成" at start.
    testbed::ClientShellProcess first(program, shots.string(), environment(deployment ? deployment : ""), {"-n"});
    const DeskSteps desk(screen.Name(), first, shots);
    const bool shown = testbed::Eventually([&] { return desk.Shows({kMainTitle}); }, kWhile);
    // Measured as soon as the poll ends. If the window never showed, this is the length of the
    // wait instead.
    const auto firstScreen =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    Check(shown, "its first screen is on the display");
    if (!shown) Print("   its errors: %s\n", first.errors().c_str());
    const fs::path frameShot = shots / "clientshell-frame.png";
    CheckPassing(desk.ShootPassing(watch, started, {kMainTitle}, DeskSteps::kToastTitle, frameShot),
                 "the toast \"更新完成\" over the main window", frameShot);
    const auto homeRequest = home.WaitForRequest("/", kWhile);
    // The request must come over TLS, and its query must start with "fromType=qt&a=".
    Check(homeRequest.has_value() && homeRequest->tls && homeRequest->query.rfind("fromType=qt&a=", 0) == 0,
          "the home page asked the service's front page over HTTPS, with its query");
    if (homeRequest) Print("   home page query: %s\n", homeRequest->query.c_str());
    // Once the toast has gone, the page has long been drawn.
    desk.AwaitPassed(watch, started, DeskSteps::kToastTitle);
    const fs::path homeShot = shots / "clientshell-home.png";
    Check(desk.Shoot({kMainTitle}, homeShot), "the main window on the service's home page shot");
    Check(first.waitForOutput("卡顿点2", kMoment), "CoreLink started (\"卡顿点2\")");
    Check(testbed::Eventually([&] { return StartRequests(api) > startsBefore; }, kMoment),
          "CoreLink's start-up statistics request reached the service");

    // The settings menu's "环境检测" opens the environment check; its button runs the six rows
    // on the real libProbeKit.so beside the program.
    testbed::DesktopUser user(screen.Name());
    // The same settings button as in the update road, at its offset from the window's right edge.
    Check(user.ClickInWindow(kMainTitle, -126, 19, kMoment), "the settings menu opens");
    // The shot also lets the menu finish sliding open before its entry is clicked.
    Check(desk.Shoot({kMainTitle, kMenuTitle}, shots / "clientshell-menu.png"), "and settles");
    Check(desk.ClickOver(kMenuTitle, -160, 315), "its \"环境检测\" entry is pressed");
    Check(user.ClickInWindow("环境检测", 629, 87, kMoment),
          "the environment check opens and \"开始检测\" is pressed");
    // The client reports the finished check on its error stream, so that stream is polled.
    Check(testbed::Eventually(
              [&] { return first.errors().find("environment check done") != std::string::npos; }, kWhile),
          "the six rows were tested");
    const fs::path detectShot = shots / "clientshell-evn-detect.png";
    Check(desk.Shoot({kMainTitle, "环境检测"}, detectShot), "the environment check's results, shot");
    Check(user.ClickInWindow("环境检测", 732, 34, kMoment), "and it is closed");

    // The recharge button (at its place from the right of the top bar) asks a signed-out user
    // to sign in first.
    Check(user.ClickInWindow(kMainTitle, -175, 19, kMoment), "a signed-out user presses the recharge button");
    const fs::path rechargeShot = shots / "clientshell-recharge-signin.png";
    Check(desk.Shoot({kMainTitle, "登录"}, rechargeShot), "and is asked to sign in, shot");

    // Started while the first copy still runs. Exit 0 with no output shows it left at once instead
    // of opening a second window.
    testbed::ClientShellProcess second(program, shots.string(), environment(deployment ? deployment : ""));
    const int secondExit = second.waitForExit(kMoment);
    Check(secondExit == 0 && second.output().empty(), "a second copy exits 0 at once, with no window");
    Check(first.quit(kMoment) == 0, "the quit command (SIGTERM) ends the first copy with 0");
    // Read after the first copy's quit, since the close line is written then.
    Check(testbed::CoreLinkLog(data).find("close CoreLink success") != std::string::npos,
          "its quit closed CoreLink");

    // The deployment path points at a file that is never written, so the client starts without a
    // deployment.
    testbed::ClientShellProcess lost(program, shots.string(), environment((output / "nowhere.json").string()));
    const fs::path boxShot = shots / "clientshell-no-deployment.png";
    Check(DeskSteps(screen.Name(), lost, shots).Shoot({kMainTitle, "文件错误"}, boxShot),
          "without a deployment file, CoreLink's message in a box, shot");
    Check(lost.output().find("卡顿点2") == std::string::npos, "and CoreLink did not start");
    // Quitting must work even while the message box is open.
    Check(lost.quit(kMoment) == 0, "the quit command ends it with the box open");

    // The timing and the remaining shot paths are printed last, after every check of this road.
    Print("   time to the first screen: %lld ms\n", static_cast<long long>(firstScreen.count()));
    Print("   shot: %s\n   shot: %s\n   shot: %s\n   shot: %s\n", homeShot.c_str(), detectShot.c_str(),
          rechargeShot.c_str(), boxShot.c_str());
}
