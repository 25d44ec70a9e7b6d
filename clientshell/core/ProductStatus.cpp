/*
 * Keeps each product code's status record and GlobalContext's one queued product code in step as a
 * connection moves: joining, leaving or finishing the queue, connecting, hearing the service and
 * signing out. A product in use also gets an entry in ProductObjectRegistry.
 */
#include "core/ProductStatus.h"

#include "core/GlobalContext.h"

void PD_Data::setStatus(PD_Status next) {
    if (status == next) return;
    std::lock_guard<std::mutex> publishing(lock);
    status = next;
}

PD_Data& productRecord(const std::string& productCode) {
    PD_Data& record = (*ProductRegistry::instance())[productCode];
    // The code is written on every call, so a record that operator[] has just made carries its own
    // code.
    record.productCode = productCode;
    return record;
}

namespace productStatus {
namespace {

_MT_SAFE_<std::string>& queued() { return GlobalContext::instance().queueProductCode; }

void markInUse(const std::string& productCode) {
    if (productCode.empty()) return;
    // Besides status 1, a null entry under the code in ProductObjectRegistry marks the product as
    // in use.
    productRecord(productCode).setStatus(kStatusInUse);
    (*ProductObjectRegistry::instance())[productCode] = nullptr;
}

}  // namespace

void joinedQueue(const std::string& productCode) {
    if (productCode.empty()) return;
    const std::string before = queued().get();
    // Joining A while B is queued sends B back to 0, makes A the queued code and gives A status 2.
    // Rejoining the product already queued leaves it at 2.
    if (!before.empty() && before != productCode && productRecord(before).status == kStatusQueued) {
        productRecord(before).setStatus(kStatusNone);
    }
    queued().set(productCode);
    productRecord(productCode).setStatus(kStatusQueued);
}

void leftQueue() {
    const std::string before = queued().get();
    // A queued product whose status changed meanwhile keeps the queue text.
    if (before.empty() || productRecord(before).status != kStatusQueued) return;
    productRecord(before).setStatus(kStatusNone);
    queued().set(std::string());
}

void queueSucceeded(const std::string& productCode) {
    queued().set(std::string());
    markInUse(productCode);
}

void connected(const std::string& productCode) { markInUse(productCode); }

void serviceStatusHeard(const std::string& productCode, bool inUse) {
    if (productCode.empty()) return;
    PD_Data& record = productRecord(productCode);
    // While this product is the queued one, "in use" ends the queue and "not in use" changes
    // nothing. For example, if A is queued and the service says A is not in use, A stays at 2.
    if (queued().get() == productCode && record.status == kStatusQueued) {
        if (inUse) {
            record.setStatus(kStatusInUse);
            queued().set(std::string());
        }
        return;
    }
    record.setStatus(inUse ? kStatusInUse : kStatusNone);
}

}  // namespace productStatus

void resetProductsOnSignOut(bool signedIn) {
    if (signedIn) return;
    // The records are kept and only set back to 0.
    for (auto& entry : *ProductRegistry::instance()) entry.second.setStatus(kStatusNone);
    ProductObjectRegistry::instance()->clear();
    GlobalContext::instance().queueProductCode.set(std::string());
}
