/*
 * Runs the video port as two threads around one mutex. The receive thread takes feedback datagrams
 * and, after the network delay, records them, learns the player's address and resends the missing
 * range each one reports. The send thread encodes one pattern frame per frame interval while the
 * stream is negotiated, not halted or paused, and a player is known; it cuts the frame into
 * datagrams, keeps it for resends and passes it through the scripted impairments. Both hand
 * outgoing datagrams to the network object, which sends them after its delay. Control-stream and
 * test calls change the shared state under the mutex and wake the sender through the condition
 * variable.
 */
#include "machine/VideoSender.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "machine/Wire.h"

namespace testbed {
namespace {

// Cap on each record deque: Keep drops the oldest entry once it is exceeded, so each record holds
// at most 65536 entries.
constexpr size_t kRecordCap = 65536;
// Frames kept for resends: a second of video at the highest rate.
constexpr size_t kRecentFrames = 60;
// The player reports the frame it assembles every 10 ms, so a range comes again and again
// while its resend is on the way: a range within one sent again less than a round trip and a
// report's time ago is the same ask, and goes once. Reported again after that, the resend was
// lost too, and the range goes once more.
constexpr auto kReportPeriod = std::chrono::milliseconds(10);
// Floor of the resend hold, used when the round trip plus a report period comes out shorter.
constexpr auto kShortestResendHold = std::chrono::milliseconds(20);
// The longest the receive thread goes without rechecking stop_, which bounds how long Stop waits
// to join it.
constexpr int kPollMs = 20;
// A 4 MiB send buffer is asked for in Start, so the many datagrams of a large frame can be queued
// at once.
constexpr int kSendBuffer = 4 << 20;

// Appends to a record and trims it from the front, so the record is a sliding window of the newest
// kRecordCap items.
template <typename T>
void Keep(std::deque<T>& record, T item) {
    record.push_back(std::move(item));
    if (record.size() > kRecordCap) record.pop_front();
}

// A draw in [0, 1) fixed by the seed, the packet and how often it was sent before (splitmix64),
// so the losses of a stream do not depend on how its frames happened to be cut, and a packet
// sent again has a fresh chance.
double LossDraw(uint32_t seed, VideoPacketId packet, int sentBefore) {
    // The seed fills the high 32 bits and the frame and packet index the low 32. An offset that
    // grows with (sentBefore + 1) moves each send of the same packet to a different point.
    uint64_t z = (uint64_t{seed} << 32 | uint64_t{packet.frame} << 16 | packet.index) +
                 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(sentBefore + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Keeps the top 53 bits and scales them by 2^-53, which gives a double in [0, 1) that never
    // reaches 1.
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// 4:2:0 needs even sizes; an odd one streams one pixel smaller.
Resolution Even(Resolution size) {
    // Clears bit 0 of each side: 1921x1081 becomes 1920x1080.
    return {static_cast<uint16_t>(size.width & ~1u), static_cast<uint16_t>(size.height & ~1u)};
}

}  // namespace

// The three references are kept, so the config, signal and network must outlive the sender.
VideoSender::VideoSender(const MachineConfig& config, MachineSignal& signal, NetworkDelay& network)
    : config_(config), signal_(signal), network_(network) {}

// Also fine for a sender that was never started: unjoinable threads are skipped and the socket is
// closed only when open.
VideoSender::~VideoSender() { Stop(); }

void VideoSender::Start() {
    // Started twice without a Stop, it keeps the existing socket and threads.
    if (sender_.joinable()) return;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 on loopback lets the system pick a free port; getsockname then reads that port back
    // into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // On any failure the socket is closed and fd_ reset before throwing, so no thread starts.
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        throw std::runtime_error("remote machine: cannot open the video port on 127.0.0.1");
    }
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    port_ = ntohs(address.sin_port);
    // Cleared before the threads start, so a restart after Stop runs their loops again.
    stop_ = false;
    receiver_ = std::thread([this] { ReceiveLoop(); });
    sender_ = std::thread([this] { SendLoop(); });
}

void VideoSender::Stop() {
    {
        // stop_ is set under the lock, so a sender between checking its wait predicate and
        // blocking cannot miss the notify.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (receiver_.joinable()) receiver_.join();
    if (sender_.joinable()) sender_.join();
    // The socket closes only after both threads are joined, so neither uses a closed descriptor.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    port_ = 0;
}

void VideoSender::ReceiveLoop() {
    while (!stop_) {
        pollfd ready{fd_, POLLIN, 0};
        // A timed poll rather than a blocking receive lets the loop see stop_ within kPollMs.
        if (poll(&ready, 1, kPollMs) <= 0) continue;
        uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got =
            recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        // Only a datagram of exactly kFeedbackSize bytes whose u16 at offset 6 is kFeedbackKind
        // counts as feedback; anything else is dropped.
        if (got != static_cast<ssize_t>(kFeedbackSize) || wire::U16(buffer + 6) != kFeedbackKind) continue;
        // The bytes are copied into the closure because buffer is reused on the next pass while
        // the network delay runs.
        std::array<uint8_t, kFeedbackSize> bytes;
        std::copy_n(buffer, kFeedbackSize, bytes.begin());
        // OnFeedback runs only once the network delay has passed, and it takes mutex_ itself.
        network_.Cross([this, bytes, from] { OnFeedback(bytes.data(), from); });
    }
}

void VideoSender::OnFeedback(const uint8_t* bytes, const sockaddr_in& from) {
    // The u16s at offsets 0, 2, 4 and 6 and the u64 at 8, stamped with the time the feedback
    // reached the machine.
    const VideoFeedback feedback{MachineClock::now(),  wire::U16(bytes),     wire::U16(bytes + 2),
                                 wire::U16(bytes + 4), wire::U16(bytes + 6), wire::U64(bytes + 8)};
    std::vector<Datagram> resend;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Keep(feedback_, feedback);
        // Every feedback sets the destination, so the latest address to send feedback receives the
        // frames; this is how the player is found again after Halt.
        player_ = from;
        // A paused stream still answers for what it sent.
        if (negotiated_ && !halted_) resend = Resend(feedback);
    }
    // Resends go out after the lock is released.
    if (!resend.empty()) Transmit(std::move(resend), from);
    // Wakes the sender, which may be waiting for a player address.
    wake_.notify_all();
    signal_.Notify();
}

void VideoSender::Transmit(std::vector<Datagram> datagrams, const sockaddr_in& to) {
    // The datagrams are moved into the closure and sent to `to` when the network delay has passed.
    network_.Cross([this, datagrams = std::move(datagrams), to] {
        for (const Datagram& datagram : datagrams)
            sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
    });
}

// A halt or pause stops new frames, and without a player address there is nowhere to send.
bool VideoSender::ShouldSend() const { return negotiated_ && !halted_ && !paused_ && player_.has_value(); }

void VideoSender::SendLoop() {
    // The encoder belongs to this thread alone and is rebuilt only when the size or frame rate
    // changes.
    std::unique_ptr<VideoEncoder> encoder;
    int encoderMbps = 0;
    int pattern = 0;
    auto due = MachineClock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (!ShouldSend()) {
            wake_.wait(lock, [&] { return stop_ || ShouldSend(); });
            // After a wait, timing restarts from now, so the first frame goes at once instead of a
            // run of overdue ones.
            due = MachineClock::now();
            continue;
        }
        if (MachineClock::now() < due) {
            // Wakes at the due time or when sending stops; either way the loop rechecks from the
            // top.
            wake_.wait_until(lock, due, [&] { return stop_ || !ShouldSend(); });
            continue;
        }
        // A size set by StreamOtherSize overrides the negotiated one, and either is made even.
        const Resolution size = Even(otherSize_.value_or(size_));
        const int fps = fps_;
        const int mbps = mbps_;
        // Taking the request here means several requests before one frame yield one key frame.
        bool key = std::exchange(keyRequested_, false);
        // Marks the encode and send done without the lock; SetPaused waits for it to clear.
        underWay_ = true;
        lock.unlock();

        if (!encoder || encoder->Width() != size.width || encoder->Height() != size.height ||
            encoder->Fps() != fps) {
            try {
                // Key interval in frames from the configured milliseconds, at least 1: 2000 ms at
                // 30 fps gives 60, and 10 ms at 30 fps gives 0, which becomes 1.
                const int keyInterval = std::max(1, config_.keyIntervalMs * fps / 1000);
                encoder =
                    std::make_unique<VideoEncoder>(size.width, size.height, fps, keyInterval, mbps * 1000);
                encoderMbps = mbps;
                // A new encoder always starts with a key frame.
                key = true;
            } catch (const std::runtime_error&) {
                // A size no encoder takes: the stream stops until the next handshake.
                encoder.reset();
                // The lock is taken back first because the loop top expects it held; halted_ keeps
                // ShouldSend false until Negotiated clears it.
                lock.lock();
                halted_ = true;
                underWay_ = false;
                wake_.notify_all();
                continue;
            }
        }
        // A bitrate change reaches the existing encoder without rebuilding it.
        if (mbps != encoderMbps) {
            encoder->SetBitrate(mbps * 1000);
            encoderMbps = mbps;
        }
        // The pattern index advances on every encoded frame, whether it is sent or not.
        const EncodedFrame frame = encoder->Encode(pattern++, key);

        lock.lock();
        // A halt meanwhile ended the session the frame was for: it does not go.
        if (!frame.bytes.empty() && !halted_ && player_) {
            // Frame numbers wrap at 65536, which is why FrameBeingAssembled compares them modulo
            // 2^16.
            const uint16_t number = nextFrameNumber_++;
            auto datagrams = CutIntoDatagrams(frame, number);
            const auto packets = static_cast<uint16_t>(datagrams.size());
            // The unimpaired datagrams are stored with a send count of 1 each, so a resend's loss
            // draw differs from the first send's.
            recent_.push_back(Recent{number, frame.key, datagrams, std::vector<uint8_t>(packets, 1), {}});
            if (recent_.size() > kRecentFrames) recent_.pop_front();
            const auto sentAt = MachineClock::now();
            // Impair may drop, hold, reverse or duplicate datagrams, and it adds the held ones
            // that are now due.
            auto outgoing = Impair(number, std::move(datagrams), sentAt);
            const sockaddr_in to = *player_;
            // The lock is released for Transmit and then taken again to record the frame.
            lock.unlock();
            Transmit(std::move(outgoing), to);
            lock.lock();
            Keep(sent_, SentFrame{number, frame.key, frame.bytes.size(), packets, size, sentAt});
            // A pause set by PauseAfter starts only once the named frame has actually been sent.
            if (pauseAfter_ == number) {
                paused_ = true;
                pauseAfter_.reset();
            }
        }
        underWay_ = false;
        wake_.notify_all();
        signal_.Notify();

        // Interval in whole microseconds: 30 fps gives 33333.
        const auto interval = std::chrono::microseconds(1000000 / std::max(1, fps));
        due += interval;
        // After a pause or a slow frame the stream goes on from now rather than catching up.
        if (due < MachineClock::now() - interval) due = MachineClock::now();
    }
}

bool VideoSender::Dropped(VideoPacketId packet, int sentBefore, MachineClock::time_point at) {
    // Scripted single drops are checked first and used up; otherwise burst loss, when set,
    // replaces the random percentage.
    const auto once = std::find(dropOnce_.begin(), dropOnce_.end(), packet);
    if (once != dropOnce_.end()) {
        dropOnce_.erase(once);
        return true;
    }
    if (bursts_) return InLossBurst(at);
    // At 5 percent, a draw of 0.03 gives 3 < 5, so the packet is lost.
    return lossPercent_ > 0 && LossDraw(lossSeed_, packet, sentBefore) * 100 < lossPercent_;
}

bool VideoSender::InLossBurst(MachineClock::time_point at) {
    LossBursts& b = *bursts_;
    // Moves burst windows forward until the current or next burst ends after `at`; each gap is
    // drawn from an exponential distribution with the mean gap in microseconds.
    while (at >= b.end) {
        std::exponential_distribution<double> gap(1.0 / static_cast<double>(b.meanGap.count()));
        b.start = b.end + std::chrono::microseconds(static_cast<int64_t>(gap(b.random)));
        b.end = b.start + b.length;
    }
    // Between the previous end and this start, `at` is in a gap.
    return at >= b.start;
}

VideoSender::Recent* VideoSender::FrameBeingAssembled(uint16_t lastComplete) {
    // The player jumps to any newer key frame that reaches it, so it assembles the newest key
    // frame sent since its last complete frame, or else the frame right after that one.
    Recent* next = nullptr;
    Recent* key = nullptr;
    for (Recent& frame : recent_) {
        // Distance modulo 2^16: with lastComplete 65535, frame 0 is 1 ahead; 0 is the complete
        // frame itself, and 0x8000 or more lies behind it.
        const auto ahead = static_cast<uint16_t>(frame.number - lastComplete);
        if (ahead == 0 || ahead >= 0x8000) continue;
        if (ahead == 1) next = &frame;
        if (frame.key) key = &frame;  // in sending order: the last one found is the newest
    }
    return key ? key : next;
}

std::vector<VideoSender::Datagram> VideoSender::Resend(const VideoFeedback& feedback) {
    // There is nothing to resend when the report lists no missing packets or its frame has left
    // recent_.
    Recent* frame = feedback.missingCount > 0 ? FrameBeingAssembled(feedback.lastComplete) : nullptr;
    if (!frame) return {};
    const size_t first = feedback.firstMissing;
    // The range is clipped to the frame's packet count: first 5 and count 10 on an 8-packet frame
    // give packets 5 to 7.
    const size_t end = std::min(first + feedback.missingCount, frame->datagrams.size());
    if (first >= end) return {};
    const auto hold =
        std::max<MachineClock::duration>(kShortestResendHold, network_.RoundTrip() + kReportPeriod);
    const bool onItsWay =
        std::any_of(frame->resent.begin(), frame->resent.end(), [&](const Recent::Resent& r) {
            // Counts as on its way only if a recorded resend covers the whole range and happened
            // within the hold.
            return r.first <= first && end <= size_t{r.first} + r.count && feedback.at - r.at < hold;
        });
    if (onItsWay) return {};
    // Entries are keyed by the unclipped range as reported; a repeat refreshes its time instead of
    // growing the list.
    auto before = std::find_if(frame->resent.begin(), frame->resent.end(), [&](const Recent::Resent& r) {
        return r.first == feedback.firstMissing && r.count == feedback.missingCount;
    });
    if (before == frame->resent.end()) {
        frame->resent.push_back({feedback.firstMissing, feedback.missingCount, feedback.at});
    } else {
        before->at = feedback.at;
    }
    std::vector<Datagram> out;
    for (size_t index = first; index < end; ++index) {
        const VideoPacketId packet{frame->number, static_cast<uint16_t>(index)};
        // Each resend raises the packet's send count, which gives it a fresh loss draw.
        if (Dropped(packet, frame->sends[index]++, feedback.at)) {
            Keep(dropped_, packet);
            continue;
        }
        out.push_back(frame->datagrams[index]);
    }
    // Records the clipped range asked for and how many of its datagrams survived the impairments.
    Keep(resends_, VideoResend{feedback.at, frame->number, feedback.firstMissing,
                               static_cast<uint16_t>(end - first), static_cast<uint16_t>(out.size())});
    return out;
}

std::vector<VideoSender::Datagram> VideoSender::Impair(uint16_t frameNumber, std::vector<Datagram> datagrams,
                                                       MachineClock::time_point sentAt) {
    std::vector<Datagram> out;
    std::vector<Datagram> released;
    std::vector<Held> stillHeld;
    for (Held& held : held_) {
        // Held datagrams count down once per sent frame and go out behind that frame's datagrams
        // when they reach zero.
        if (--held.framesLeft <= 0) {
            released.push_back(std::move(held.datagram));
        } else {
            stillHeld.push_back(std::move(held));
        }
    }
    // Reversal does not change packet ids, because each id is read from the datagram's own bytes 2
    // and 3.
    if (reorder_) std::reverse(datagrams.begin(), datagrams.end());
    for (Datagram& datagram : datagrams) {
        const VideoPacketId packet{frameNumber, wire::U16(&datagram[2])};
        // A first send draws with sentBefore 0; resends start from 1.
        if (Dropped(packet, 0, sentAt)) {
            Keep(dropped_, packet);
            continue;
        }
        const auto delay = std::find_if(delayOnce_.begin(), delayOnce_.end(),
                                        [&](const auto& entry) { return entry.first == packet; });
        if (delay != delayOnce_.end()) {
            // A delay of zero or less holds nothing and only puts the datagram behind this frame's
            // own datagrams.
            if (delay->second <= 0) {
                released.push_back(std::move(datagram));
            } else {
                stillHeld.push_back(Held{std::move(datagram), delay->second});
            }
            delayOnce_.erase(delay);
            continue;
        }
        const auto replay = std::find_if(replayOnce_.begin(), replayOnce_.end(),
                                         [&](const auto& entry) { return entry.first == packet; });
        if (replay != replayOnce_.end()) {
            // The datagram goes now, and a copy is held for at least one frame, so it arrives
            // twice.
            stillHeld.push_back(Held{datagram, std::max(1, replay->second)});
            replayOnce_.erase(replay);
        }
        out.push_back(datagram);
        if (duplicate_) out.push_back(datagram);
    }
    held_ = std::move(stillHeld);
    // Released datagrams come after this frame's datagrams, so they arrive late relative to it.
    for (Datagram& datagram : released) out.push_back(std::move(datagram));
    return out;
}

void VideoSender::Negotiated(Resolution size, int fps, int mbps) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new negotiation clears a halt and asks for a key frame; fps is at least 1, and a
        // non-positive bitrate keeps the previous one.
        negotiated_ = true;
        halted_ = false;
        keyRequested_ = true;
        size_ = size;
        fps_ = std::max(1, fps);
        if (mbps > 0) mbps_ = mbps;
    }
    wake_.notify_all();
}

