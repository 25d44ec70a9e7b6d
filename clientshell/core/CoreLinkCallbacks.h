// CoreLink's callbacks: the event and connection callbacks turned into look-ups of handlers by
// message type, and the URL callback. The first two run on CoreLink's threads, never on the GUI
// thread; a handler's result goes back to CoreLink as the callback's result, which for a prompt
// is the user's answer (0: accept or go on).
#pragma once

#include <functional>

#include "core/GlobalMap.h"

namespace Structure {

// One event-callback call. `data` is CoreLink's and valid only until the callback returns:
// a handler that hands it to another thread copies it first.
struct _CB_PARAM_ {
    const void* data = nullptr;
    int length = 0;
    int value1 = 0;
    int value2 = 0;
};

// One connection-callback call; same lifetime rules.
struct _CONN_CB_PARAM_ {
    const char* data = nullptr;
    int length = 0;
};

}  // namespace Structure

// Event-message handlers by EventCode, and connection-message handlers by ConnectCode: filled
// on the GUI thread before CoreLink starts, only read afterwards.
using EventHandlers = GlobalMap<int, std::function<int(Structure::_CB_PARAM_&)>>;
using ConnectHandlers = GlobalMap<int, std::function<int(Structure::_CONN_CB_PARAM_&)>>;

// The EventCallback handed to InitCoreLink. A type without a handler is declined with 1.
int msgCallback(int type, const void* data, int length, int value1, int value2);

// The ConnectCallback handed to every ConnectServer call. A type without a handler: 1.
int connCallback(int type, const char* text, int length);

// The URL callback handed to InitCoreLink: CoreLink calls it on the thread that called
// GotoUrl; the address is opened with the desktop's browser on the GUI thread. It carries
// the user's sign-in, so it is never logged.
void openUrlCallback(const char* url);
