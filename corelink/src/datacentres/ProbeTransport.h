// What the speed test needs of a connection to one data centre's probe server. The engine
// is written against this, so its statistics can be checked with a scripted transport and
// a fake clock; the real one speaks ENet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corelink {

class ProbeTransport {
public:
    virtual ~ProbeTransport() = default;

    // Connects to the probe server (host name or dotted IPv4 address). The speed test does
    // not look at the outcome: without a connection its probes simply time out.
    virtual void Connect(const std::string& host, uint16_t port) = 0;

    // Sends one probe reliably and flushes it at once. False when nothing was sent (no
    // connection yet, or the send was refused).
    virtual bool Send(const uint8_t* data, size_t size) = 0;

    enum class WaitResult {
        Reply,    // a packet arrived from the server; its bytes are in reply
        Timeout,  // nothing happened within the wait
        Other,    // a connect, disconnect or other event: wait again
        Failed,   // the wait itself failed, or there is no connection host
    };
    virtual WaitResult Wait(uint32_t waitMs, std::vector<uint8_t>& reply) = 0;
};

// The ENet transport of one probe: starts ENet, owns one client host, stops ENet when
// destroyed. Connect waits up to 5000 ms and counts an unanswered connect as connected.
std::unique_ptr<ProbeTransport> MakeEnetProbeTransport();

}  // namespace corelink
