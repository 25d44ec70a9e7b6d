// The queue road of the real ClientShell: a product whose connection has just been started (a
// tile click) goes through the queue dialog, with the places the service pushes counting down,
// and the free resource offered meanwhile, taken, to a streaming player.
#pragma once

#include <string>

class DeskSteps;

namespace testbed {
class RemoteMachine;
class WebApi;
}  // namespace testbed

// How the service's queue moves on: on its own clock, a place every 1.5 s, for a person trying
// the client; or a push at a time as the road lets it, once it has seen the state before (a slow
// machine may show a state later than the clock would end it).
enum class QueuePace { kOwnClock, kRoadSteps };

// The service's side, set before the connection starts: the connect request for `product`
// queues the user, the places 3, 2 and 1 are pushed, then a free resource is offered, and the
// connection after it is confirmed and handed a machine.
void PlanQueueRoad(testbed::WebApi& api, const std::string& product, QueuePace pace);

// Follows the connection of `product` that the desk user just started in the desk's client, its
// queue planned with QueuePace::kRoadSteps: Return joins the queue, the queue dialog is shot as
// its places count down, the offer is shot and taken with Return, Return confirms the connection,
// and the player streams from `machine` (which the service's machines are pointed at). Shots go
// into the desk's folder.
void ShowQueueRoad(testbed::WebApi& api, const DeskSteps& desk, testbed::RemoteMachine& machine,
                   const std::string& product);