void VideoSender::RequestKeyFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    // No notify: the request is picked up when the next frame is due.
    keyRequested_ = true;
}

void VideoSender::SetBitrate(int mbps) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mbps > 0) mbps_ = mbps;
}

void VideoSender::Halt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        halted_ = true;
        // The player's next video client has a port of its own: wait for its feedback.
        player_.reset();
    }
    wake_.notify_all();
}

std::optional<uint16_t> VideoSender::PlayerPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!player_) return std::nullopt;
    return ntohs(player_->sin_port);
}

std::vector<VideoFeedback> VideoSender::Feedback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {feedback_.begin(), feedback_.end()};
}

std::vector<SentFrame> VideoSender::SentFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

std::vector<VideoPacketId> VideoSender::DroppedPackets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {dropped_.begin(), dropped_.end()};
}

std::vector<VideoResend> VideoSender::Resends() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {resends_.begin(), resends_.end()};
}

int VideoSender::BitrateMbps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mbps_;
}

bool VideoSender::Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Also true while a frame is under way, so a halt or pause only reads as finished once that
    // frame is done.
    return ShouldSend() || underWay_;
}

void VideoSender::SetLoss(double percent, uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    lossPercent_ = percent;
    lossSeed_ = seed;
    // Random loss replaces any burst loss.
    bursts_.reset();
}

