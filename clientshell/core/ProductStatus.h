// The product records: one per product code the front end has heard of, with the product's
// status, and the moves a connection makes through them (joined a queue, left it, got a
// machine, connected, service status heard, signed out). GUI thread only, like every user of
// the registry; a worker changes a status through GlobalSignal.
#pragma once

#include <QString>
#include <mutex>
#include <string>
#include <vector>

#include "core/GlobalMap.h"

using PD_Status = int;
inline constexpr PD_Status kStatusNone = 0;
inline constexpr PD_Status kStatusInUse = 1;
inline constexpr PD_Status kStatusQueued = 2;

struct PD_Data {
    std::string productCode;
    PD_Status status = kStatusNone;
    // Held while a status change is published to the widgets that show the product.
    std::mutex lock;

    // Stores the status unless it is the one held already.
    void setStatus(PD_Status next);
};

using ProductRegistry = GlobalMap<std::string, PD_Data>;
// The words a product's status is shown in: 0 an empty text, 1 "扣费中", 2 "排队中".
using StatusTextRegistry = GlobalMap<PD_Status, std::vector<QString>>;
// Entries keyed by product code, set for a product in use; emptied at sign-out.
using ProductObjectRegistry = GlobalMap<std::string, void*>;

// The record of a product code, made with status 0 on first use.
PD_Data& productRecord(const std::string& productCode);

// The connection's stages as they move the records and GlobalContext's queued product. A
// product code that is empty (nothing said which product) changes no record.
namespace productStatus {

// The user joined the queue for `productCode`; a queue for another product was left.
void joinedQueue(const std::string& productCode);
// The user left the queue.
void leftQueue();
// The queue produced a machine for `productCode`.
void queueSucceeded(const std::string& productCode);
// A machine for `productCode` is in use.
void connected(const std::string& productCode);
// The service's answer on `productCode`: in use or not. A product the user still queues
// for stays queued until it is in use.
void serviceStatusHeard(const std::string& productCode, bool inUse);

}  // namespace productStatus

// Run at every sign-in change: once nobody is signed in, every record goes back to 0, the
// product entries go and nobody queues. `signedIn` is the user record's answer.
void resetProductsOnSignOut(bool signedIn);
