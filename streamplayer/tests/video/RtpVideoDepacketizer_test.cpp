#include "video/RtpVideoDepacketizer.h"

#include "video/RtpVideoDepacketizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "NetTestPeers.h"
#include "base/PlayerCounters.h"
#include "platform/Clock.h"
#include "session/StreamPlayerV0901.h"
#include "testbed/Eventually.h"
#include "video/RtpVideoQueue.h"

namespace {

using nettest::Bytes;
using nettest::UdpPeer;
using nettest::Word;

constexpr uint8_t kKey = 3;
constexpr uint8_t kDependent = 1;

Bytes PacketBytes(int frame, int index, int count, uint8_t type, size_t payload = kVideoSliceSize,
                  uint8_t fill = 0) {
    Bytes b(kVideoPacketHeader + payload, fill);
    std::memset(b.data(), 0, kVideoPacketHeader);
    b[0] = static_cast<uint8_t>(frame);
    b[1] = static_cast<uint8_t>(frame >> 8);
    b[2] = static_cast<uint8_t>(index);
    b[3] = static_cast<uint8_t>(index >> 8);
    b[4] = static_cast<uint8_t>(count);
    b[5] = static_cast<uint8_t>(count >> 8);
    b[16] = type;
    return b;
}

// The depacketizer on a clock of the test's own: time moves only when a test moves it.
class DepacketizerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetClockForTesting([this] { return nowMs_; });
        Counters().waitKeyFrame = 1;
        Counters().expectedPackets = 0;
        Counters().receivedPackets = 0;
        queue_ = NewVideoQueue();
        d_ = NewVideoDepacketizer(queue_);
        ASSERT_NE(d_, nullptr);
    }
    void TearDown() override {
        FreeVideoDepacketizer(d_);
        FreeVideoQueue(queue_);
        platform::SetClockForTesting(nullptr);
    }

    int FeedBytes(const Bytes& b) {
        auto* datagram = static_cast<uint8_t*>(std::malloc(b.size()));
        std::memcpy(datagram, b.data(), b.size());
        return DepacketizeVideo(static_cast<int>(b.size()), d_, datagram);
    }
    int Feed(int frame, int index, int count, uint8_t type, size_t payload = kVideoSliceSize,
             uint8_t fill = 0) {
        return FeedBytes(PacketBytes(frame, index, count, type, payload, fill));
    }
    // A whole frame in order; the result of its last packet.
    int Frame(int frame, int count, uint8_t type) {
        int result = 0;
        for (int i = 0; i < count; ++i)
            result = Feed(frame, i, count, type, i + 1 < count ? kVideoSliceSize : 10);
        return result;
    }
    // The numbers of the frames queued; those of them queued as held behind the one before go
    // to heldBehind_.
    std::vector<int> QueuedNumbers() {
        std::vector<int> numbers;
        heldBehind_.clear();
        while (VideoFrame* f = PopVideoFrame(queue_)) {
            numbers.push_back(f->number);
            if (f->heldBehind) heldBehind_.push_back(f->number);
            FreeVideoFrame(f);
        }
        return numbers;
    }
    Bytes Feedback(uint64_t sequence = 0) {
        Bytes b(kVideoFeedbackSize);
        BuildVideoFeedback(d_, sequence, b.data());
        return b;
    }
    // What the channel's feedback thread does at each tick: the feedback goes out. Its first
    // missing index and range length.
    struct Asked {
        int first, count;
        bool operator==(const Asked& other) const { return first == other.first && other.count == count; }
    };
    friend std::ostream& operator<<(std::ostream& out, const Asked& a) {
        return out << "{" << a.first << ", " << a.count << "}";
    }
    Asked Tick() {
        const Bytes sent = Feedback();
        NoteVideoFeedbackSent(d_, sent.data());
        return Asked{Word(sent, 2), Word(sent, 4)};
    }

    uint64_t nowMs_ = 1000;
    std::vector<int> heldBehind_;
    RtpVideoQueue* queue_ = nullptr;
    VideoDepacketizer* d_ = nullptr;
};

TEST_F(DepacketizerTest, PacketsOutOfOrderMakeOneFrameInIndexOrder) {
    EXPECT_EQ(Feed(0, 0, 3, kKey, kVideoSliceSize, 'a'), 0);
    EXPECT_EQ(Feed(0, 2, 3, kKey, 100, 'c'), 0);
    EXPECT_EQ(Feed(0, 2, 3, kKey, 100, 'z'), 2);  // duplicate, dropped
    EXPECT_EQ(Feed(0, 1, 3, kKey, kVideoSliceSize, 'b'), 1);

    VideoFrame* f = PopVideoFrame(queue_);
    ASSERT_NE(f, nullptr);
    std::string expected =
        std::string(kVideoSliceSize, 'a') + std::string(kVideoSliceSize, 'b') + std::string(100, 'c');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->data), f->length), expected);
    EXPECT_EQ(f->number, 0);
    EXPECT_EQ(f->type, kKey);
    FreeVideoFrame(f);
    VideoPosition p = GetVideoPosition(d_);
    EXPECT_EQ(p.needed, 1);
    EXPECT_EQ(p.lastComplete, 0);
    EXPECT_EQ(p.held, 0);
    EXPECT_EQ(Counters().expectedPackets.load(), 3);
    EXPECT_EQ(Counters().receivedPackets.load(), 3);
    EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
}