void VideoSender::SetLossBursts(double percent, std::chrono::milliseconds burst, uint32_t seed) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Burst loss replaces percentage loss, and a non-positive percent or burst length leaves no
    // loss at all.
    lossPercent_ = 0;
    bursts_.reset();
    if (percent <= 0 || burst.count() <= 0) return;
    LossBursts b;
    b.length = burst;
    // Bursts take `percent` of the time: a burst and its gap last length * 100 / percent.
    const double gapShare = std::max(0.0, 100.0 - percent) / std::min(100.0, percent);
    b.meanGap = std::chrono::microseconds(
        std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(b.length.count()) * gapShare)));
    b.random.seed(seed);
    // With start and end at now, the first InLossBurst call draws the first gap.
    b.start = b.end = MachineClock::now();
    bursts_ = std::move(b);
}

void VideoSender::DropPacket(VideoPacketId packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropOnce_.push_back(packet);
}

void VideoSender::DelayPacket(VideoPacketId packet, int framesLater) {
    std::lock_guard<std::mutex> lock(mutex_);
    delayOnce_.emplace_back(packet, framesLater);
}

void VideoSender::ReplayPacket(VideoPacketId packet, int framesLater) {
    std::lock_guard<std::mutex> lock(mutex_);
    replayOnce_.emplace_back(packet, framesLater);
}

void VideoSender::SetReorder(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    reorder_ = on;
}

void VideoSender::SetDuplicate(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    duplicate_ = on;
}

void VideoSender::SetNextFrameNumber(uint16_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    nextFrameNumber_ = number;
}

void VideoSender::StreamOtherSize(std::optional<Resolution> size) {
    std::lock_guard<std::mutex> lock(mutex_);
    otherSize_ = size;
}

void VideoSender::PauseAfter(uint16_t frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    pauseAfter_ = frame;
}

void VideoSender::SetPaused(bool paused) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        paused_ = paused;
        // Pausing waits for any frame under way, so no frame goes out after SetPaused(true)
        // returns.
        if (paused) wake_.wait(lock, [&] { return stop_ || !underWay_; });
    }
    wake_.notify_all();
}

}  // namespace testbed
