/*
 * Sets up, and then follows, a connection through the service's queue. PlanQueueRoad must run
 * before the connection starts. It makes the connect answer queue the user, lists the places to
 * push, and ends the queue with a free-resource offer instead of readiness. ShowQueueRoad expects
 * a plan stepped by the road: it advances the queue one push at a time with StepQueue and waits
 * after each for the client's output to show the place. It then takes the offer and confirms,
 * until the simulated machine sees a handshake and sends frames.
 */
#include "QueueRoad.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "DeskSteps.h"
#include "Report.h"
#include "testbed/ClientShellProcess.h"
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

// The queue dialog's title, and the offer the service makes (the free-resource dialog is
// titled with it).
constexpr char kQueueTitle[] = "排队中";
constexpr char kOfferText[] = "华南一区有空闲机器，是否切换？";
// The resource id the service must list among the taken offers once the offer is accepted.
constexpr char kOfferResid[] = "R-road";
// The places pushed, the join's answer being the first.
constexpr int kPlaces[] = {3, 2, 1};

}  // namespace

void PlanQueueRoad(testbed::WebApi& api, const std::string& product, QueuePace pace) {
    testbed::ConnectPlan plan;
    plan.statuses = {105, 107};  // no free machine: queue; after the offer: confirm, then a machine
    plan.offersHeld = true;
    api.SetConnectPlan(testbed::kDefaultUser, product, plan);
    testbed::QueuePlan queue;
    queue.places.assign(std::begin(kPlaces), std::end(kPlaces));
    // Long enough for a person to see each place.
    queue.interval = 1500ms;
    // Only kRoadSteps holds each push until StepQueue; with kOwnClock the 1.5 s interval moves the
    // queue on.
    queue.stepped = pace == QueuePace::kRoadSteps;
    queue.readyAtEnd = false;
    testbed::FreeResourceOffer offer;
    offer.resid = kOfferResid;
    offer.productcode = product;
    offer.msg = kOfferText;
    queue.offerAtEnd = offer;
    api.SetQueuePlan(testbed::kDefaultUser, queue);
}

void ShowQueueRoad(testbed::WebApi& api, const DeskSteps& desk, testbed::RemoteMachine& machine,
                   const std::string& product) {
    ovrun::Step("ClientShell: a product through the queue dialog and the free resource offered meanwhile");
    const testbed::ClientShellProcess& client = desk.client();
    const fs::path& shots = desk.shots();
    const int handshakesBefore = machine.Handshakes();
    const std::string join = desk.NewWindow({kQueueTitle});
    Check(!join.empty() && desk.PressReturnIn(join),
          "the service has no free machine: Return joins the queue");
    if (!join.empty()) Print("   the question: %s\n", join.c_str());

    const fs::path queueShot = shots / "queue-dialog.png";
    Check(desk.ShootWhenShown(kQueueTitle, queueShot), "the queue dialog with the first place, shot");
    const auto pushed = [&client](int place) {
        // The trailing space keeps place 3 from matching a logged "event 8: 30 ".
        return client.errors().find("event 8: " + std::to_string(place) + " ") != std::string::npos;
    };
    // Each push waits until the place before it reached the client, and the offer, which closes
    // the dialog, until the last place is shot.
    bool reached = true;
    for (const int place : kPlaces) {
        api.StepQueue(testbed::kDefaultUser);
        // Eventually is called before && reached, so every place is still stepped and waited on
        // after an earlier one failed.
        reached = testbed::Eventually([&] { return pushed(place); }, kMoment) && reached;
    }
    Check(reached, "the places 3, 2 and 1 pushed over the push channel reached the dialog");
    const fs::path lastPlaceShot = shots / "queue-dialog-last.png";
    Check(desk.ShootWhenShown(kQueueTitle, lastPlaceShot), "the queue dialog at the last place, shot");

    // The fourth step, after the three places, delivers the offer.
    api.StepQueue(testbed::kDefaultUser);
    const fs::path offerShot = shots / "free-resource-dialog.png";
    Check(desk.ShootWhenShown(kOfferText, offerShot), "the free resource offered, shot");
    Check(desk.Gone(kQueueTitle), "the offer closed the queue dialog");
    Check(desk.PressReturnIn(kOfferText), "Return takes \"确定\"");
    Check(testbed::Eventually(
              [&] {
                  const std::vector<std::string> taken = api.Connections(testbed::kDefaultUser).takenOffers;
                  return std::find(taken.begin(), taken.end(), kOfferResid) != taken.end();
              },
              kMoment),
          "the service gave the user the offered resource");

    // The confirm dialog is the new window that is neither the queue dialog nor the offer.
    const std::string confirm = desk.NewWindow({kQueueTitle, kOfferText});
    Check(!confirm.empty() && desk.PressReturnIn(confirm), "the connection after it: Return confirms");
    // Handshakes are counted from before the join, so an earlier session on the same machine
    // cannot satisfy this wait.
    Check(machine.WaitFor([&] { return machine.Handshakes() > handshakesBefore; }, kWhile),
          "the player reached the simulated machine");
    const size_t framesBefore = machine.SentFrames().size();
    // At least 60 frames beyond the count at this point, so the check sees a stream rather than a
    // single frame.
    Check(machine.WaitFor([&] { return machine.SentFrames().size() >= framesBefore + 60; }, kWhile),
          ("the player streams " + product).c_str());
    Print("   shot: %s\n   shot: %s\n   shot: %s\n", queueShot.c_str(), lastPlaceShot.c_str(),
          offerShot.c_str());
}
