// The remote machine's video sender and its impairments, seen from a player-side video socket
// of the test's own.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <map>
#include <set>

#include "MachinePeer.h"
#include "testbed/RemoteMachine.h"

using namespace std::chrono_literals;

namespace testbed {
namespace {

using peer::Bytes;
using peer::ControlClient;
using peer::Get16;
using peer::VideoClient;

const std::string kSessionKey = "9a8b7c6d5e4f30211203f4e5d6c7b8a9";

struct Packet {
    uint16_t frame, index, count;
    uint8_t type;
    Bytes datagram;
};

Packet Parse(const Bytes& datagram) {
    return {Get16(datagram, 0), Get16(datagram, 2), Get16(datagram, 4), datagram.at(16), datagram};
}

// A player that has shaken hands with the machine and holds a video socket, but has not yet
// sent any feedback.
class MachineVideoTest : public ::testing::Test {
  protected:
    void SetUp() override { Start(); }

    void Start(int keyIntervalMs = 10000) {
        MachineConfig config;
        config.sessionKey = kSessionKey;
        config.keyIntervalMs = keyIntervalMs;
        machine_ = std::make_unique<RemoteMachine>(config);
        machine_->Start();
        control_ = std::make_unique<ControlClient>();
        Handshake(*control_);
        video_ = std::make_unique<VideoClient>(machine_->Ports().video);
    }

    void Handshake(ControlClient& client, uint16_t width = 320, uint16_t height = 240) {
        ASSERT_TRUE(client.Connect(machine_->Ports().control));
        client.SendControl(peer::IdentityBody(kSessionKey));
        ASSERT_TRUE(client.Read());
        peer::StartRequest request;
        request.width = request.chosenWidth = width;
        request.height = request.chosenHeight = height;
        request.fps = 60;
        client.SendControl(peer::StartParametersBody(request));
        const auto reply = client.Read();
        ASSERT_TRUE(reply);
        ASSERT_EQ(Get16(reply->body, 20), 0);
    }

    void Feedback(uint64_t sequence = 0) { video_->SendFeedback(0xFFFF, 0, 0, sequence); }

    // The packets that arrive until `frames` whole frame numbers have begun after the first
    // one seen (or the time runs out).
    std::vector<Packet> Collect(size_t frames, std::chrono::milliseconds within = 3s) {
        std::vector<Packet> packets;
        std::set<uint16_t> seen;
        const auto end = peer::Clock::now() + within;
        while (peer::Clock::now() < end) {
            const auto datagram = video_->Receive(50ms);
            if (!datagram) continue;
            packets.push_back(Parse(*datagram));
            seen.insert(packets.back().frame);
            if (seen.size() > frames) break;
        }
        // The last frame may be incomplete: leave it out.
        const uint16_t last = packets.empty() ? 0 : packets.back().frame;
        packets.erase(
            std::remove_if(packets.begin(), packets.end(), [&](const Packet& p) { return p.frame == last; }),
            packets.end());
        return packets;
    }

    void Drain() {
        while (video_->Receive(100ms)) {
        }
    }

    std::unique_ptr<RemoteMachine> machine_;
    std::unique_ptr<ControlClient> control_;
    std::unique_ptr<VideoClient> video_;
};

TEST_F(MachineVideoTest, StreamsOnlyOnceItLearntThePlayersAddressFromFeedback) {
    EXPECT_FALSE(video_->Receive(150ms)) << "no address known yet";
    EXPECT_FALSE(machine_->VideoRunning());

    // Neither a datagram of another size nor one of another kind gives the address away.
    video_->SendFeedback(1, 2, 3, 4, /*kind=*/2);
    EXPECT_FALSE(video_->Receive(100ms));
    EXPECT_TRUE(machine_->Feedback().empty());

    video_->SendFeedback(0x1234, 2, 5, 0x0102030405060708ull);
    const auto first = video_->Receive(2s);
    ASSERT_TRUE(first);
    const Packet packet = Parse(*first);
    EXPECT_EQ(packet.frame, 0);
    EXPECT_EQ(packet.index, 0);
    EXPECT_EQ(packet.type, kKeyFrameType);
    EXPECT_EQ(machine_->PlayerVideoPort(), video_->Port());

    const auto feedback = machine_->Feedback();
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0].lastComplete, 0x1234);
    EXPECT_EQ(feedback[0].firstMissing, 2);
    EXPECT_EQ(feedback[0].missingCount, 5);
    EXPECT_EQ(feedback[0].kind, 1);
    EXPECT_EQ(feedback[0].sequence, 0x0102030405060708ull);
}

