// ENet hosts of the test bed's peers: one channel, on 127.0.0.1 only.
#pragma once

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

namespace testbed {

// Opens a host on 127.0.0.1:port (0: an ephemeral port), ENet initialised for it, and sets
// *boundPort to the port it got. Throws std::runtime_error naming `owner` when it cannot.
ENetHost* OpenLoopbackEnetHost(const char* owner, uint16_t port, size_t peers, uint16_t* boundPort);
// Destroys a host opened above (nothing when null), releases ENet for it and nulls the pointer.
void CloseLoopbackEnetHost(ENetHost*& host);

}  // namespace testbed
