#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/PlayerCommandLine.h"
#include "testbed/VideoStream.h"

namespace testbed {

class MachineAudio;
class MachineCursor;
class MachineDelayService;
class MachineInput;
class MachineRepairAgent;
class MachineToolPort;
struct Machine;

// ---- The control stream, as the remote machine speaks it ----
// Every message is a 6-byte header (i32 body length, u16 type) and a body, little-endian.
// A control body starts with a u16 sub-code.
constexpr uint16_t kKeepAliveType = 0x1000;
constexpr uint16_t kControlType = 0x1001;
constexpr uint16_t kBadMessageType = 0x2000;  // what the BadType fault sends

constexpr uint16_t kIdentitySubCode = 0xFFFF;
constexpr uint16_t kResolutionsSubCode = 0x0A;
constexpr uint16_t kStartParametersSubCode = 0xFF;
constexpr uint16_t kStartApplicationSubCode = 0x0B;
constexpr uint16_t kKeyFrameRequestSubCode = 0;
constexpr uint16_t kSetBitrateSubCode = 1;
constexpr uint16_t kDisconnectSubCode = 3;
constexpr uint16_t kKeyLockSubCode = 8;

constexpr uint16_t kBitrateNoticeSubCode = 1;
constexpr uint16_t kUsageNoticeSubCode = 2;
constexpr uint16_t kTextNoticeSubCode = 5;

// The status the identity and start-parameter replies carry: 0 accepts.
enum ReplyStatus : uint16_t {
    kStatusAccepted = 0,
    kStatusWrongKey = 1,      // the identity does not carry the machine's session key
    kStatusWrongVersion = 2,  // a video protocol version the machine does not speak
    kStatusMalformed = 3,     // a length or a fixed field is not what it must be
    kStatusOutOfOrder = 4,    // start parameters before an accepted identity
    kStatusRejected = 5,      // the Reject fault
};

struct Resolution {
    uint16_t width = 0;
    uint16_t height = 0;
    bool operator==(const Resolution& other) const { return width == other.width && height == other.height; }
};

struct MachineConfig {
    std::string sessionKey;  // the player's identity must carry its first 32 bytes
    // The channel token handed out by the identity reply; 36 bytes go on the wire, so a longer
    // token arrives without its terminating zero.
    std::string channelToken = "tb-channel-7f3a9c";
    std::vector<Resolution> resolutions = {{1280, 720}, {1600, 900}, {1920, 1080}};
    std::vector<int32_t> protocolVersions = {20190222, 20190221};
    // Replied (and streamed) in place of the size the player asks for.
    std::optional<Resolution> remoteSize;
    bool acceptHevc = false;  // confirms H.265 when asked; the stream stays H.264 all the same
    int keyIntervalMs = 2000;
    // The deployment's pass phrase that the identity reports on the tool port are enciphered
    // with (DeploymentKeys::idKeeperPassPhrase).
    std::string idKeeperPassPhrase;
    // The deployment's repair key (DeploymentKeys::repairKey) the repair agent deciphers with.
    std::string repairKey;
};

enum class HandshakeStep { Identity, Resolutions, StartParameters, StartApplication };

// What the machine does with the message of a handshake step. The start application message
// has no reply, so only BadType and Close change anything there.
enum class StepFault {
    None,
    Reject,     // a reply with status kStatusRejected (the resolution list: an empty list)
    Silence,    // no reply; the connection stays open
    Stall,      // the first half of the reply, then nothing more on this connection
    BadType,    // a bare header of type kBadMessageType in place of the reply
    Close,      // the connection is dropped when the message arrives
    BadLength,  // a reply whose lengths lie: an identity or start reply cut short before its
                // status, a resolution list whose count claims 1000 pairs
};
constexpr int kEveryTime = -1;

struct MachinePorts {
    uint16_t control = 0;  // TCP
    uint16_t video = 0;    // UDP: video datagrams out, the player's feedback in
    uint16_t input = 0;    // UDP: the player's key and mouse packets in
    uint16_t audio = 0;    // UDP: the player's registration in, the tone out
    uint16_t cursor = 0;   // UDP: cursor shapes out, the player's acknowledgements in
    uint16_t delay = 0;    // ENet: the delay echo and the message service
    uint16_t tool = 0;     // TCP: identity reports in
    uint16_t repair = 0;   // websocket: the repair agent ("spare_port")
};

using MachineClock = std::chrono::steady_clock;

// Every message the player sent on the control stream, keep-alives included.
struct ControlMessage {
    MachineClock::time_point at;
    uint16_t type = 0;
    std::vector<uint8_t> body;
};

// The short commands: key frame request, set bitrate, disconnect, key lock.
struct ControlCommand {
    MachineClock::time_point at;
    uint16_t subCode = 0;
    uint16_t value1 = 0;
    uint16_t value2 = 0;
    uint16_t value3 = 0;
};

struct IdentityMessage {
    std::string key;  // the 32 key bytes up to the first zero
    int32_t protocolVersion = 0;
    int16_t constant = 0;  // 2
    int32_t zero = 0;
};

struct StartParameters {
    uint16_t chosenWidth = 0, chosenHeight = 0;  // 0 for a resumed session
    uint16_t width = 0, height = 0;
    uint16_t startMbps = 0, fps = 0, packetSize = 0;
    uint8_t newProtocol = 0, one = 0, hevc = 0, protocolCode = 0;
    uint16_t last = 0;
};

struct StartApplication {
    std::string paths, names, background, account, password, gameMark, startMode;
    bool complete = false;  // all seven texts were terminated inside the body
};

struct VideoFeedback {
    MachineClock::time_point at;
    uint16_t lastComplete = 0;
    uint16_t firstMissing = 0;
    uint16_t missingCount = 0;
    uint16_t kind = 0;
    uint64_t sequence = 0;
};

struct SentFrame {
    uint16_t frameNumber = 0;
    bool key = false;
    size_t bytes = 0;
    uint16_t packets = 0;
    Resolution size;
    // When its last datagram went to the network the first time (resends aside), whether the
    // network then lost it or not.
    MachineClock::time_point sentAt;
};

struct VideoPacketId {
    uint16_t frame = 0;
    uint16_t index = 0;
    bool operator==(const VideoPacketId& other) const { return frame == other.frame && index == other.index; }
};

// A range of a frame sent again because a feedback packet reported it missing.
struct VideoResend {
    MachineClock::time_point at;
    uint16_t frame = 0;
    uint16_t first = 0;  // packet index
    uint16_t count = 0;  // packets in the range (as far as the frame has them)
    uint16_t sent = 0;   // of them, those the impairments let through
};

// One simulated remote machine on 127.0.0.1 with ports of its own: the control-stream server,
// the H.264 video sender, the audio, input and cursor ports, the delay and message service and
// the tool port and the repair agent. Several may run at once. Thread-safe; Start and Stop must not race with other
// calls.
//
// The video runs while a control connection has its start parameters accepted, the player's
// address is known from its feedback and the player has not sent the disconnect command; each
// accepted handshake starts it again with a key frame at the negotiated size and frame rate.
// A key-frame request makes the next frame a key frame (requests that come before it is sent
// make the same one). A feedback packet that reports a missing range of the frame being
// assembled has that range sent again, from the frames of the last second: once while that
// resend may be on its way (the player repeats its report every 10 ms, so a range within one
// resent less than the round trip and 10 ms ago, or 20 ms on plain loopback, is the same ask),
// and once more when the range is still reported after that (the resend was lost too). A
// feedback whose range is 0 asks for nothing.
// The sound follows it: from an accepted handshake on, the tone streams without end to the
// player that registered last, until the disconnect command or the end of the connection.
//
// A reconnected player's sockets are new; every port follows the newest player address: the
// video and the cursor learn it from the player's datagrams, the audio from its registration,
// and the input takes packets from any port.
class RemoteMachine {
  public:
    explicit RemoteMachine(MachineConfig config = {});
    ~RemoteMachine();
    RemoteMachine(const RemoteMachine&) = delete;
    RemoteMachine& operator=(const RemoteMachine&) = delete;

