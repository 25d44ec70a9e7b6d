/*
 * Opens and closes loopback ENet hosts for the test bed's peers. Each open is paired with one ENet
 * deinitialisation, either in the close or in the failure path. A requested port of 0 is resolved
 * by reading the socket's bound address back.
 */
#include "EnetHost.h"

#include "CloseOnExec.h"

#include <stdexcept>
#include <string>

namespace testbed {

ENetHost* OpenLoopbackEnetHost(const char* owner, uint16_t port, size_t peers, uint16_t* boundPort) {
    enet_initialize();
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    // One channel, and zero for both bandwidth arguments, which ENet takes as unlimited.
    ENetHost* host = enet_host_create(&address, peers, 1, 0, 0);
    ENetAddress bound{};
    if (host == nullptr || enet_socket_get_address(host->socket, &bound) < 0) {
        if (host != nullptr) enet_host_destroy(host);
        enet_deinitialize();
        throw std::runtime_error(std::string(owner) + ": cannot open an ENet host on 127.0.0.1");
    }
    CloseOnExec(host->socket);
    *boundPort = bound.port;
    return host;
}

void CloseLoopbackEnetHost(ENetHost*& host) {
    if (host == nullptr) return;
    enet_host_destroy(host);
    host = nullptr;
    enet_deinitialize();
}

}  // namespace testbed
