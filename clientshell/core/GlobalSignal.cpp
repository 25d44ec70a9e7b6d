/*
 * Builds the one GlobalSignal on first call, under a mutex, and connects its status signal to its
 * own slot, which sets a non-null record's status.
 */
#include "core/GlobalSignal.h"

#include <mutex>

#include "core/ProductStatus.h"

GlobalSignal* GlobalSignal::createGlobalSignal() {
    static std::mutex creation;
    static GlobalSignal* object = nullptr;
    std::lock_guard<std::mutex> guard(creation);
    if (!object) {
        object = new GlobalSignal;
        connect(object, &GlobalSignal::SigSetProductStatus, object, &GlobalSignal::slotSetProductStatus);
    }
    return object;
}

void GlobalSignal::slotSetProductStatus(PD_Data* record, int status) {
    if (record) record->setStatus(status);
}
