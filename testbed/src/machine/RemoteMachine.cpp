/*
 * Builds one simulated remote machine on loopback out of peers, one for each port, owned by Impl.
 * The control server's events drive the others: a negotiated start sets up video and audio, and
 * commands reach video only after crossing the NetworkDelay. Start opens every peer and Stop
 * closes them in an order that keeps late events from reaching a stopped peer. Most other methods
 * pass straight through to one peer so a test can read or shape what the machine does, and WaitFor
 * waits on the MachineSignal that the peers share.
 */
#include "testbed/RemoteMachine.h"

#include <stdexcept>

#include "machine/ControlServer.h"
#include "machine/NetworkDelay.h"
#include "machine/VideoSender.h"
#include "machine/Wire.h"
#include "testbed/MachineAudio.h"
#include "testbed/MachineCursor.h"
#include "testbed/MachineDelayService.h"
#include "testbed/MachineInput.h"
#include "testbed/MachineRepairAgent.h"
#include "testbed/MachineToolPort.h"
#include "testbed/WebApi.h"

namespace testbed {

struct RemoteMachine::Impl {
    // Each peer is built from the config, and video and control also get the shared signal. The
    // events passed to control capture this, which is safe because control is constructed last.
    explicit Impl(MachineConfig machineConfig)
        : config(std::move(machineConfig)),
          video(config, signal, network),
          audio(config.channelToken),
          toolPort(config.idKeeperPassPhrase),
          repairAgent(config.repairKey),
          control(config, signal,
                  ControlServer::Events{
                      [this](const StartParameters& p, Resolution size) {
                          // The player's start settles the stream's size, frame rate and starting
                          // bitrate, and audio starts playing without pause.
                          video.Negotiated(size, p.fps, p.startMbps);
                          audio.PlayContinuously(true);
                      },
                      [this](const ControlCommand& command) {
                          // The command is copied into the callback because it may run later, on
                          // the network's thread, half a round trip after it came in; with no
                          // round trip it runs at once.
                          network.Cross([this, command] { OnCommand(command); });
                      },
                      [this] { EndSession(); },
                  }) {
        // These two listen from their construction on; the machine's ports open at its Start.
        input.Stop();
        cursor.Stop();
    }

    void OnCommand(const ControlCommand& command) {
        // Sub codes other than these three are ignored.
        switch (command.subCode) {
            case kKeyFrameRequestSubCode:
                video.RequestKeyFrame();
                break;
            case kSetBitrateSubCode:
                // value1 passes to video as the new bitrate.
                video.SetBitrate(command.value1);
                break;
            case kDisconnectSubCode:
                EndSession();
                break;
            default:
                break;
        }
    }

    // Reached from a disconnect command, from control's end-of-session event and from StopPeers.
    void EndSession() {
        video.Halt();
        audio.PlayContinuously(false);
    }

    // The network starts first, so commands have a thread to cross on, and control starts last,
    // after every peer it hands events to.
    void StartPeers() {
        network.Start();
        video.Start();
        // Audio reports failure by its return value rather than by throwing, so it is turned into
        // an exception here for Start.
        if (!audio.Start()) throw std::runtime_error("remote machine: cannot open the audio port");
        input.Start();
        cursor.Start();
        delay.Start();
        toolPort.Start();
        repairAgent.Start();
        control.Start();
    }

    void StopPeers() {
        // The control server's last events reach the others, so it stops first.
        control.Stop();
        // Ends the session here in case control stopped mid-session without raising that event.
        EndSession();
        // Nothing on its way may reach a peer that stops.
        network.Stop();
        toolPort.Stop();
        repairAgent.Stop();
        delay.Stop();
        cursor.Stop();
        input.Stop();
        audio.Stop();
        video.Stop();
    }

