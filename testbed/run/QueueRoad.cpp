#include "QueueRoad.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ClientShellRoad.h"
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
using ovrun::Print;

// The queue dialog's title, and the offer the service makes (the free-resource dialog is
// titled with it).
constexpr char kQueueTitle[] = "排队中";
constexpr char kOfferText[] = "华南一区有空闲机器，是否切换？";
constexpr char kOfferResid[] = "R-road";
constexpr char kMainTitle[] = "晴舟岚机";

// The client's first window that is neither the main window, the floating ball, a toast nor one
// of `known`.
std::string NewWindow(const std::string& display, const testbed::ClientShellProcess& client,
                      const std::vector<std::string>& known) {
    std::string found;
    testbed::Eventually(
        [&] {
            for (const std::string& title : testbed::VisibleWindowTitlesOf(display, client.pid())) {
                if (title.empty() || title == kMainTitle || title == road::kBallTitle || title == "MsgPopup" ||
                    std::find(known.begin(), known.end(), title) != known.end()) {
                    continue;
                }
                found = title;
                return true;
            }
            return false;
        },
        20s);
    return found;
}

bool Showing(const std::string& display, const testbed::ClientShellProcess& client,
             const std::string& title) {
    const std::vector<std::string> shown = testbed::VisibleWindowTitlesOf(display, client.pid());
    return std::find(shown.begin(), shown.end(), title) != shown.end();
}

// The screen once the window of that title shows, with a moment for its painting.
bool ShootWhenShown(const std::string& display, const testbed::ClientShellProcess& client,
                    const std::string& title, const fs::path& shot) {
    if (!testbed::Eventually([&] { return Showing(display, client, title); }, 20s)) return false;
    std::this_thread::sleep_for(300ms);
    return testbed::SaveScreenshot(display, shot.string());
}

bool PressReturnIn(const std::string& display, const std::string& title) {
    testbed::DesktopUser user(display);
    if (!user.FocusWindowTitled(title, 10s)) return false;
    user.PressKey(XK_Return);
    user.ReleaseKey(XK_Return);
    return true;
}

}  // namespace

void PlanQueueRoad(testbed::WebApi& api, const std::string& product) {
    testbed::ConnectPlan plan;
    plan.statuses = {105, 107};  // no free machine: queue; after the offer: confirm, then a machine
    api.SetConnectPlan(testbed::kDefaultUser, product, plan);
    testbed::QueuePlan queue;
    queue.places = {3, 2, 1};
    // Long enough for a person, and a shot, to see each place.
    queue.interval = 1500ms;
    queue.readyAtEnd = false;
    testbed::FreeResourceOffer offer;
    offer.resid = kOfferResid;
    offer.productcode = product;
    offer.msg = kOfferText;
    queue.offerAtEnd = offer;
    api.SetQueuePlan(testbed::kDefaultUser, queue);
}

void ShowQueueRoad(testbed::WebApi& api, const std::string& display,
                   const testbed::ClientShellProcess& client, testbed::RemoteMachine& machine,
                   const std::string& product, const fs::path& shots) {
    ovrun::Step("ClientShell: a product through the queue dialog and the free resource offered meanwhile");
    const int handshakesBefore = machine.Handshakes();
    const std::string join = NewWindow(display, client, {kQueueTitle});
    Check(!join.empty() && PressReturnIn(display, join),
          "the service has no free machine: Return joins the queue");
    if (!join.empty()) Print("   the question: %s\n", join.c_str());

    const fs::path queueShot = shots / "queue-dialog.png";
    Check(ShootWhenShown(display, client, kQueueTitle, queueShot),
          "the queue dialog with the first place, shot");
    const auto pushed = [&client](int place) {
        return client.errors().find("event 8: " + std::to_string(place) + " ") != std::string::npos;
    };
    Check(testbed::Eventually([&] { return pushed(2) && pushed(1); }, 20s),
          "the places 2 and 1 pushed over the push channel reached the dialog");
    const fs::path lastPlaceShot = shots / "queue-dialog-last.png";
    Check(ShootWhenShown(display, client, kQueueTitle, lastPlaceShot),
          "the queue dialog at the last place, shot");

    const fs::path offerShot = shots / "free-resource-dialog.png";
    Check(ShootWhenShown(display, client, kOfferText, offerShot), "the free resource offered, shot");
    Check(!Showing(display, client, kQueueTitle), "the offer closed the queue dialog");
    Check(PressReturnIn(display, kOfferText), "Return takes \"确定\"");
    Check(testbed::Eventually(
              [&] {
                  const std::vector<std::string> taken = api.Connections(testbed::kDefaultUser).takenOffers;
                  return std::find(taken.begin(), taken.end(), kOfferResid) != taken.end();
              },
              20s),
          "the service gave the user the offered resource");

    const std::string confirm = NewWindow(display, client, {kQueueTitle, kOfferText});
    Check(!confirm.empty() && PressReturnIn(display, confirm), "the connection after it: Return confirms");
    Check(machine.WaitFor([&] { return machine.Handshakes() > handshakesBefore; }, 30s),
          "the player reached the simulated machine");
    const size_t framesBefore = machine.SentFrames().size();
    Check(machine.WaitFor([&] { return machine.SentFrames().size() >= framesBefore + 60; }, 30s),
          ("the player streams " + product).c_str());
    Print("   shot: %s\n   shot: %s\n   shot: %s\n", queueShot.c_str(), lastPlaceShot.c_str(),
          offerShot.c_str());
}