    // Binds fresh ephemeral ports and starts the threads; throws std::runtime_error when a
    // socket cannot be opened.
    void Start();
    // Closes every socket and joins every thread. Idempotent.
    void Stop();
    MachinePorts Ports() const;
    const MachineConfig& Config() const;
    // Fills the connection service's record of this machine: its address, its session key and
    // every port (the command-line fields 1 and 12, which the player does not use, repeat the
    // control and video ports).
    void Describe(Machine& record) const;

    // ---- The other ports, to drive and inspect ----
    MachineAudio& Audio();
    const MachineAudio& Audio() const;
    MachineInput& Input();
    MachineCursor& Cursor();
    const MachineCursor& Cursor() const;
    MachineDelayService& DelayService();
    MachineToolPort& ToolPort();
    const MachineToolPort& ToolPort() const;
    MachineRepairAgent& RepairAgent();
    const MachineRepairAgent& RepairAgent() const;

    // ---- Control stream ----
    // The fault holds for the next `times` handshakes that reach the step (kEveryTime: all).
    void ScriptFault(HandshakeStep step, StepFault fault, int times = kEveryTime);
    void ClearFaults();
    // Notices on the current connection; false when there is none or the send failed.
    bool SendBitrateNotice(uint16_t value1, uint16_t value2, uint16_t flag);
    bool SendUsageNotice(uint16_t value1, uint16_t value2);
    bool SendTextNotice(const std::string& text);
    // A text notice whose length field says `declaredLength`, whatever follows.
    bool SendTextNotice(const std::string& text, uint16_t declaredLength);
    // A message of this type around the body.
    bool SendMessage(uint16_t type, const std::vector<uint8_t>& body);
    // Bytes as given, no framing: headers that lie, half messages.
    bool SendRaw(const std::vector<uint8_t>& bytes);
    // Drops the current connection; the next one is served with a new handshake.
    void DropConnection();