    const MachineConfig config;
    // Declared before the peers, so they are constructed before them and destroyed after them.
    MachineSignal signal;
    NetworkDelay network;
    // The peers come before the control server, whose events they serve.
    VideoSender video;
    MachineAudio audio;
    MachineInput input;
    MachineCursor cursor;
    MachineDelayService delay;
    MachineToolPort toolPort;
    MachineRepairAgent repairAgent;
    // Declared last, so it is constructed after every peer and destroyed first, and its callbacks
    // never outlive what they reach.
    ControlServer control;
};

RemoteMachine::RemoteMachine(MachineConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// StopPeers runs here even if Start never ran or Stop already did.
RemoteMachine::~RemoteMachine() { Stop(); }

void RemoteMachine::Start() {
    try {
        // When any peer fails to start, StopPeers runs over every peer, started or not, before the
        // error goes on.
        impl_->StartPeers();
    } catch (...) {
        impl_->StopPeers();
        throw;
    }
}

void RemoteMachine::Stop() { impl_->StopPeers(); }

// Ports are read from the peers each time, so they reflect the machine's current state; the tool
// port, for one, is 0 before Start and after Stop.
MachinePorts RemoteMachine::Ports() const {
    MachinePorts ports;
    ports.control = impl_->control.Port();
    ports.video = impl_->video.Port();
    ports.input = impl_->input.Port();
    ports.audio = impl_->audio.Port();
    ports.cursor = impl_->cursor.Port();
    ports.delay = impl_->delay.Port();
    ports.tool = impl_->toolPort.Port();
    ports.repair = impl_->repairAgent.Port();
    return ports;
}

const MachineConfig& RemoteMachine::Config() const { return impl_->config; }

// The control port fills both centport fields, the video port fills both video fields, and the
// repair agent's port goes into spare_port.
void RemoteMachine::Describe(Machine& record) const {
    const MachinePorts ports = Ports();
    record.ip = "127.0.0.1";
    record.session_key = impl_->config.sessionKey;
    record.tcpcentport = record.centport = ports.control;
    record.videoport = record.tcpvideoport = ports.video;
    record.audioport = ports.audio;
    record.operport = ports.input;
    record.cursorport = ports.cursor;
    record.speed_port = ports.delay;
    record.toolport = ports.tool;
    record.spare_port = ports.repair;
}

MachineAudio& RemoteMachine::Audio() { return impl_->audio; }
const MachineAudio& RemoteMachine::Audio() const { return impl_->audio; }
MachineInput& RemoteMachine::Input() { return impl_->input; }
MachineCursor& RemoteMachine::Cursor() { return impl_->cursor; }
const MachineCursor& RemoteMachine::Cursor() const { return impl_->cursor; }
MachineDelayService& RemoteMachine::DelayService() { return impl_->delay; }
MachineToolPort& RemoteMachine::ToolPort() { return impl_->toolPort; }
const MachineToolPort& RemoteMachine::ToolPort() const { return impl_->toolPort; }
MachineRepairAgent& RemoteMachine::RepairAgent() { return impl_->repairAgent; }
const MachineRepairAgent& RemoteMachine::RepairAgent() const { return impl_->repairAgent; }

void RemoteMachine::ScriptFault(HandshakeStep step, StepFault fault, int times) {
    impl_->control.ScriptFault(step, fault, times);
}

void RemoteMachine::ClearFaults() { impl_->control.ClearFaults(); }

bool RemoteMachine::SendBitrateNotice(uint16_t value1, uint16_t value2, uint16_t flag) {
    std::vector<uint8_t> body;
    // Each field is appended as a 16-bit value, sub code first, and the body is framed as a
    // control message.
    for (uint16_t field : {kBitrateNoticeSubCode, value1, value2, flag}) wire::AppendU16(body, field);
    return SendMessage(kControlType, body);
}

bool RemoteMachine::SendUsageNotice(uint16_t value1, uint16_t value2) {
    std::vector<uint8_t> body;
    for (uint16_t field : {kUsageNoticeSubCode, value1, value2}) wire::AppendU16(body, field);
    return SendMessage(kControlType, body);
}

bool RemoteMachine::SendTextNotice(const std::string& text) {
    // The declared length is the text size cast to 16 bits, so a size above 65535 wraps.
    return SendTextNotice(text, static_cast<uint16_t>(text.size()));
}

// The declared length may differ from the text actually sent.
bool RemoteMachine::SendTextNotice(const std::string& text, uint16_t declaredLength) {
    std::vector<uint8_t> body;
    wire::AppendU16(body, kTextNoticeSubCode);
    wire::AppendU16(body, declaredLength);
    body.insert(body.end(), text.begin(), text.end());
    return SendMessage(kControlType, body);
}

bool RemoteMachine::SendMessage(uint16_t type, const std::vector<uint8_t>& body) {
    // wire::Framed adds the frame header around the body for the given type.
    return impl_->control.Send(wire::Framed(type, body));
}

// The bytes go out as they are, with no framing.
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
std::vector<VideoResend> RemoteMachine::Resends() const { return impl_->video.Resends(); }
int RemoteMachine::BitrateMbps() const { return impl_->video.BitrateMbps(); }
bool RemoteMachine::VideoRunning() const { return impl_->video.Running(); }

void RemoteMachine::SetLoss(double percent, uint32_t seed) { impl_->video.SetLoss(percent, seed); }
void RemoteMachine::SetLossBursts(double percent, std::chrono::milliseconds burst, uint32_t seed) {
    impl_->video.SetLossBursts(percent, burst, seed);
}
// The network halves the round trip for each direction, while the delay service echoes after the
// whole of it.
void RemoteMachine::SetRoundTrip(std::chrono::milliseconds roundTrip) {
    impl_->network.SetRoundTrip(roundTrip);
    impl_->delay.SetEchoDelay(roundTrip);  // a probe's way there and back
}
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
void RemoteMachine::PauseVideoAfter(uint16_t frame) { impl_->video.PauseAfter(frame); }
void RemoteMachine::ResumeVideo() { impl_->video.SetPaused(false); }

bool RemoteMachine::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
    // done is called without the signal's lock held, as MachineSignal::WaitFor describes.
    return impl_->signal.WaitFor(done, timeout);
}

// The line carries neither the tool nor the repair port, and its session key is the argument, not
// the one in the machine's config.
protocol::PlayerCommandLine PlayerCommandLineFor(const RemoteMachine& machine, const std::string& sessionKey) {
    const MachinePorts ports = machine.Ports();
    protocol::PlayerCommandLine line;
    line.videoport = ports.video;
    line.tcpcentport = ports.control;
    line.audioport = ports.audio;
    line.operport = ports.input;
    line.cursorport = ports.cursor;
    line.speedPort = ports.delay;
    line.address = "127.0.0.1";
    line.sessionKey = sessionKey;
    line.bitrateMode = 1;
    line.protocol = 1;
    line.protocolCode = 1;
    line.displayMode = 1;
    return line;
}

}  // namespace testbed
