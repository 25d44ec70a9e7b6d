/*
 * Lists the machine's network interfaces other than loopback, each with its hardware address and
 * first IPv4 address, from getifaddrs, unless a test has installed its own source. The test source
 * is kept as a shared_ptr under a mutex. ListAdapters copies that pointer out and calls the source
 * outside the lock. When the chosen source fails, the list is left empty.
 */
#include "platform/Adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace platform {
namespace {

std::mutex sourceMutex;
std::shared_ptr<const std::function<bool(std::vector<Adapter>&)>> fakeSource;

// The text an adapter's address keeps until an IPv4 address is seen; RealListAdapters also
// compares against it, so only the first IPv4 address of each interface is kept.
constexpr char kNoAddress[] = "0.0.0.0";

// Linear search by name. A missing name is appended with an empty hardware address and kNoAddress,
// so an interface that getifaddrs lists several times gives one entry, in first-seen order.
Adapter& EntryFor(std::vector<Adapter>& adapters, const char* name) {
    auto it =
        std::find_if(adapters.begin(), adapters.end(), [&](const Adapter& a) { return a.name == name; });
    if (it != adapters.end()) return *it;
    adapters.push_back(Adapter{name, {}, kNoAddress});
    return adapters.back();
}

bool RealListAdapters(std::vector<Adapter>& adapters) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);

    // getifaddrs gives one entry per (interface, address): an AF_PACKET entry with the
    // hardware address, then one per IPv4 or IPv6 address.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        // The entry is made before the null-address check, so an interface with no addresses still
        // appears in the list.
        Adapter& adapter = EntryFor(adapters, entry->ifa_name);
        if (entry->ifa_addr == nullptr) continue;

        if (entry->ifa_addr->sa_family == AF_PACKET && adapter.hardwareAddress.empty()) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // sll_halen is clamped to the size of the sll_addr array, so the copy never reads past
            // it.
            size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
            adapter.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
        } else if (entry->ifa_addr->sa_family == AF_INET && adapter.firstIpAddress == kNoAddress) {
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr)
                adapter.firstIpAddress = text;
        }
    }
    return true;
}

}  // namespace

bool ListAdapters(std::vector<Adapter>& adapters) {
    adapters.clear();
    std::shared_ptr<const std::function<bool(std::vector<Adapter>&)>> source;
    {
        std::lock_guard<std::mutex> lock(sourceMutex);
        source = fakeSource;
    }
    // A copied shared_ptr keeps the fake alive even if another thread replaces it during the call.
    bool ok = source ? (*source)(adapters) : RealListAdapters(adapters);
    if (!ok) adapters.clear();
    return ok;
}

void SetAdapterSourceForTesting(std::function<bool(std::vector<Adapter>&)> source) {
    // An empty function becomes null, which brings back getifaddrs. The shared copy is built
    // before the lock is taken.
    auto replacement =
        source ? std::make_shared<const std::function<bool(std::vector<Adapter>&)>>(std::move(source))
               : nullptr;
    std::lock_guard<std::mutex> lock(sourceMutex);
    fakeSource = std::move(replacement);
}

}  // namespace platform
