#include "Serve.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeskSteps.h"
#include "QueueRoad.h"
#include "Report.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/HomePage.h"
#include "testbed/ImageHost.h"
#include "testbed/OpenPlatforms.h"
#include "testbed/ProbeServer.h"
#include "testbed/RemoteMachine.h"
#include "testbed/UpdateStage.h"
#include "testbed/WebApi.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::Print;

volatile std::sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

// The version this client is: the update server offers it, so no update is pressed on the
// person, and "版本信息" has a server to ask.
constexpr char kOfferedVersion[] = "6.2.3.0";
// The desk user's phone, for the SMS sign-in.
constexpr char kPhone[] = "13800000009";

// A few data centres the speed test can tell apart, each a probe server with its own round trip.
void ServeDataCentres(testbed::WebApi& api, const testbed::ProbeFarm& farm) {
    const char* titles[] = {"华东一区", "华北一区", "华南一区", "西南一区"};
    testbed::DataCentreModule standard;
    standard.resid = "3";
    standard.name = "标准型";
    standard.config_desc = "4核8G";
    const std::vector<uint16_t> ports = farm.Ports();
    for (size_t i = 0; i < ports.size(); ++i) {
        standard.entries.push_back(testbed::ProbedCentre(std::to_string(i + 1), titles[i % 4], ports[i]));
    }
    api.SetDataCentres({standard});
}

// Prints the SMS codes sent since the last call and the orders placed since then, with the link
// their QR code carries.
class Announcer {
  public:
    explicit Announcer(const testbed::WebApi& api) : api_(api) {}

    void Poll() {
        const std::vector<testbed::RecordedRequest> requests = api_.RequestsTo("/api/smsCtrl.php");
        for (; smsSeen_ < requests.size(); ++smsSeen_) {
            const std::string mobile = FieldOf(requests[smsSeen_], "mobile");
            const std::optional<testbed::SentSms> sms = api_.LastSms(mobile);
            if (!sms || codes_[mobile] == sms->code) continue;
            codes_[mobile] = sms->code;
            Print("SMS code for %s: %s\n", mobile.c_str(), sms->code.c_str());
        }
        const std::vector<testbed::ChargeOrder> orders = api_.Orders();
        for (; ordersSeen_ < orders.size(); ++ordersSeen_) {
            const testbed::ChargeOrder& order = orders[ordersSeen_];
            Print("order %s of %s, %d: %s\n", order.paycode.c_str(), order.user.c_str(), order.money,
                  testbed::PaymentLink(order).c_str());
        }
    }

  private:
    static std::string FieldOf(const testbed::RecordedRequest& request, const std::string& name) {
        for (const auto& [field, value] : request.form) {
            if (field == name) return value;
        }
        return {};
    }

    const testbed::WebApi& api_;
    size_t smsSeen_ = 0, ordersSeen_ = 0;
    std::map<std::string, std::string> codes_;
};

// The second tile's product queues, slowly enough for a person to watch the places count down,
// and is offered a free machine; every other is handed one once the user confirms. While the
// user holds a machine of a product, the service names it again ("回到游戏" goes on with it).
// The queued one's tile, if any.
std::optional<testbed::HomePage::Tile> PlanConnections(testbed::WebApi& api,
                                                       const std::vector<testbed::HomePage::Tile>& tiles) {
    const std::optional<testbed::HomePage::Tile> queued =
        tiles.size() > 1 ? std::optional<testbed::HomePage::Tile>(tiles[1]) : std::nullopt;
    testbed::ConnectPlan direct;
    direct.statuses = {107};
    direct.offersHeld = true;
    for (const testbed::Product& product : api.CurrentCatalogue().products) {
        if (!queued || product.productcode != queued->code) {
            api.SetConnectPlan(testbed::kDefaultUser, product.productcode, direct);
        }
    }
    if (queued) PlanQueueRoad(api, queued->code, QueuePace::kOwnClock);
    return queued;
}

// The client on a person's display keeps what their desktop gives it, unlike one on the test
// desktop: their session bus (the accessibility bridge, notifications, an input method), their
// runtime folder (the sound server's socket) and their GPU, Qt Quick drawing as on their PC.
// Only what ties it to the test bed is set: its data folder, the deployment file and what the
// stand-in updater reads (`updater`); Qt on X, where the player's window is; and, as root, the
// web engine's sandbox off.
std::vector<std::string> PersonEnvironment(const fs::path& data, const std::string& deployment,
                                           std::vector<std::string> updater) {
    std::vector<std::string> environment{"XDG_DATA_HOME=" + data.string(), "OV_DEPLOYMENT=" + deployment,
                                         "QT_QPA_PLATFORM=xcb"};
    for (std::string& entry : testbed::RootWebEngineEnvironment()) environment.push_back(std::move(entry));
    for (std::string& entry : updater) environment.push_back(std::move(entry));
    return environment;
}

