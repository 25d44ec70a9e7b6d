// The real probe transport: ProbeTransport over one UdpProbeClient.
#include "datacentres/ProbeTransport.h"
#include "datacentres/UdpProbeClient.h"

namespace corelink {
namespace {

class EnetProbeTransport final : public ProbeTransport {
  public:
    // Each probe starts and stops ENet for itself, overlapping other probes. That is safe:
    // ENet's start and stop keep no state of their own on Linux (what they wrap elsewhere,
    // the socket library and the timer resolution, is reference-counted by the system).
    EnetProbeTransport() { enet_initialize(); }
    ~EnetProbeTransport() override { client_.Close(); }

    void Connect(const std::string& host, uint16_t port) override {
        client_.Create();
        client_.Connect(event_, host.c_str(), port);
    }

    bool Send(const uint8_t* data, size_t size) override { return client_.Send(event_, data, size); }

    WaitResult Wait(uint32_t waitMs, std::vector<uint8_t>& reply) override {
        if (client_.Service(event_, waitMs) != UdpProbeClient::ServiceResult::Ok) return WaitResult::Failed;
        switch (event_.type) {
            case UdpProbeEvent::kReceive:
                reply.clear();
                if (event_.packet->dataLength > 0)
                    reply.assign(event_.packet->data, event_.packet->data + event_.packet->dataLength);
                UdpProbeClient::DestroyPacket(event_);
                return WaitResult::Reply;
            case UdpProbeEvent::kNothing:
                return WaitResult::Timeout;
            default:
                return WaitResult::Other;
        }
    }

  private:
    UdpProbeClient client_;
    UdpProbeEvent event_;
};

}  // namespace

std::unique_ptr<ProbeTransport> MakeEnetProbeTransport() { return std::make_unique<EnetProbeTransport>(); }

}  // namespace corelink
