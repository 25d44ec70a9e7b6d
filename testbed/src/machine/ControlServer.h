// The remote machine's control-stream server: one player connection at a time, the four-step
// handshake with its scripted faults, the record of everything the player sent, and notices
// on demand.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "machine/MachineSignal.h"
#include "testbed/RemoteMachine.h"

namespace testbed {

class ControlServer {
  public:
    // Called on the server's thread with no lock of the server held.
    struct Events {
        // The start parameters of the current connection were accepted; `size` is the size the
        // reply gave.
        std::function<void(const StartParameters&, Resolution size)> negotiated;
        std::function<void(const ControlCommand&)> command;
        std::function<void()> connectionEnded;
    };

    ControlServer(const MachineConfig& config, MachineSignal& signal, Events events);
    ~ControlServer();

    void Start();
    void Stop();
    uint16_t Port() const { return port_; }

    void ScriptFault(HandshakeStep step, StepFault fault, int times);
    void ClearFaults();
    bool Send(const std::vector<uint8_t>& bytes);
    void DropConnection();

    std::vector<ControlMessage> Messages() const;
    std::vector<MachineClock::time_point> KeepAlives() const;
    std::vector<ControlCommand> Commands() const;
    std::optional<IdentityMessage> LastIdentity() const;
    std::optional<StartParameters> LastStartParameters() const;
    std::optional<StartApplication> LastStartApplication() const;
    int Connections() const;
    int Handshakes() const;
    bool Connected() const;

  private:
    // Owned by the server's thread; `fd` is also read by senders under connectionMutex_.
    struct Connection {
        int fd = -1;
        std::vector<uint8_t> pending;  // bytes of a message not yet complete
        bool identified = false;
        bool muted = false;  // a reply stalled: nothing more is sent
    };

    void Run();
    void Accept();
    void Read();
    void EndConnection();
    void Handle(uint16_t type, std::vector<uint8_t> body);
    void OnIdentity(const std::vector<uint8_t>& body);
    void OnResolutions();
    void OnStartParameters(const std::vector<uint8_t>& body);
    void OnStartApplication(const std::vector<uint8_t>& body);
    StepFault TakeFault(HandshakeStep step);
    void Reply(StepFault fault, const std::vector<uint8_t>& message);

    const MachineConfig& config_;
    MachineSignal& signal_;
    Events events_;

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex connectionMutex_;  // serialises sends and the closing of the socket
    Connection connection_;

    mutable std::mutex recordMutex_;
    std::map<HandshakeStep, std::pair<StepFault, int>> faults_;
    std::deque<ControlMessage> messages_;
    std::deque<MachineClock::time_point> keepAlives_;
    std::deque<ControlCommand> commands_;
    std::optional<IdentityMessage> identity_;
    std::optional<StartParameters> startParameters_;
    std::optional<StartApplication> startApplication_;
    int connections_ = 0;
    int handshakes_ = 0;
    bool connected_ = false;
};

}  // namespace testbed