TEST(VideoFrameNumbersTest, OldIsAShortDistanceBehindCountingTheWrap) {
    struct Case {
        int frame, needed;
        bool old;
    } cases[] = {
        {3, 5, true},
        {5, 5, false},
        {6, 5, false},
        {65535, 2, true},  // a late packet from before the wrap
        {65530, 5, true},
        {0, 65535, false},
        {1, 65535, false},
        {1000, 12000, false},  // 11000 behind: the sender restarted its numbering
        {2500, 12000, true},
        {12000 - 9999, 12000, true},
        {12000 - 10000, 12000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOldVideoFrame(static_cast<uint16_t>(c.frame), static_cast<uint16_t>(c.needed)), c.old)
            << c.frame << " with " << c.needed << " needed";
    }
}

TEST_F(DepacketizerTest, LateFrameFromBeforeTheWrapIsDroppedWithoutStoppingVideo) {
    EXPECT_EQ(Frame(65534, 1, kKey), 1);  // any number starts the channel
    EXPECT_EQ(Feed(65535, 0, 2, kDependent), 0);
    EXPECT_EQ(Feed(65535, 1, 2, kDependent, 10), 1);
    EXPECT_EQ(Frame(0, 1, kDependent), 1);
    EXPECT_EQ(Frame(1, 1, kDependent), 1);
    EXPECT_EQ(GetVideoPosition(d_).needed, 2);

    EXPECT_EQ(Feed(65535, 1, 2, kDependent, 10), 1);  // late: feedback only
    EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
    EXPECT_EQ(GetVideoPosition(d_).needed, 2);
    EXPECT_EQ(Frame(2, 1, kDependent), 1);
    EXPECT_EQ(QueuedNumbers(), (std::vector<int>{65534, 65535, 0, 1, 2}));
    EXPECT_TRUE(heldBehind_.empty()) << "frames arriving in order are each queued on their own";
}

// Late packets never change the state, however many old frames they belong to: a replayed
// burst, the resends of frames given up.
TEST_F(DepacketizerTest, LatePacketsOfManyOldFramesInARowAreAllDroppedWithoutEffect) {
    EXPECT_EQ(Frame(150, 1, kKey), 1);
    // The rest of a resend that came after its frame was complete: one old frame, however long.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(Feed(149, i, 300, kDependent), 1) << i;
    EXPECT_EQ(Frame(151, 1, kDependent), 1);
    for (int f = 100; f <= 150; ++f) ASSERT_EQ(Frame(f, 2, kDependent), 1) << f;
    for (int f = 65530; f <= 65535; ++f) ASSERT_EQ(Frame(f, 2, kKey), 1) << f;
    EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
    const VideoPosition p = GetVideoPosition(d_);
    EXPECT_EQ(p.needed, 152);
    EXPECT_EQ(p.lastComplete, 151);
    EXPECT_EQ(Frame(152, 1, kDependent), 1);
    EXPECT_EQ(QueuedNumbers(), (std::vector<int>{150, 151, 152}));
}

TEST_F(DepacketizerTest, AFrameTooFarAheadAbandonsTheFramesBeingAssembledUntilAKeyFrame) {
    EXPECT_EQ(Feed(7, 0, 1, kDependent), -1);  // waiting for a key frame from the start
    EXPECT_EQ(Frame(7, 1, kKey), 1);
    EXPECT_EQ(Feed(8, 0, 3, kDependent), 0);  // frame 8 never completes
    EXPECT_EQ(Feed(9, 0, 2, kDependent), 0);  // held behind it
    const int last = 8 + kVideoHeldFrames - 1;
    for (int f = 10; f <= last; ++f) EXPECT_EQ(Frame(f, 1, kDependent), 0) << f;
    VideoPosition p = GetVideoPosition(d_);
    EXPECT_EQ(p.needed, 8);
    EXPECT_EQ(p.heldBehind, kVideoHeldFrames - 1);
    EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
    EXPECT_EQ(QueuedNumbers(), std::vector<int>{7});

    const int far = last + 1;
    EXPECT_EQ(Feed(far, 0, 2, kDependent), -1);
    p = GetVideoPosition(d_);
    EXPECT_EQ(p.needed, far + 1);
    EXPECT_EQ(p.held, 0);
    EXPECT_EQ(p.heldBehind, 0);
    EXPECT_EQ(Counters().waitKeyFrame.load(), 1);
    // Frame 7, then every frame given up with the packets that came: 8 and 9 short of some.
    const int wholeBehind = last - 9;  // frames 10 on
    EXPECT_EQ(Counters().expectedPackets.load(), 1 + 3 + 2 + wholeBehind);
    EXPECT_EQ(Counters().receivedPackets.load(), 1 + 1 + 1 + wholeBehind);

    EXPECT_EQ(Feed(far + 1, 0, 1, kDependent), -1);
    EXPECT_EQ(Feed(8, 1, 3, kDependent), -1);  // too late now
    EXPECT_EQ(Frame(far + 3, 2, kKey), 1);
    EXPECT_EQ(Frame(far + 4, 1, kDependent), 1);
    EXPECT_EQ(QueuedNumbers(), (std::vector<int>{far + 3, far + 4}));
    EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
}

