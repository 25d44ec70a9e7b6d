// The machine's network adapters: the stand-in for the IP Helper adapter list, from which the
// client derives its machine id (the first adapter's hardware address).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct Adapter {
    std::string name;                      // interface name, e.g. "eth0"
    std::vector<uint8_t> hardwareAddress;  // empty for interfaces without one (tunnels)
    std::string firstIpAddress;            // dotted IPv4 text; "0.0.0.0" when it has none
};

// Replaces `adapters` with the machine's adapters, loopback left out, in the order the system
// first lists them (so "the first adapter" stays the same from run to run). Each adapter
// reports its hardware address and its first IPv4 address. Returns false, leaving `adapters`
// empty, only when the list cannot be read; a machine without adapters gives true and none.
bool ListAdapters(std::vector<Adapter>& adapters);

// Makes ListAdapters() call `source` instead; an empty function restores the real list.
void SetAdapterSourceForTesting(std::function<bool(std::vector<Adapter>&)> source);

}  // namespace platform
