// The connection parameters SetConnectParam stores and the player starts read. The front end
// sets them on its thread while a push thread may be starting a player: both go through one
// lock, so a start never sees half of an update.
#pragma once

#include "core/SessionState.h"

namespace corelink {

ConnectParams CurrentConnectParams();

}  // namespace corelink