// What a resend needs to land: the frame being assembled stays open while the next frames
// begin, and complete frames held behind it follow it into the queue in order.
TEST_F(DepacketizerTest, ALatePacketOrAResendStillCompletesTheFrameBeingAssembled) {
    struct Case {
        const char* what;
        uint16_t key;        // the key frame before the frame being assembled
        int newerFrames;     // frames begun before the missing packet of key + 1 arrives
        bool newerComplete;  // ... and whole by then
    } const cases[] = {
        {"late packet after the next frame's first", 19, 1, false},
        {"resend after the next frame is whole", 19, 1, true},
        {"resend while as many newer frames as may be held are whole", 19, kVideoHeldFrames - 1, true},
        {"the same across the numbering's wrap", 65533, kVideoHeldFrames - 1, true},
    };
    const auto n = [](int number) { return static_cast<uint16_t>(number); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetVideoDepacketizer(d_);
        Counters().waitKeyFrame = 1;
        const uint16_t assembling = n(c.key + 1);
        EXPECT_EQ(Frame(c.key, 1, kKey), 1);
        EXPECT_EQ(Feed(assembling, 0, 3, kDependent), 0);
        EXPECT_EQ(Feed(assembling, 2, 3, kDependent, 10), 0);
        for (int f = 1; f <= c.newerFrames; ++f) {
            EXPECT_EQ(Feed(n(assembling + f), 0, 2, kDependent), 0);
            if (c.newerComplete) {
                EXPECT_EQ(Feed(n(assembling + f), 1, 2, kDependent, 10), 0);
            }
        }
        EXPECT_EQ(QueuedNumbers(), std::vector<int>{c.key});
        const Bytes feedback = Feedback();
        EXPECT_EQ(Word(feedback, 0), c.key);  // the frame being assembled is the one after it
        EXPECT_EQ(Word(feedback, 2), 1);      // first missing index
        EXPECT_EQ(Word(feedback, 4), 1);      // one packet

        EXPECT_EQ(Feed(assembling, 1, 3, kDependent), 1);
        std::vector<int> expected = {assembling};
        if (c.newerComplete) {
            for (int f = 1; f <= c.newerFrames; ++f) expected.push_back(n(assembling + f));
        }
        EXPECT_EQ(QueuedNumbers(), expected);
        VideoPosition p = GetVideoPosition(d_);
        EXPECT_EQ(p.lastComplete, expected.back());
        EXPECT_EQ(p.needed, n(expected.back() + 1));
        EXPECT_EQ(p.heldBehind, c.newerComplete ? 0 : c.newerFrames - 1);
        EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
        if (!c.newerComplete) {
            EXPECT_EQ(Feed(n(assembling + 1), 1, 2, kDependent, 10), 1);
            EXPECT_EQ(QueuedNumbers(), std::vector<int>{n(assembling + 1)});
        }
    }
}

// With nothing newer coming, the frame being assembled waits for its missing packets however
// long they take, and every feedback reports what it lacks, asked for before or not: the range
// shrinks only as packets come.
TEST_F(DepacketizerTest, WithNothingNewerAFrameWaitsForItsResendAndEveryFeedbackReportsWhatItLacks) {
    SetVideoDepacketizerRoundTrip(d_, 20);
    EXPECT_EQ(Frame(50, 1, kKey), 1);
    EXPECT_EQ(Feed(51, 0, 8, kDependent), 0);
    EXPECT_EQ(Feed(51, 1, 8, kDependent), 0);
    EXPECT_EQ(Tick(), (Asked{2, 6}));  // while the frame is still coming its tail is reported too
    for (int index : {3, 5, 6}) EXPECT_EQ(Feed(51, index, 8, kDependent), 0);
    EXPECT_EQ(Feed(51, 7, 8, kDependent, 10), 0);
    for (int tick = 0; tick < 100; ++tick, nowMs_ += 10) {
        ASSERT_EQ(Tick(), (Asked{2, 3})) << tick;
        ASSERT_EQ(ExpireHeldVideoFrames(d_), 0) << tick;
    }
    EXPECT_EQ(Feed(51, 2, 8, kDependent), 0);
    EXPECT_EQ(Tick(), (Asked{4, 1}));
    nowMs_ += 1000;
    EXPECT_EQ(Tick(), (Asked{4, 1}));
    EXPECT_EQ(Feed(51, 4, 8, kDependent), 1);  // two seconds late, and still in time
    EXPECT_EQ(QueuedNumbers(), (std::vector<int>{50, 51}));
    EXPECT_EQ(Tick(), (Asked{0, 0}));
    EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
}