TEST_F(MachineVideoTest, SendsWholeFramesThatDecodeAtTheNegotiatedSize) {
    Feedback();
    const auto packets = Collect(4);
    ASSERT_FALSE(packets.empty());
    std::map<uint16_t, std::vector<Packet>> frames;
    for (const Packet& p : packets) frames[p.frame].push_back(p);
    ASSERT_GE(frames.size(), 4u);

    AVCodecContext* decoder = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    ASSERT_EQ(avcodec_open2(decoder, decoder->codec, nullptr), 0);
    AVFrame* picture = av_frame_alloc();
    AVPacket* unit = av_packet_alloc();
    uint16_t expectedNumber = 0;
    for (const auto& [number, parts] : frames) {
        SCOPED_TRACE(number);
        EXPECT_EQ(number, expectedNumber++);
        ASSERT_EQ(parts.size(), parts[0].count);
        Bytes bytes;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].index, i);
            EXPECT_EQ(parts[i].type, number == 0 ? kKeyFrameType : kDependentFrameType);
            EXPECT_EQ(parts[i].datagram.size(), i + 1 < parts.size() ? 1024u : parts[i].datagram.size());
            bytes.insert(bytes.end(), parts[i].datagram.begin() + 17, parts[i].datagram.end());
        }
        unit->data = bytes.data();
        unit->size = static_cast<int>(bytes.size());
        ASSERT_EQ(avcodec_send_packet(decoder, unit), 0);
        ASSERT_EQ(avcodec_receive_frame(decoder, picture), 0);
        EXPECT_EQ(picture->width, 320);
        EXPECT_EQ(picture->height, 240);
    }
    av_packet_free(&unit);
    av_frame_free(&picture);
    avcodec_free_context(&decoder);

    const auto sent = machine_->SentFrames();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_TRUE(sent[0].key);
    EXPECT_EQ(sent[0].size, (Resolution{320, 240}));
    EXPECT_EQ(sent[1].packets, frames[1].size());
}

TEST_F(MachineVideoTest, AnswersAKeyFrameRequestWithTheNextFrame) {
    Feedback();
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->SentFrames().size() >= 5; }, 3s));
    const size_t before = machine_->SentFrames().size();
    control_->SendControl(peer::CommandBody(0));
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->Commands().size() == 1; }, 2s));
    const size_t asked = machine_->SentFrames().size();
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->SentFrames().size() >= asked + 2; }, 3s));
    const auto sent = machine_->SentFrames();
    const auto firstKeyAfterStart =
        std::find_if(sent.begin() + 1, sent.end(), [](const SentFrame& f) { return f.key; });
    ASSERT_NE(firstKeyAfterStart, sent.end());
    const auto keyAt = static_cast<size_t>(firstKeyAfterStart - sent.begin());
    EXPECT_GE(keyAt, before);
    // The frame being encoded when the request came may already be under way, and on a busy
    // machine the key frame may have gone out before this thread counted the frames.
    EXPECT_LE(keyAt, asked + 1);
}

TEST_F(MachineVideoTest, RequestsBeforeTheKeyFrameGoesOutAreAnsweredByOneKeyFrame) {
    Feedback();
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->SentFrames().size() >= 2; }, 3s));
    machine_->PauseVideo();
    const size_t before = machine_->SentFrames().size();
    for (int i = 0; i < 3; ++i) control_->SendControl(peer::CommandBody(0));
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->Commands().size() == 3; }, 2s));
    machine_->ResumeVideo();
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->SentFrames().size() >= before + 6; }, 3s));
    // (A frame under way when the video paused may still have gone out after `before`.)
    const auto sent = machine_->SentFrames();
    EXPECT_EQ(std::count_if(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(),
                            [](const SentFrame& f) { return f.key; }),
              1);
}

