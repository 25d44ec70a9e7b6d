#include "testbed/RemoteMachine.h"

#include "machine/ControlServer.h"
#include "machine/VideoSender.h"
#include "machine/Wire.h"

namespace testbed {

struct RemoteMachine::Impl {
    explicit Impl(MachineConfig machineConfig)
        : config(std::move(machineConfig)),
          video(config, signal),
          control(config, signal,
                  ControlServer::Events{
                      [this](const StartParameters& p, Resolution size) {
                          video.Negotiated(size, p.fps, p.startMbps);
                      },
                      [this](const ControlCommand& command) { OnCommand(command); },
                      [this] { video.Halt(); },
                  }) {}

    void OnCommand(const ControlCommand& command) {
        switch (command.subCode) {
            case kKeyFrameRequestSubCode:
                video.RequestKeyFrame();
                break;
            case kSetBitrateSubCode:
                video.SetBitrate(command.value1);
                break;
            case kDisconnectSubCode:
                video.Halt();
                break;
            default:
                break;
        }
    }

    const MachineConfig config;
    MachineSignal signal;
    VideoSender video;  // before the control server, whose events it serves
    ControlServer control;
};

RemoteMachine::RemoteMachine(MachineConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

RemoteMachine::~RemoteMachine() { Stop(); }

void RemoteMachine::Start() {
    impl_->video.Start();
    try {
        impl_->control.Start();
    } catch (...) {
        impl_->video.Stop();
        throw;
    }
}

void RemoteMachine::Stop() {
    // The control server's last events reach the video sender, so it stops first.
    impl_->control.Stop();
    impl_->video.Stop();
}

MachinePorts RemoteMachine::Ports() const {
    MachinePorts ports;
    ports.control = impl_->control.Port();
    ports.video = impl_->video.Port();
    return ports;
}

const MachineConfig& RemoteMachine::Config() const { return impl_->config; }

void RemoteMachine::ScriptFault(HandshakeStep step, StepFault fault, int times) {
    impl_->control.ScriptFault(step, fault, times);
}

void RemoteMachine::ClearFaults() { impl_->control.ClearFaults(); }

bool RemoteMachine::SendBitrateNotice(uint16_t value1, uint16_t value2, uint16_t flag) {
    std::vector<uint8_t> body;
    for (uint16_t field : {kBitrateNoticeSubCode, value1, value2, flag}) wire::AppendU16(body, field);
    return SendMessage(kControlType, body);
}

bool RemoteMachine::SendUsageNotice(uint16_t value1, uint16_t value2) {
    std::vector<uint8_t> body;
    for (uint16_t field : {kUsageNoticeSubCode, value1, value2}) wire::AppendU16(body, field);
    return SendMessage(kControlType, body);
}

bool RemoteMachine::SendTextNotice(const std::string& text) {
    return SendTextNotice(text, static_cast<uint16_t>(text.size()));
}

bool RemoteMachine::SendTextNotice(const std::string& text, uint16_t declaredLength) {
    std::vector<uint8_t> body;
    wire::AppendU16(body, kTextNoticeSubCode);
    wire::AppendU16(body, declaredLength);
    body.insert(body.end(), text.begin(), text.end());
    return SendMessage(kControlType, body);
}

bool RemoteMachine::SendMessage(uint16_t type, const std::vector<uint8_t>& body) {
    return impl_->control.Send(wire::Framed(type, body));
}

bool RemoteMachine::SendRaw(const std::vector<uint8_t>& bytes) { return impl_->control.Send(bytes); }

void RemoteMachine::DropConnection() { impl_->control.DropConnection(); }

std::vector<ControlMessage> RemoteMachine::ControlMessages() const { return impl_->control.Messages(); }
std::vector<MachineClock::time_point> RemoteMachine::KeepAlives() const {
    return impl_->control.KeepAlives();
}
std::vector<ControlCommand> RemoteMachine::Commands() const { return impl_->control.Commands(); }
std::optional<IdentityMessage> RemoteMachine::LastIdentity() const { return impl_->control.LastIdentity(); }
std::optional<StartParameters> RemoteMachine::LastStartParameters() const {
    return impl_->control.LastStartParameters();
}
std::optional<StartApplication> RemoteMachine::LastStartApplication() const {
    return impl_->control.LastStartApplication();
}
int RemoteMachine::Connections() const { return impl_->control.Connections(); }
int RemoteMachine::Handshakes() const { return impl_->control.Handshakes(); }
bool RemoteMachine::Connected() const { return impl_->control.Connected(); }

std::optional<uint16_t> RemoteMachine::PlayerVideoPort() const { return impl_->video.PlayerPort(); }
std::vector<VideoFeedback> RemoteMachine::Feedback() const { return impl_->video.Feedback(); }
std::vector<SentFrame> RemoteMachine::SentFrames() const { return impl_->video.SentFrames(); }
std::vector<VideoPacketId> RemoteMachine::DroppedPackets() const { return impl_->video.DroppedPackets(); }
int RemoteMachine::BitrateMbps() const { return impl_->video.BitrateMbps(); }
bool RemoteMachine::VideoRunning() const { return impl_->video.Running(); }

void RemoteMachine::SetLoss(double percent, uint32_t seed) { impl_->video.SetLoss(percent, seed); }
void RemoteMachine::DropPacket(uint16_t frame, uint16_t index) { impl_->video.DropPacket({frame, index}); }
void RemoteMachine::DelayPacket(uint16_t frame, uint16_t index, int framesLater) {
    impl_->video.DelayPacket({frame, index}, framesLater);
}
void RemoteMachine::ReplayPacket(uint16_t frame, uint16_t index, int framesLater) {
    impl_->video.ReplayPacket({frame, index}, framesLater);
}
void RemoteMachine::SetReorder(bool on) { impl_->video.SetReorder(on); }
void RemoteMachine::SetDuplicate(bool on) { impl_->video.SetDuplicate(on); }
void RemoteMachine::SetNextFrameNumber(uint16_t number) { impl_->video.SetNextFrameNumber(number); }
void RemoteMachine::StreamOtherSize(std::optional<Resolution> size) { impl_->video.StreamOtherSize(size); }
void RemoteMachine::PauseVideo() { impl_->video.SetPaused(true); }
void RemoteMachine::ResumeVideo() { impl_->video.SetPaused(false); }

bool RemoteMachine::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
    return impl_->signal.WaitFor(done, timeout);
}

}  // namespace testbed