// Frames held behind a frame that lacks packets go, as a newer frame makes the frame being
// assembled go, once the resend can no longer land in time: not before a resend wait (the round
// trip within its floor and cap, and the slack) after the first feedback that reported it, nor
// before the allowance after the frame's first packet. At the first packet of a newer frame
// then, or, when the stream has paused, at the receive thread's next turn.
TEST_F(DepacketizerTest, FramesHeldAreGivenUpOnceTheResendCannotLandInTimeWhetherOrNotAPacketComes) {
    struct Case {
        int roundTripMs;  // as measured; 0 not yet
        int waitMs;
        bool newerPacket;  // else nothing comes: the receive thread's turns
    } const cases[] = {
        {0, kVideoRoundTripFloorMs + kVideoResendSlackMs, true},
        {5, kVideoRoundTripFloorMs + kVideoResendSlackMs, true},
        {40, 40 + kVideoResendSlackMs, true},
        {80, 80 + kVideoResendSlackMs, true},
        {500, kVideoRoundTripCapMs + kVideoResendSlackMs, true},
        {0, kVideoRoundTripFloorMs + kVideoResendSlackMs, false},
        {500, kVideoRoundTripCapMs + kVideoResendSlackMs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.roundTripMs << (c.newerPacket ? " newer packet" : " paused"));
        ResetVideoDepacketizer(d_);
        QueuedNumbers();
        Counters().waitKeyFrame = 1;
        Counters().expectedPackets = 0;
        Counters().receivedPackets = 0;
        SetVideoDepacketizerRoundTrip(d_, c.roundTripMs);
        EXPECT_EQ(VideoResendWaitMs(d_), c.waitMs);
        const uint64_t start = nowMs_;
        EXPECT_EQ(Frame(10, 1, kKey), 1);
        EXPECT_EQ(Feed(11, 0, 3, kDependent), 0);
        EXPECT_EQ(Feed(11, 2, 3, kDependent, 10), 0);  // packet 1 is missing
        EXPECT_EQ(Tick(), (Asked{1, 1}));
        EXPECT_EQ(Feed(12, 0, 2, kDependent), 0);  // held behind it

        uint64_t gaveUp = 0;
        for (; nowMs_ < start + 1000; ++nowMs_) {
            if ((nowMs_ - start) % 10 == 0) {
                EXPECT_EQ(Tick(), (Asked{1, 1}));
            }
            // A packet of the newer frame, again; or nothing.
            const int result = c.newerPacket ? Feed(12, 0, 2, kDependent) : ExpireHeldVideoFrames(d_);
            if (result == (c.newerPacket ? 2 : 0)) continue;
            EXPECT_EQ(result, -1);
            gaveUp = nowMs_ - start;
            break;
        }
        EXPECT_EQ(gaveUp, static_cast<uint64_t>(std::max(kVideoLagAllowanceMs + 1, c.waitMs)));

        VideoPosition p = GetVideoPosition(d_);
        EXPECT_EQ(p.needed, 13);
        EXPECT_EQ(p.held, 0);
        EXPECT_EQ(p.heldBehind, 0);
        EXPECT_EQ(Counters().waitKeyFrame.load(), 1);
        EXPECT_EQ(Counters().expectedPackets.load(), 1 + 3 + 2);
        EXPECT_EQ(Counters().receivedPackets.load(), 1 + 2 + 1);
        EXPECT_EQ(Tick(), (Asked{0, 0}));
        EXPECT_EQ(Feed(11, 1, 3, kDependent), -1);  // the resend came too late
        EXPECT_EQ(Frame(20, 1, kKey), 1);
        EXPECT_EQ(QueuedNumbers(), (std::vector<int>{10, 20}));
    }
}

// The resend lands: the frame and every complete frame held behind it go to the queue in
// order, up to the next frame that misses packets, which the next feedback reports.
TEST_F(DepacketizerTest, AResendInTimeQueuesTheFramesBehindInOrder) {
    SetVideoDepacketizerRoundTrip(d_, 40);
    EXPECT_EQ(Frame(100, 1, kKey), 1);
    EXPECT_EQ(Feed(101, 1, 2, kDependent, 10), 0);  // packet 0 lost
    EXPECT_EQ(Tick(), (Asked{0, 1}));
    for (int f = 102; f <= 110; ++f) {
        nowMs_ += 4;
        EXPECT_EQ(Frame(f, 1, kDependent), 0);
        EXPECT_EQ(Tick(), (Asked{0, 1})) << f;
    }
    EXPECT_EQ(Feed(111, 0, 3, kDependent), 0);
    EXPECT_EQ(Feed(111, 2, 3, kDependent, 10), 0);  // packet 1 lost
    EXPECT_EQ(Frame(112, 1, kDependent), 0);
    EXPECT_EQ(QueuedNumbers(), std::vector<int>{100});
    EXPECT_TRUE(heldBehind_.empty());

    nowMs_ += 5;
    EXPECT_EQ(Feed(101, 0, 2, kDependent), 1);
    std::vector<int> expected;
    for (int f = 101; f <= 110; ++f) expected.push_back(f);
    EXPECT_EQ(QueuedNumbers(), expected);
    // The repaired frame came on its own; those behind it are a run the window is to take each of.
    EXPECT_EQ(heldBehind_, std::vector<int>(expected.begin() + 1, expected.end()));
    EXPECT_EQ(GetVideoPosition(d_).needed, 111);
    const Bytes feedback = Feedback();
    EXPECT_EQ(Word(feedback, 0), 110);
    EXPECT_EQ(Tick(), (Asked{1, 1}));
    EXPECT_EQ(Feed(111, 1, 3, kDependent), 1);
    EXPECT_EQ(QueuedNumbers(), (std::vector<int>{111, 112}));
    EXPECT_EQ(heldBehind_, std::vector<int>{112});
    EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
}

