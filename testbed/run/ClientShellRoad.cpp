#include "ClientShellRoad.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Report.h"
#include "platform/Process.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/HomePage.h"
#include "testbed/WebApi.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::Check;
using ovrun::Print;

int StartRequests(const testbed::WebApi& api) {
    int count = 0;
    for (const testbed::RecordedRequest& request : api.Requests()) count += request.path == "/api/v1/pcloginlog";
    return count;
}

std::string CoreLinkLog(const fs::path& data) {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data / "OVClientShell", error)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Whether the client shows a window of every title.
bool Shows(const std::string& display, const testbed::ClientShellProcess& client,
           const std::vector<std::string>& titles) {
    const std::vector<std::string> shown = testbed::VisibleWindowTitlesOf(display, client.pid());
    for (const std::string& title : titles) {
        if (std::find(shown.begin(), shown.end(), title) == shown.end()) return false;
    }
    return true;
}

// Waits until the client shows windows of these titles and shoots them; then, while they are
// still there, shoots again until two shots a moment apart agree (painting has finished) and
// keeps the latest. A toast lives 3 s, which a busy machine can spend painting a web page, so
// the first shot that shows them all counts even when painting never settled in that time.
bool Shoot(const std::string& display, const testbed::ClientShellProcess& client,
           const std::vector<std::string>& titles, const fs::path& path) {
    if (!testbed::Eventually([&] { return Shows(display, client, titles); }, 20s)) return false;
    if (!testbed::SaveScreenshot(display, path.string()) || !Shows(display, client, titles)) return false;
    fs::path later = path;
    later += ".later";
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::this_thread::sleep_for(150ms);
        if (!testbed::SaveScreenshot(display, later.string()) || !Shows(display, client, titles)) break;
        const bool settled = FileBytes(later) == FileBytes(path);
        fs::rename(later, path);
        if (settled) break;
    }
    std::error_code error;
    fs::remove(later, error);
    return true;
}

}  // namespace

void ShowClientShell(testbed::WebApi& api, const fs::path& output) {
    ovrun::Step("ClientShell: the front end starts against the test bed on its home page, once per user, and quits");
    testbed::VirtualDisplay screen(1920, 1080);
    if (!screen.Ready()) {
        Check(false, "a virtual display for the front end (Xvfb)");
        return;
    }
    const fs::path data = output / "clientshell-data";
    fs::create_directories(data);
    // Sockets want a short path: the runtime folder is a private one of its own in /tmp.
    char pattern[] = "/tmp/ovrun-cs-XXXXXX";
    const fs::path runtime = mkdtemp(pattern);
    const std::string program = platform::ModuleDirectory(reinterpret_cast<const void*>(&ShowClientShell)) +
                                "/ClientShell";
    const fs::path shots = output / "clientshell";
    fs::create_directories(shots);
    // The service's front page for the home page, named in the deployment the client reads.
    testbed::HomePage home(api.Ca());
    home.Start();
    testbed::DeploymentOptions options;
    options.frontPage = home.FrontPage();
    const std::string deploymentPath = api.WriteDeploymentFile((output / "clientshell-deploy").string(), options);
    const char* deployment = deploymentPath.c_str();
    auto environment = [&](const std::string& deploymentFile) {
        std::vector<std::string> values{"DISPLAY=" + screen.Name(), "OV_DEPLOYMENT=" + deploymentFile,
                                        "XDG_DATA_HOME=" + data.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                        "QT_QPA_PLATFORM=xcb",
                                        // The home page's web engine on a virtual screen without a GPU.
                                        "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu"};
        if (geteuid() == 0) values.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        return values;
    };
    Print("   ClientShell %s on virtual display %s, shots in %s\n", program.c_str(), screen.Name().c_str(),
                shots.c_str());

    // The program's toolkit gives up at once on a display it cannot reach: wait until the desk
    // takes connections.
    Check(testbed::Eventually([&] { return testbed::DesktopUser(screen.Name()).Connected(); }, 10s),
          "the virtual display takes connections");

    const int startsBefore = StartRequests(api);
    const auto started = std::chrono::steady_clock::now();
    testbed::ClientShellProcess first(program, shots.string(), environment(deployment ? deployment : ""), {"-n"});
    const bool shown = testbed::Eventually([&] { return Shows(screen.Name(), first, {"晴舟岚机"}); }, 20s);
    const auto firstScreen =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    Check(shown, "its first screen is on the display");
    if (!shown) Print("   its errors: %s\n", first.errors().c_str());
    const fs::path frameShot = shots / "clientshell-frame.png";
    Check(Shoot(screen.Name(), first, {"晴舟岚机", "MsgPopup"}, frameShot),
          "the main window with the toast \"更新完成\" shot");
    const auto homeRequest = home.WaitForRequest("/", 20s);
    Check(homeRequest.has_value() && homeRequest->tls && homeRequest->query.rfind("fromType=qt&a=", 0) == 0,
          "the home page asked the service's front page over HTTPS, with its query");
    if (homeRequest) Print("   home page query: %s\n", homeRequest->query.c_str());
    // Once the toast has gone, the page has long been drawn.
    testbed::Eventually([&] { return !Shows(screen.Name(), first, {"MsgPopup"}); }, 10s);
    const fs::path homeShot = shots / "clientshell-home.png";
    Check(Shoot(screen.Name(), first, {"晴舟岚机"}, homeShot), "the main window on the service's home page shot");
    Check(first.waitForOutput("卡顿点2", 20s), "CoreLink started (\"卡顿点2\")");
    Check(testbed::Eventually([&] { return StartRequests(api) > startsBefore; }, 10s),
          "CoreLink's start-up statistics request reached the service");

    testbed::ClientShellProcess second(program, shots.string(), environment(deployment ? deployment : ""));
    const int secondExit = second.waitForExit(20s);
    Check(secondExit == 0 && second.output().empty(), "a second copy exits 0 at once, with no window");
    Check(first.quit(20s) == 0, "the quit command (SIGTERM) ends the first copy with 0");
    Check(CoreLinkLog(data).find("close CoreLink success") != std::string::npos, "its quit closed CoreLink");

    testbed::ClientShellProcess lost(program, shots.string(), environment((output / "nowhere.json").string()));
    const fs::path boxShot = shots / "clientshell-no-deployment.png";
    Check(Shoot(screen.Name(), lost, {"晴舟岚机", "文件错误"}, boxShot), "without a deployment file, CoreLink's message in a box, shot");
    Check(lost.output().find("卡顿点2") == std::string::npos, "and CoreLink did not start");
    Check(lost.quit(20s) == 0, "the quit command ends it with the box open");

    Print("   time to the first screen: %lld ms\n", static_cast<long long>(firstScreen.count()));
    Print("   shot: %s\n   shot: %s\n   shot: %s\n", frameShot.c_str(), homeShot.c_str(), boxShot.c_str());
    std::error_code error;
    fs::remove_all(runtime, error);
}