// The player reports the missing range of the frame it assembles (the one after its last
// complete frame) every 10 ms; the machine sends exactly that range again, once while the
// resend may be on its way, and again when it is still missing later.
TEST_F(MachineVideoTest, ResendsTheRangeAFeedbackReports) {
    ControlClient large;
    Handshake(large, 1280, 720);  // frames of many packets
    Feedback();
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->SentFrames().size() >= 3; }, 3s));
    machine_->PauseVideo();
    Drain();
    // The machine takes a range reported again within a round trip and a report's time for the
    // same ask: a round trip long enough that it covers the second report of a pair however late
    // the machine's thread gets to it.
    machine_->SetRoundTrip(500ms);
    const SentFrame frame = machine_->SentFrames()[1];
    ASSERT_GE(frame.packets, 8) << "a frame of several packets";
    const uint16_t last = frame.packets - 1;
    struct Case {
        const char* what;
        uint16_t first, count;
        std::vector<uint16_t> resent;
    } const cases[] = {
        {"at the start", 0, 2, {0, 1}},
        {"in the middle", 3, 3, {3, 4, 5}},
        {"at the end", static_cast<uint16_t>(last - 1), 2, {static_cast<uint16_t>(last - 1), last}},
        {"past the end, as far as the frame goes", last, 4, {last}},
        {"none", 2, 0, {}},
    };
    uint64_t sequence = 1;
    const auto report = [&](uint16_t first, uint16_t count) {
        video_->SendFeedback(static_cast<uint16_t>(frame.frameNumber - 1), first, count, sequence++);
    };
    // The datagrams sent again: the `expected` ones as late as a busy machine sends them, then
    // whatever more comes in a moment.
    const auto resent = [&](size_t expected) {
        std::vector<uint16_t> indexes;
        while (const auto datagram = video_->Receive(indexes.size() < expected ? 3s : 150ms)) {
            const Packet packet = Parse(*datagram);
            EXPECT_EQ(packet.frame, frame.frameNumber);
            EXPECT_EQ(packet.count, frame.packets);
            indexes.push_back(packet.index);
        }
        return indexes;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        report(c.first, c.count);
        report(c.first, c.count);  // the next report, before the resend could have landed
        EXPECT_EQ(resent(c.resent.size()), c.resent);
    }
    const auto resends = machine_->Resends();
    ASSERT_EQ(resends.size(), 4u);
    EXPECT_EQ(resends[3].first, last);
    EXPECT_EQ(resends[3].count, 1);
    EXPECT_EQ(resends[3].sent, 1);

    // Still missing after the resend had time to land: it was lost too, and goes once more. What
    // is left of it reported before that resend could have landed is the same ask.
    report(3, 3);
    report(4, 2);
    EXPECT_EQ(resent(3), (std::vector<uint16_t>{3, 4, 5}));
}

TEST_F(MachineVideoTest, AfterAKeyFrameTheReportedRangeIsTheKeyFrames) {
    Feedback();
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->SentFrames().size() >= 3; }, 3s));
    control_->SendControl(peer::CommandBody(0));
    ASSERT_TRUE(machine_->WaitFor(
        [&] {
            const auto sent = machine_->SentFrames();
            return sent.size() >= 4 && sent.back().key && sent.back().frameNumber > 0;
        },
        3s));
    machine_->PauseVideo();
    Drain();
    // A frame under way when the video paused may have gone out after the key frame.
    const auto sent = machine_->SentFrames();
    const SentFrame key = *std::find_if(sent.rbegin(), sent.rend(), [](const SentFrame& f) { return f.key; });
    // A player that lost frame 1 waits for the key frame whatever its last complete frame.
    video_->SendFeedback(0, 0, 1, 7);
    const auto datagram = video_->Receive(1s);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(Parse(*datagram).frame, key.frameNumber);
    EXPECT_EQ(Parse(*datagram).index, 0);
    EXPECT_EQ(Parse(*datagram).type, kKeyFrameType);
}

