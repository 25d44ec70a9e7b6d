// The remote machine's video port: learns the player's address from its feedback, encodes
// the test pattern at the negotiated size and rate, cuts each frame into datagrams and sends
// them through the impairments that a test scripted, over the network's delay.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "machine/MachineSignal.h"
#include "machine/NetworkDelay.h"
#include "machine/VideoEncoder.h"
#include "testbed/RemoteMachine.h"

namespace testbed {

class VideoSender {
  public:
    VideoSender(const MachineConfig& config, MachineSignal& signal, NetworkDelay& network);
    ~VideoSender();

    void Start();
    void Stop();
    uint16_t Port() const { return port_; }

    // From the control stream.
    void Negotiated(Resolution size, int fps, int mbps);  // (re)starts with a key frame
    void RequestKeyFrame();
    void SetBitrate(int mbps);
    void Halt();  // the player disconnected or the connection ended

    std::optional<uint16_t> PlayerPort() const;
    std::vector<VideoFeedback> Feedback() const;
    std::vector<SentFrame> SentFrames() const;
    std::vector<VideoPacketId> DroppedPackets() const;
    std::vector<VideoResend> Resends() const;
    int BitrateMbps() const;
    bool Running() const;

    void SetLoss(double percent, uint32_t seed);
    void SetLossBursts(double percent, std::chrono::milliseconds burst, uint32_t seed);
    void DropPacket(VideoPacketId packet);
    void DelayPacket(VideoPacketId packet, int framesLater);
    void ReplayPacket(VideoPacketId packet, int framesLater);
    void SetReorder(bool on);
    void SetDuplicate(bool on);
    void SetNextFrameNumber(uint16_t number);
    void StreamOtherSize(std::optional<Resolution> size);
    void SetPaused(bool paused);
    void PauseAfter(uint16_t frame);

  private:
    using Datagram = std::vector<uint8_t>;
    struct Held {
        Datagram datagram;
        int framesLeft;
    };
    // A frame as it was cut, kept for resends.
    struct Recent {
        uint16_t number;
        bool key;
        std::vector<Datagram> datagrams;
        std::vector<uint8_t> sends;  // per packet: how often it went out (or was dropped)
        struct Resent {
            uint16_t first, count;
            MachineClock::time_point at;
        };
        std::vector<Resent> resent;  // ranges sent again, and when last
    };

    void ReceiveLoop();
    // The feedback as it arrives at the machine: recorded, and the range it reports resent.
    void OnFeedback(const uint8_t* bytes, const sockaddr_in& from);
    // Hands the datagrams to the network towards `to`.
    void Transmit(std::vector<Datagram> datagrams,
                  const sockaddr_in& to);  // With mutex_ held: the datagrams of the range the feedback
                                           // reports missing, as the
    // impairments let them through; nothing when there is no such range or it went out lately.
    std::vector<Datagram> Resend(const VideoFeedback& feedback);
    Recent* FrameBeingAssembled(uint16_t lastComplete);
    void SendLoop();
    bool ShouldSend() const;  // with mutex_ held
    // With mutex_ held: the datagrams of the frame as they go out at `sentAt`, the held ones
    // included.
    std::vector<Datagram> Impair(uint16_t frameNumber, std::vector<Datagram> datagrams,
                                 MachineClock::time_point sentAt);
    // A datagram sent at `at` is lost.
    bool Dropped(VideoPacketId packet, int sentBefore, MachineClock::time_point at);
    bool InLossBurst(MachineClock::time_point at);  // with mutex_ held

    const MachineConfig& config_;
    MachineSignal& signal_;
    NetworkDelay& network_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread receiver_;
    std::thread sender_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the sender waits on it for a frame's time or a change
    // The stream as negotiated.
    bool negotiated_ = false;
    bool halted_ = false;
    bool paused_ = false;
    bool underWay_ = false;  // a frame is being encoded or sent, out of the lock: a pause waits for it
    std::optional<uint16_t> pauseAfter_;
    bool keyRequested_ = false;
    Resolution size_;
    int fps_ = 30;
    int mbps_ = 10;
    std::optional<Resolution> otherSize_;
    uint16_t nextFrameNumber_ = 0;
    std::optional<sockaddr_in> player_;
    // Impairments.
    double lossPercent_ = 0;
    uint32_t lossSeed_ = 1;
    struct LossBursts {
        std::chrono::microseconds length{0};
        std::chrono::microseconds meanGap{0};
        std::mt19937 random;
        MachineClock::time_point start, end;  // of the current or next burst
    };
    std::optional<LossBursts> bursts_;
    std::vector<VideoPacketId> dropOnce_;
    std::vector<std::pair<VideoPacketId, int>> delayOnce_;
    std::vector<std::pair<VideoPacketId, int>> replayOnce_;
    std::vector<Held> held_;
    bool reorder_ = false;
    bool duplicate_ = false;
    // Record.
    std::deque<VideoFeedback> feedback_;
    std::deque<SentFrame> sent_;
    std::deque<VideoPacketId> dropped_;
    std::deque<VideoResend> resends_;
    std::deque<Recent> recent_;
};

}  // namespace testbed