std::string CommandLine(const std::vector<std::string>& environment, const std::string& program) {
    std::string line = "env";
    for (const std::string& entry : environment) line += " '" + entry + "'";
    return line + " '" + program + "'";
}

}  // namespace

int Serve(const fs::path& output) {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    testbed::WebApi api;
    api.Start();
    testbed::ImageHost pictures(api.Ca(), api.CurrentCatalogue());
    pictures.Start();
    api.ServePicturesFrom([&pictures](const std::string& address) { return pictures.UrlOf(address); });
    testbed::HomePage home(api.Ca());
    home.Start();
    const std::vector<testbed::HomePage::Tile> tiles =
        testbed::CatalogueTiles(api.CurrentCatalogue(), pictures, 3);
    home.SetTiles(tiles);
    testbed::OpenPlatforms platforms(api.Ca());
    platforms.Start();
    testbed::ProbeFarm farm({8ms, 24ms, 50ms, 90ms});
    ServeDataCentres(api, farm);

    // Every connection, straight or through the queue, is handed this one machine.
    testbed::MachineConfig config;
    config.sessionKey = "3b9e6d2f8a1c4e7b0d5a2f8c6e1b4d97";
    config.idKeeperPassPhrase = api.Keys().idKeeperPassPhrase;
    config.repairKey = api.Keys().repairKey;
    testbed::RemoteMachine machine(config);
    machine.Start();
    api.SetMachineFiller([&machine](testbed::Machine& record) { machine.Describe(record); });
    const std::optional<testbed::HomePage::Tile> queued = PlanConnections(api, tiles);

    testbed::UpdateStage update(api.Ca(), (output / "install").string(), kOfferedVersion);
    testbed::DeploymentOptions options;
    options.frontPage = home.FrontPage();
    options.clientShellValues = platforms.DeploymentValues();
    update.Fill(options);
    const fs::path deployFolder = output / "deploy";
    const std::string deployment = api.WriteDeploymentFile(deployFolder.string(), options);

    const fs::path data = output / "data";
    fs::create_directories(data);
    const char* display = std::getenv("DISPLAY");
    const bool onDisplay = display && *display;
    const std::vector<std::string> environment =
        PersonEnvironment(data, deployment, update.Environment((deployFolder / "ca.pem").string()));

    testbed::TestUser user = *api.User(testbed::kDefaultUser);
    user.profile.phone = kPhone;
    api.AddUser(user);
    Print("web API: %s (gateway %s)\n", api.BaseOf("productionApi").c_str(),
          api.BaseOf("productionGateway").c_str());
    Print("deployment file: %s\n", deployment.c_str());
    if (queued)
        Print("products: %s goes through the queue, every other connects at once\n", queued->name.c_str());
    Print("sign-in phone: %s (or account %s, password %s)\n", kPhone, testbed::kDefaultUser,
          testbed::kDefaultPassword);

    const std::string program = ClientShellProgram();
    std::optional<testbed::ClientShellProcess> client;
    if (onDisplay) {
        client.emplace(program, output.string(), environment);
        Print("ClientShell started on display %s (its output in %s)\n", display, output.c_str());
    } else {
        Print("no DISPLAY: start ClientShell on a display with\n  %s\n",
              CommandLine(environment, program).c_str());
    }
    Print("serving until Ctrl+C\n");

    Announcer announcer(api);
    while (!g_stop) {
        announcer.Poll();
        // The person quit it (or it failed): the test bed stays up for another.
        if (int code = client ? client->waitForExit(0ms) : -1; code != -1) {
            client.reset();
            Print("ClientShell ended (exit code %d); still serving until Ctrl+C, start it again with\n  %s\n", code,
                  CommandLine(environment, program).c_str());
        }
        std::this_thread::sleep_for(200ms);
    }

    Print("stopping\n");
    if (client) client->quit(20s);
    client.reset();
    api.SetMachineFiller({});
    machine.Stop();
    farm.Stop();
    platforms.Stop();
    home.Stop();
    pictures.Stop();
    api.Stop();
    Print("stopped\n");
    return 0;
}