TEST_F(MachineVideoTest, TakesTheBitrateAndStopsOnDisconnectUntilTheNextHandshake) {
    Feedback();
    ASSERT_TRUE(video_->Receive(2s));
    control_->SendControl(peer::CommandBody(1, 4));
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->BitrateMbps() == 4; }, 2s));

    control_->SendControl(peer::CommandBody(3));
    ASSERT_TRUE(machine_->WaitFor([&] { return !machine_->VideoRunning(); }, 2s));
    Drain();
    Feedback(1);
    EXPECT_FALSE(video_->Receive(150ms)) << "a disconnected player gets no more video";

    // A new session on a new connection starts again with a key frame, at its own size.
    ControlClient again;
    Handshake(again, 160, 120);
    Feedback(2);
    const auto first = video_->Receive(2s);
    ASSERT_TRUE(first);
    EXPECT_EQ(Parse(*first).type, kKeyFrameType);
    ASSERT_TRUE(machine_->WaitFor(
        [&] {
            return machine_->SentFrames().back().size == Resolution{160, 120};
        },
        2s));
}

TEST_F(MachineVideoTest, PausesAndResumes) {
    Feedback();
    ASSERT_TRUE(video_->Receive(2s));
    machine_->PauseVideo();
    EXPECT_FALSE(machine_->VideoRunning());
    Drain();
    EXPECT_FALSE(video_->Receive(150ms));
    machine_->ResumeVideo();
    EXPECT_TRUE(video_->Receive(2s));
}

TEST_F(MachineVideoTest, StreamsAnotherSizeThanNegotiatedOnDemand) {
    machine_->StreamOtherSize(Resolution{640, 360});
    Feedback();
    ASSERT_TRUE(machine_->WaitFor([&] { return !machine_->SentFrames().empty(); }, 2s));
    const SentFrame first = machine_->SentFrames().front();
    EXPECT_EQ(first.size, (Resolution{640, 360}));
    EXPECT_TRUE(first.key);
}

TEST_F(MachineVideoTest, DropsPacketsAsScriptedAndTheSameOnesForTheSameSeed) {
    machine_->DropPacket(2, 1);
    machine_->SetLoss(30, 9);
    Feedback();
    const auto packets = Collect(12);
    machine_->PauseVideo();

    std::set<std::pair<uint16_t, uint16_t>> received;
    for (const Packet& p : packets) received.insert({p.frame, p.index});
    const auto dropped = machine_->DroppedPackets();
    std::set<std::pair<uint16_t, uint16_t>> droppedSet;
    for (const auto& d : dropped) droppedSet.insert({d.frame, d.index});
    EXPECT_TRUE(droppedSet.count({2, 1}));
    EXPECT_FALSE(received.count({2, 1}));

    size_t total = 0;
    const auto sent = machine_->SentFrames();
    for (const SentFrame& frame : sent) {
        if (frame.frameNumber > packets.back().frame) break;
        for (uint16_t i = 0; i < frame.packets; ++i) {
            ++total;
            EXPECT_NE(received.count({frame.frameNumber, i}), droppedSet.count({frame.frameNumber, i}))
                << frame.frameNumber << "/" << i;
        }
    }
    const double share = static_cast<double>(droppedSet.size()) / static_cast<double>(total);
    EXPECT_GT(share, 0.15);
    EXPECT_LT(share, 0.45);

    // Another machine with the seed drops the same packets of the frames both sent.
    RemoteMachine other(machine_->Config());
    other.SetLoss(30, 9);
    other.Start();
    ControlClient client;
    ASSERT_TRUE(client.Connect(other.Ports().control));
    client.SendControl(peer::IdentityBody(kSessionKey));
    client.SendControl(peer::StartParametersBody({}));
    VideoClient video(other.Ports().video);
    video.SendFeedback(0xFFFF, 0, 0, 0);
    ASSERT_TRUE(other.WaitFor([&] { return other.SentFrames().size() >= 8; }, 3s));
    other.Stop();
    for (const auto& d : other.DroppedPackets()) {
        if (d.frame == 2 || d.frame > packets.back().frame) continue;
        EXPECT_TRUE(droppedSet.count({d.frame, d.index})) << d.frame << "/" << d.index;
    }
}