    std::vector<ControlMessage> ControlMessages() const;
    std::vector<MachineClock::time_point> KeepAlives() const;
    std::vector<ControlCommand> Commands() const;
    std::optional<IdentityMessage> LastIdentity() const;
    std::optional<StartParameters> LastStartParameters() const;
    std::optional<StartApplication> LastStartApplication() const;
    int Connections() const;  // accepted since Start
    int Handshakes() const;   // start parameters accepted since Start
    bool Connected() const;

    // ---- Video ----
    // The player's video port, learnt from its feedback.
    std::optional<uint16_t> PlayerVideoPort() const;
    std::vector<VideoFeedback> Feedback() const;
    std::vector<SentFrame> SentFrames() const;
    // Packets the impairments dropped (loss and DropPacket), resent ones included.
    std::vector<VideoPacketId> DroppedPackets() const;
    std::vector<VideoResend> Resends() const;
    int BitrateMbps() const;  // the start parameters' value, then each set-bitrate command's
    bool VideoRunning() const;  // sending frames, or one is still going out

    // ---- Impairments, on demand, also while the video runs ----
    // Drops this percentage of datagrams; whether a packet is dropped depends only on the
    // seed, its frame number, its index and how often it was sent before.
    void SetLoss(double percent, uint32_t seed = 1);
    // Drops this percentage of the video in bursts of `burst`: every video datagram sent within
    // a burst is lost, resends included. The gaps between bursts are random (exponential, the
    // seed fixes them) with the mean that makes the bursts this share of the time. Replaces
    // SetLoss's random loss; a percent of 0 ends both.
    void SetLossBursts(double percent, std::chrono::milliseconds burst, uint32_t seed = 1);
    // The network's round trip: every video datagram and feedback packet, every command of
    // the control stream as the machine acts on it and every delay probe takes half of it each
    // way (the video's resends leave as soon as the feedback that asks for them arrives). The
    // audio, input and cursor ports stay on loopback time. 0, the default, is plain loopback.
    void SetRoundTrip(std::chrono::milliseconds roundTrip);
    void DropPacket(uint16_t frame, uint16_t index);  // once, the next time it is sent (or resent)
    // Holds the packet back and sends it after `framesLater` further frames.
    void DelayPacket(uint16_t frame, uint16_t index, int framesLater);
    // Sends the packet on time and a copy of it again after `framesLater` further frames.
    void ReplayPacket(uint16_t frame, uint16_t index, int framesLater);
    void SetReorder(bool on);    // each frame's packets go out last index first
    void SetDuplicate(bool on);  // each datagram goes out twice
    void SetNextFrameNumber(uint16_t number);
    // Encodes and sends this size whatever was negotiated (nothing: the negotiated size).
    void StreamOtherSize(std::optional<Resolution> size);
    // Pauses the video once the frame under way, if any, has gone to the network (with a round
    // trip set, it is still on its way then).
    void PauseVideo();
    // Pauses the video, as PauseVideo does, once this frame number has been sent.
    void PauseVideoAfter(uint16_t frame);
    void ResumeVideo();

    // Waits until `done` holds (true) or the time-out passes (false); `done` is checked after
    // every event of the machine and may call the machine's accessors.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The command line CoreLink starts the player with for a session on `machine` at this address:
// its ports and the session key, fixed bitrate, UDP, the first display mode.
protocol::PlayerCommandLine PlayerCommandLineFor(const RemoteMachine& machine, const std::string& sessionKey);

}  // namespace testbed