// Once the sender has sent a key frame it resends only that frame: a key frame that comes
// while the resend of the frame being assembled is on its way waits behind it, and the frames
// before it are shown when the resend makes them whole; else the video goes on from it once
// the resend cannot land, at the next packet or at the receive thread's turn, and no other key
// frame is asked for. A decoder that waits for a key frame has no use for the frames before it:
// the video goes on from it at once, and the wait lasts until it does.
TEST_F(DepacketizerTest, AKeyFrameWaitsBehindAFrameWhoseResendIsOnItsWay) {
    enum DecoderWait { kNone, kBeforeTheKeyFrame, kWhileItIsHeld };
    struct Case {
        const char* what;
        bool asked;        // 101's gap was reported before the key frame came
        bool gapIn102;     // 102 lacks a packet too
        bool resendLands;  // 101's resend arrives
        DecoderWait decoderWait;
        int keyResult;  // of the key frame's packet: held, or the video goes on from it
        std::vector<int> queued;
    } const cases[] = {
        {"the resend lands", true, false, true, kNone, 0, {101, 102, 103, 104}},
        {"the resend is lost", true, false, false, kNone, 0, {103, 104}},
        {"a frame between cannot be repaired", true, true, true, kNone, 0, {101, 103, 104}},
        {"nothing on its way", false, false, true, kNone, 1, {103, 104}},
        {"the decoder waits when the key frame comes", true, false, true, kBeforeTheKeyFrame, 1, {103, 104}},
        {"the decoder waits while the key frame is held", true, false, true, kWhileItIsHeld, 0, {103, 104}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetVideoDepacketizer(d_);
        Counters().waitKeyFrame = 1;
        SetVideoDepacketizerRoundTrip(d_, 40);
        EXPECT_EQ(Frame(100, 1, kKey), 1);
        QueuedNumbers();
        EXPECT_EQ(Feed(101, 1, 2, kDependent, 10), 0);  // packet 0 lost
        if (c.asked) {
            EXPECT_EQ(Tick(), (Asked{0, 1}));
        }
        EXPECT_EQ(Feed(102, 0, 2, kDependent), 0);
        if (!c.gapIn102) {
            EXPECT_EQ(Feed(102, 1, 2, kDependent, 10), 0);
        }
        nowMs_ += 10;
        if (c.decoderWait == kBeforeTheKeyFrame) Counters().waitKeyFrame = 1;
        EXPECT_EQ(Frame(103, 1, kKey), c.keyResult);
        if (c.decoderWait == kWhileItIsHeld) Counters().waitKeyFrame = 1;
        if (c.resendLands) {
            nowMs_ += 20;
            Feed(101, 0, 2, kDependent);
        } else {
            nowMs_ += VideoResendWaitMs(d_);
            EXPECT_EQ(ExpireHeldVideoFrames(d_), 1);  // the stream paused
        }
        EXPECT_EQ(Frame(104, 1, kDependent), 1);
        EXPECT_EQ(QueuedNumbers(), c.queued);
        const VideoPosition p = GetVideoPosition(d_);
        EXPECT_EQ(p.needed, 105);
        EXPECT_EQ(p.heldBehind, 0);
        EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
    }
}

// The feedback has no way to name a frame of which nothing came: it reports no range, and a
// newer frame ends it at once, as it ends a frame being assembled without frames held, unless
// a packet of it is the next to come.
TEST_F(DepacketizerTest, AFrameOfWhichNothingCameIsNotAskedForAndANewerFrameEndsIt) {
    EXPECT_EQ(Frame(40, 1, kKey), 1);
    EXPECT_EQ(Feed(42, 0, 2, kDependent), -1);  // nothing of 41 came
    EXPECT_EQ(Tick(), (Asked{0, 0}));
    EXPECT_EQ(Word(Feedback(), 0), 40);
    EXPECT_EQ(GetVideoPosition(d_).needed, 43);
    EXPECT_EQ(Feed(41, 0, 1, kDependent), -1);
    EXPECT_EQ(Counters().waitKeyFrame.load(), 1);

    // Frame 52 is missing whole behind frame 51, which a resend repairs.
    struct Case {
        const char* what;
        int frame, packets;  // of the next packet
        uint8_t type;
        int result;
        std::vector<int> queued;
        int needed;
        int waitKeyFrame;
    } const cases[] = {
        {"a newer dependent frame", 54, 2, kDependent, -1, {}, 55, 1},
        {"a newer key frame", 54, 1, kKey, 1, {54}, 55, 0},
        {"a packet of the frame itself, late", 52, 1, kDependent, 1, {52, 53}, 54, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetVideoDepacketizer(d_);
        QueuedNumbers();
        Counters().waitKeyFrame = 1;
        EXPECT_EQ(Frame(50, 1, kKey), 1);
        EXPECT_EQ(Feed(51, 1, 2, kDependent, 10), 0);  // packet 0 lost
        EXPECT_EQ(Tick(), (Asked{0, 1}));
        EXPECT_EQ(Frame(53, 1, kDependent), 0);
        EXPECT_EQ(Feed(51, 0, 2, kDependent), 1);
        EXPECT_EQ(QueuedNumbers(), (std::vector<int>{50, 51}));
        const Bytes feedback = Feedback();
        EXPECT_EQ(Word(feedback, 0), 51);
        EXPECT_EQ(Tick(), (Asked{0, 0}));

        EXPECT_EQ(Feed(c.frame, 0, c.packets, c.type, 10), c.result);
        EXPECT_EQ(QueuedNumbers(), c.queued);
        const VideoPosition p = GetVideoPosition(d_);
        EXPECT_EQ(p.needed, c.needed);
        EXPECT_EQ(p.heldBehind, 0);
        EXPECT_EQ(Counters().waitKeyFrame.load(), c.waitKeyFrame);
    }
}

// The loss figures count a frame when it is queued or given up, not before: a frame queued
// counts every packet as received, however late one came (after a feedback reported it
// missing, after newer frames began), and a frame given up all its packets as expected and
// those held as received, a packet that came after being reported missing among them; frames
// held behind another count as they follow it into the queue or go with it.
TEST_F(DepacketizerTest, TheLossFiguresCountEveryPacketThatCameOfAFrameQueuedOrGivenUp) {
    struct Case {
        const char* what;
        std::function<void()> feed;  // frames from 11 on
        int expected, received;
        std::vector<int> queued;
    } const cases[] = {
        {"resent after a feedback reported it",
         [&] {
             EXPECT_EQ(Feed(11, 0, 4, kDependent), 0);
             EXPECT_EQ(Feed(11, 3, 4, kDependent, 10), 0);
             EXPECT_EQ(Tick(), (Asked{1, 2}));
             nowMs_ += 50;
             EXPECT_EQ(Feed(11, 1, 4, kDependent), 0);
             EXPECT_EQ(Feed(11, 2, 4, kDependent), 1);
         },
         4,
         4,
         {11}},
        {"resent after the next frames came whole",
         [&] {
             EXPECT_EQ(Feed(11, 0, 3, kDependent), 0);
             EXPECT_EQ(Feed(11, 2, 3, kDependent, 10), 0);
             EXPECT_EQ(Frame(12, 2, kDependent), 0);
             EXPECT_EQ(Frame(13, 1, kDependent), 0);
             EXPECT_EQ(Tick(), (Asked{1, 1}));
             EXPECT_EQ(Counters().expectedPackets.load(), 0) << "frames held are not counted yet";
             nowMs_ += 50;
             EXPECT_EQ(Feed(11, 1, 3, kDependent), 1);
         },
         3 + 2 + 1,
         3 + 2 + 1,
         {11, 12, 13}},
        {"nothing of it came before a newer frame held behind",
         [&] {
             EXPECT_EQ(Feed(11, 1, 2, kDependent, 10), 0);
             EXPECT_EQ(Tick(), (Asked{0, 1}));
             EXPECT_EQ(Frame(13, 1, kDependent), 0);
             EXPECT_EQ(Feed(11, 0, 2, kDependent), 1);
             EXPECT_EQ(Counters().expectedPackets.load(), 2);
             EXPECT_EQ(Feed(12, 0, 1, kDependent, 10), 1);
         },
         2 + 1 + 1,
         2 + 1 + 1,
         {11, 12, 13}},
        {"given up as its resend cannot land in time, with the frames held",
         [&] {
             EXPECT_EQ(Feed(11, 0, 4, kDependent), 0);
             EXPECT_EQ(Feed(11, 3, 4, kDependent, 10), 0);
             EXPECT_EQ(Tick(), (Asked{1, 2}));
             nowMs_ += 50;
             EXPECT_EQ(Feed(11, 1, 4, kDependent), 0);  // packet 2 stays lost
             EXPECT_EQ(Frame(12, 2, kDependent), 0);
             EXPECT_EQ(Feed(13, 0, 3, kDependent), 0);
             nowMs_ += 1000;
             EXPECT_EQ(Feed(13, 1, 3, kDependent), -1);
         },
         4 + 2 + 3,
         3 + 2 + 1,
         {}},
        {"given up for a frame too far ahead",
         [&] {
             EXPECT_EQ(Feed(11, 0, 3, kDependent), 0);
             EXPECT_EQ(Feed(11, 2, 3, kDependent, 10), 0);
             EXPECT_EQ(Feed(11 + kVideoHeldFrames, 0, 2, kDependent), -1);
         },
         3,
         2,
         {}},
        {"given up for a key frame held",
         [&] {
             EXPECT_EQ(Feed(11, 1, 2, kDependent, 10), 0);
             EXPECT_EQ(Tick(), (Asked{0, 1}));
             EXPECT_EQ(Feed(12, 0, 2, kDependent), 0);
             EXPECT_EQ(Frame(13, 1, kKey), 0);  // waits behind 11's resend
             nowMs_ += VideoResendWaitMs(d_);
             EXPECT_EQ(Frame(14, 1, kDependent), 1);
         },
         2 + 2 + 1 + 1,
         1 + 1 + 1 + 1,
         {13, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetVideoDepacketizer(d_);
        Counters().waitKeyFrame = 1;
        SetVideoDepacketizerRoundTrip(d_, 40);
        EXPECT_EQ(Frame(10, 1, kKey), 1);
        QueuedNumbers();
        Counters().expectedPackets = 0;
        Counters().receivedPackets = 0;
        c.feed();
        EXPECT_EQ(QueuedNumbers(), c.queued);
        EXPECT_EQ(Counters().expectedPackets.load(), c.expected);
        EXPECT_EQ(Counters().receivedPackets.load(), c.received);
    }
}

TEST_F(DepacketizerTest, MalformedPacketsAreDroppedWithoutEffect) {
    EXPECT_EQ(Frame(4, 1, kKey), 1);
    Bytes headerOnly = PacketBytes(5, 0, 1, kKey);
    headerOnly.resize(kVideoPacketHeader);
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"header only", headerOnly},
        {"no packets", PacketBytes(5, 0, 0, kKey)},
        {"index past the count", PacketBytes(5, 3, 3, kKey)},
        {"more packets than a frame needs", PacketBytes(5, 0, kVideoMaxPackets + 1, kKey)},
        {"longer than a datagram", PacketBytes(5, 0, 1, kKey, 2000)},
    };
    for (const Case& c : cases) EXPECT_EQ(FeedBytes(c.bytes), 0) << c.name;
    VideoPosition p = GetVideoPosition(d_);
    EXPECT_EQ(p.needed, 5);
    EXPECT_EQ(p.held, 0);

    // A count that shrinks under held packets never completes a frame with a hole in it.
    EXPECT_EQ(Feed(5, 3, 5, kKey), 0);
    EXPECT_EQ(Feed(5, 0, 2, kKey), 0);
    EXPECT_EQ(Feed(5, 1, 2, kKey), 0);
    EXPECT_EQ(Frame(6, 1, kKey), 1);
    EXPECT_EQ(Feed(7, kVideoMaxPackets - 1, kVideoMaxPackets, kKey), 0);  // the largest frame is fine
    EXPECT_EQ(GetVideoPosition(d_).held, 1);
    EXPECT_EQ(QueuedNumbers(), (std::vector<int>{4, 6}));
}

TEST_F(DepacketizerTest, FeedbackReportsTheMissingRange) {
    EXPECT_EQ(Frame(41, 1, kKey), 1);
    struct Case {
        std::vector<int> held;
        int count, firstMissing, range;
    } cases[] = {
        {{}, 6, 0, 0},           {{0, 1, 4}, 6, 2, 4},  // the walk back from index 5 stops at once
        {{0, 1, 4, 5}, 6, 2, 2},                        // it passes 5 and 4
        {{1, 2}, 4, 0, 4},       {{0, 1, 2}, 4, 3, 1},
    };
    for (const Case& c : cases) {
        ResetVideoDepacketizer(d_);
        Counters().waitKeyFrame = 0;
        EXPECT_EQ(Frame(41, 1, kKey), 1);
        for (int index : c.held) ASSERT_EQ(Feed(42, index, c.count, kDependent), 0);
        Bytes expected = {41, 0, 0, 0, 0, 0, 1, 0, 8, 7, 6, 5, 4, 3, 2, 1};
        expected[2] = static_cast<uint8_t>(c.firstMissing);
        expected[4] = static_cast<uint8_t>(c.range);
        EXPECT_EQ(Feedback(0x0102030405060708), expected) << c.held.size() << " held of " << c.count;
    }
    ResetVideoDepacketizer(d_);
    EXPECT_EQ(Feedback(), (Bytes{0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The channel against a UDP peer standing for the remote machine's video port.
struct ControlLog {
    std::mutex mutex;
    std::vector<int> subCodes;
};
ControlLog gControl;

int RecordControl(PlayerSession*, int subCode, int, int) {
    std::lock_guard<std::mutex> lock(gControl.mutex);
    gControl.subCodes.push_back(subCode);
    return 0;
}

// Feedback packets until one satisfies `match`, or an empty one.
Bytes FeedbackWhere(UdpPeer& remote, const std::function<bool(const Bytes&)>& match) {
    for (int i = 0; i < 500; ++i) {
        Bytes b = remote.Receive();
        if (b.empty() || match(b)) return b;
    }
    return {};
}

// A frame never repaired, then a pause: key frame 20 whole, frame 21 without its packet 1,
// frames 22 to 27 whole behind it, then nothing. Once the resend can no longer land, the frames
// held are given up and a key frame is asked for, though no packet comes to make them go.
class VideoChannelPauseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The channel's waits run on this clock, so that only the test moves time past the resend.
        clockMs_ = platform::MonotonicMs();
        platform::SetClockForTesting([this] { return clockMs_.load(); });
        Counters().waitKeyFrame = 1;
        std::lock_guard<std::mutex> lock(gControl.mutex);
        gControl.subCodes.clear();
    }
    void TearDown() override {
        StopVideoChannel();
        platform::SetClockForTesting(nullptr);
        FreeVideoQueue(queue_);
    }

    // Moves the clock on by `ms` and waits for what the channel asks of the remote machine after
    // that: true when it is one key-frame request. What was asked before the step does not count.
    bool KeyFrameAskedAfterStep(uint64_t ms) {
        size_t before = 0;
        {
            std::lock_guard<std::mutex> lock(gControl.mutex);
            before = gControl.subCodes.size();
        }
        clockMs_ += ms;
        std::vector<int> asked;
        const bool came = testbed::Eventually(
            [&] {
                std::lock_guard<std::mutex> lock(gControl.mutex);
                asked.assign(gControl.subCodes.begin() + static_cast<std::ptrdiff_t>(before),
                             gControl.subCodes.end());
                return !asked.empty();
            },
            nettest::kWait);
        EXPECT_TRUE(came) << "no key frame asked for after the clock step";
        return came && asked == std::vector<int>{0};
    }

    std::atomic<uint64_t> clockMs_{0};
    RtpVideoQueue* queue_ = NewVideoQueue();
};

TEST_F(VideoChannelPauseTest, FramesHeldBehindAResendThatCannotLandGoWithoutAnotherPacket) {
    SessionOperations operations{};
    operations.controlSend = RecordControl;
    PlayerSession session;
    session.operations = &operations;
    UdpPeer remote;
    ASSERT_EQ(StartVideoChannel("127.0.0.1", remote.Port(), queue_, &session), 0);
    ASSERT_FALSE(remote.Receive().empty());  // the channel's address, for the replies

    remote.Reply(PacketBytes(20, 0, 1, kKey, 10));
    remote.Reply(PacketBytes(21, 0, 3, kDependent));
    for (int f = 22; f <= 27; ++f) remote.Reply(PacketBytes(f, 0, 1, kDependent, 10));
    remote.Reply(PacketBytes(21, 2, 3, kDependent, 10));
    // The channel took them all once its feedback reports packet 1 alone missing.
    const auto onlyPacket1 = [](const Bytes& b) {
        return Word(b, 0) == 20 && Word(b, 2) == 1 && Word(b, 4) == 1;
    };
    ASSERT_FALSE(FeedbackWhere(remote, onlyPacket1).empty());
    EXPECT_EQ(VideoQueueCount(queue_), 1);

    // Long past any resend wait: nothing of frame 21 comes any more.
    ASSERT_TRUE(KeyFrameAskedAfterStep(1000));
    EXPECT_EQ(Counters().waitKeyFrame.load(), 1);
    // Nothing is held any more, and only frame 20 was queued.
    const auto nothingHeld = [](const Bytes& b) { return Word(b, 0) == 20 && Word(b, 4) == 0; };
    ASSERT_FALSE(FeedbackWhere(remote, nothingHeld).empty());
    EXPECT_EQ(VideoQueueCount(queue_), 1);

    remote.Reply(PacketBytes(28, 0, 1, kKey, 10));
    ASSERT_FALSE(FeedbackWhere(remote, [](const Bytes& b) { return Word(b, 0) == 28; }).empty());
    EXPECT_EQ(VideoQueueCount(queue_), 2);
    EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
}

TEST(VideoChannelTest, FeedbackKeyFrameRequestsRestartAndStop) {
    Counters().waitKeyFrame = 1;
    {
        std::lock_guard<std::mutex> lock(gControl.mutex);
        gControl.subCodes.clear();
    }
    SessionOperations operations{};
    operations.controlSend = RecordControl;
    PlayerSession session;
    session.operations = &operations;
    RtpVideoQueue* queue = NewVideoQueue();
    UdpPeer remote;

    EXPECT_EQ(StartVideoChannel("no address", remote.Port(), queue, &session), -2);
    ASSERT_EQ(StartVideoChannel("127.0.0.1", remote.Port(), queue, &session), 0);
    Bytes first = remote.Receive();
    ASSERT_EQ(first.size(), static_cast<size_t>(kVideoFeedbackSize));
    EXPECT_EQ(Word(first, 0), 0xFFFF);
    EXPECT_EQ(Word(first, 6), 1);
    Bytes second = remote.Receive();
    EXPECT_EQ(second[8], first[8] + 1);  // the sequence counts every feedback packet

    // Dependent packets while waiting: a key-frame request at once, then at most one per 100 ms.
    const int packetsBefore = Counters().packetsCounter;
    for (int i = 0; i < 10; ++i) remote.Reply(PacketBytes(1, 0, 1, kDependent));
    // The receive thread takes them in its own time: wait for the first request and all packets.
    testbed::Eventually(
        [&] {
            std::lock_guard<std::mutex> lock(gControl.mutex);
            return !gControl.subCodes.empty() && Counters().packetsCounter >= packetsBefore + 10;
        },
        nettest::kWait);
    {
        std::lock_guard<std::mutex> lock(gControl.mutex);
        ASSERT_FALSE(gControl.subCodes.empty());
        EXPECT_LT(gControl.subCodes.size(), 10u);
        EXPECT_EQ(gControl.subCodes[0], 0);
    }

    remote.Reply(PacketBytes(2, 1, 2, kKey, 10));
    remote.Reply(PacketBytes(2, 0, 2, kKey));
    Bytes done = FeedbackWhere(remote, [](const Bytes& b) { return Word(b, 0) == 2; });
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(Word(done, 2), 0);
    EXPECT_EQ(Word(done, 4), 0);
    EXPECT_EQ(VideoQueueCount(queue), 1);

    // A reconnect closes the client (twice, harmlessly); the restart resumes feedback from a
    // reset assembly and an empty queue.
    CloseVideoClient();
    CloseVideoClient();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    remote.Drain();
    EXPECT_TRUE(remote.Receive(200).empty());
    ASSERT_EQ(RestartVideoChannel("127.0.0.1", remote.Port()), 0);
    Bytes resumed = remote.Receive();
    ASSERT_EQ(resumed.size(), static_cast<size_t>(kVideoFeedbackSize));
    EXPECT_EQ(Word(resumed, 0), 0xFFFF);
    EXPECT_EQ(VideoQueueCount(queue), 0);

    StopVideoChannel();
    StopVideoChannel();
    EXPECT_EQ(RestartVideoChannel("127.0.0.1", remote.Port()), -2);
    // The queue belongs to the video player and outlives the channel.
    ASSERT_EQ(PushVideoFrame(queue, NewVideoFrame(reinterpret_cast<const uint8_t*>("x"), 1, 0, kKey)), 0);
    EXPECT_EQ(VideoQueueCount(queue), 1);
    FreeVideoQueue(queue);
}

}  // namespace