// Bursts take whole frames: a frame's datagrams leave together, and a burst drops everything
// sent while it lasts, resends included.
TEST_F(MachineVideoTest, LossBurstsDropWholeRunsOfFramesForTheirShareOfTheTime) {
    constexpr auto kBurst = 100ms;
    machine_->SetLossBursts(50, kBurst, 5);
    Feedback();
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->SentFrames().size() >= 120; }, 10s));
    machine_->PauseVideo();
    Drain();
    const auto sent = machine_->SentFrames();
    std::map<uint16_t, size_t> droppedOf;
    for (const VideoPacketId& d : machine_->DroppedPackets()) ++droppedOf[d.frame];
    size_t lostFrames = 0, runs = 0;
    bool inRun = false;
    for (const SentFrame& frame : sent) {
        const auto dropped = droppedOf.find(frame.frameNumber);
        const bool lost = dropped != droppedOf.end();
        if (lost) {
            EXPECT_EQ(dropped->second, frame.packets) << "frame " << frame.frameNumber << " lost in part";
            ++lostFrames;
        }
        runs += lost && !inRun;
        inRun = lost;
    }
    // Half the time in bursts of 100 ms (six frames each): many frames lost, in runs.
    EXPECT_GT(lostFrames, sent.size() / 6);
    EXPECT_LT(lostFrames, sent.size() * 5 / 6);
    EXPECT_LE(runs * 2, lostFrames);

    // A resend asked for in a burst is lost too; one after it is not.
    machine_->SetLossBursts(100, 1000ms, 5);
    const SentFrame frame = sent.back();
    video_->SendFeedback(static_cast<uint16_t>(frame.frameNumber - 1), 0, 1, 1);
    EXPECT_FALSE(video_->Receive(150ms));
    machine_->SetLoss(0);
    video_->SendFeedback(static_cast<uint16_t>(frame.frameNumber - 1), 0, 1, 2);
    const auto resent = video_->Receive(1s);
    ASSERT_TRUE(resent);
    EXPECT_EQ(Parse(*resent).frame, frame.frameNumber);
}

// Over a round trip every datagram spends half of it on the way each way: the video starts a
// round trip after the first feedback leaves, and a resend comes a round trip after its report.
TEST(MachineRoundTripTest, VideoFeedbackAndResendsCrossTheNetworkInHalfTheRoundTripEachWay) {
    constexpr auto kRoundTrip = 120ms;
    MachineConfig config;
    config.sessionKey = kSessionKey;
    RemoteMachine machine(config);
    machine.SetRoundTrip(kRoundTrip);
    machine.Start();
    ControlClient control;
    ASSERT_TRUE(control.Connect(machine.Ports().control));
    control.SendControl(peer::IdentityBody(kSessionKey));
    ASSERT_TRUE(control.Read());
    control.SendControl(peer::StartParametersBody({}));
    ASSERT_TRUE(control.Read());
    VideoClient video(machine.Ports().video);
    constexpr uint16_t kLastFrame = 2;
    machine.PauseVideoAfter(kLastFrame);

    auto sentAt = peer::Clock::now();
    video.SendFeedback(0xFFFF, 0, 0, 0);
    ASSERT_TRUE(video.Receive(3s));
    EXPECT_GE(peer::Clock::now() - sentAt, kRoundTrip);
    ASSERT_FALSE(machine.Feedback().empty());
    EXPECT_GE(machine.Feedback().front().at - sentAt, kRoundTrip / 2);

    // The last frames are still on the way when the video pauses: the resend is asked for once
    // the last datagram of the last frame arrived.
    for (bool last = false; !last;) {
        const auto datagram = video.Receive(3s);
        ASSERT_TRUE(datagram) << "the last frame's datagrams arrive";
        const Packet packet = Parse(*datagram);
        last = packet.frame == kLastFrame && packet.index == packet.count - 1;
    }
    const SentFrame frame = machine.SentFrames()[1];
    sentAt = peer::Clock::now();
    video.SendFeedback(static_cast<uint16_t>(frame.frameNumber - 1), 0, 1, 1);
    const auto resent = video.Receive(3s);
    ASSERT_TRUE(resent);
    EXPECT_GE(peer::Clock::now() - sentAt, kRoundTrip);
    EXPECT_EQ(Parse(*resent).frame, frame.frameNumber);
    ASSERT_FALSE(machine.Resends().empty());
    EXPECT_GE(machine.Resends().back().at - sentAt, kRoundTrip / 2);
    machine.Stop();
}

