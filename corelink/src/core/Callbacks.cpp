/*
 * Copies the callback pointer once, so the null check and the call use the same value.
 */
#include "core/Callbacks.h"

namespace corelink {

int RaiseEvent(int code, const void* data, int length, int value1, int value2) {
    const EventCallback event = Callbacks().event;
    return event ? event(code, data, length, value1, value2) : 1;
}

}  // namespace corelink
