// The front end's callbacks, stored at InitCoreLink and kept until the process ends.
#pragma once

#include "corelink.h"

namespace corelink {

struct StoredCallbacks {
    EventCallback event = nullptr;
    OpenUrlCallback openUrl = nullptr;
};

StoredCallbacks& Callbacks();

}  // namespace corelink