TEST_F(MachineVideoTest, ReordersWithinAFrameAndDuplicates) {
    machine_->SetReorder(true);
    machine_->SetDuplicate(true);
    Feedback();
    const auto packets = Collect(3);
    ASSERT_FALSE(packets.empty());
    ASSERT_GT(packets[0].count, 2) << "a frame of several packets";
    uint16_t frame = packets[0].frame;
    for (size_t at = 0; at < packets.size();) {
        const uint16_t count = packets[at].count;
        for (int index = count - 1; index >= 0; --index) {
            for (int copy = 0; copy < 2; ++copy, ++at) {
                ASSERT_LT(at, packets.size());
                EXPECT_EQ(packets[at].frame, frame);
                EXPECT_EQ(packets[at].index, index);
            }
        }
        ++frame;
    }
}

TEST_F(MachineVideoTest, CrossesTheFrameNumberWrapAndDelaysAPacketPastIt) {
    machine_->SetNextFrameNumber(65534);
    machine_->DelayPacket(65535, 0, 1);
    Feedback();
    const auto packets = Collect(4);
    std::vector<std::pair<uint16_t, uint16_t>> order;
    for (const Packet& p : packets) order.push_back({p.frame, p.index});
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), std::make_pair(uint16_t{65534}, uint16_t{0}));

    // Frame 65535 without its first packet, then frame 0 whole, then the late packet, then 1.
    auto at = [&](uint16_t frame, uint16_t index) {
        return std::find(order.begin(), order.end(), std::make_pair(frame, index)) - order.begin();
    };
    const auto lastOf = [&](uint16_t frame) {
        ptrdiff_t last = -1;
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i].first == frame) last = static_cast<ptrdiff_t>(i);
        return last;
    };
    ASSERT_LT(at(65535, 0), static_cast<ptrdiff_t>(order.size()));
    EXPECT_LT(lastOf(65534), at(65535, 1));
    EXPECT_LT(lastOf(0), at(65535, 0));
    EXPECT_LT(at(65535, 0), at(1, 0));
    EXPECT_EQ(lastOf(65535), at(65535, 0));
}

TEST_F(MachineVideoTest, ReplaysACopyOfAPacketFramesLater) {
    machine_->SetNextFrameNumber(65535);
    machine_->ReplayPacket(65535, 1, 2);
    Feedback();
    const auto packets = Collect(3);
    std::vector<std::pair<uint16_t, uint16_t>> order;
    for (const Packet& p : packets) order.push_back({p.frame, p.index});
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], std::make_pair(uint16_t{65535}, uint16_t{0}));
    EXPECT_EQ(order[1], std::make_pair(uint16_t{65535}, uint16_t{1}));
    // The copy follows frame 1, the second frame after its own, and precedes frame 2.
    const auto copy = std::find(order.begin() + 2, order.end(), std::make_pair(uint16_t{65535}, uint16_t{1}));
    ASSERT_NE(copy, order.end());
    EXPECT_EQ((copy - 1)->first, 1);
    EXPECT_EQ(std::count(order.begin(), order.end(), std::make_pair(uint16_t{65535}, uint16_t{1})), 2);
    if (copy + 1 != order.end()) {
        EXPECT_EQ((copy + 1)->first, 2);
    }
}

}  // namespace
}  // namespace testbed
