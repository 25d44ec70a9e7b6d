// The front end's callbacks, stored at InitCoreLink and kept until the process ends.
#pragma once

#include "corelink.h"

namespace corelink {

struct StoredCallbacks {
    EventCallback event = nullptr;
    OpenUrlCallback openUrl = nullptr;
};

StoredCallbacks& Callbacks();

// Calls the stored event callback with an EventCode and its arguments (see corelink.h) and
// returns its answer; 1, a decline, when none is stored. No lock is held during the call:
// the receiver may take its time over a question.
int RaiseEvent(int code, const void* data, int length, int value1, int value2);

}  // namespace corelink
