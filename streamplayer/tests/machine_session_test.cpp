// The player's control stream and video channel against the test bed's simulated remote
// machine: a peer that speaks the protocols from its own code, streams a real H.264 picture
// and damages it on demand.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/PlayerCounters.h"
#include "base/PlayerParams.h"
#include "net/TcpControlStream.h"
#include "platform/Clock.h"
#include "platform/DataFolder.h"
#include "session/StreamPlayerV0901.h"
#include "testbed/RemoteMachine.h"
#include "video/RtpVideoDepacketizer.h"
#include "video/RtpVideoQueue.h"

using namespace std::chrono_literals;

namespace {

const char kSessionKey[] = "c0ffee00c0ffee00c0ffee00c0ffee00-0042";

struct Event {
    int code, value1, value2, flag;
    std::string text;
    bool operator==(const Event& o) const {
        return code == o.code && value1 == o.value1 && value2 == o.value2 && flag == o.flag && text == o.text;
    }
};

// The control stream's events, as the session would get them.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> list;

    bool WaitFor(size_t count, std::chrono::milliseconds within = 3s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, within, [&] { return list.size() >= count; });
    }
    std::vector<Event> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(list, {});
    }
};
Events gEvents;

void RecordEvent(int code, PlayerSession*, int value1, int value2, int flag, int length, const char* text) {
    {
        std::lock_guard<std::mutex> lock(gEvents.mutex);
        gEvents.list.push_back(
            {code, value1, value2, flag, text ? std::string(text, static_cast<size_t>(length)) : ""});
    }
    gEvents.changed.notify_all();
}

// The one road by which the video channel sends its key-frame requests.
int SendControl(PlayerSession*, int subCode, int value1, int value2) {
    return ControlSend(subCode, value1, value2);
}
const SessionOperations kOperations = [] {
    SessionOperations operations{};
    operations.controlSend = SendControl;
    return operations;
}();

struct Decoded {
    int width = 0, height = 0;
};

class H264Check {
  public:
    H264Check() : context_(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264))) {
        avcodec_open2(context_, context_->codec, nullptr);
        picture_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~H264Check() {
        av_packet_free(&packet_);
        av_frame_free(&picture_);
        avcodec_free_context(&context_);
    }
    // The picture of one queued frame, or nothing when it does not decode at once.
    std::optional<Decoded> Decode(const VideoFrame& frame) {
        packet_->data = frame.data;
        packet_->size = static_cast<int>(frame.length);
        if (avcodec_send_packet(context_, packet_) < 0 || avcodec_receive_frame(context_, picture_) < 0)
            return std::nullopt;
        return Decoded{picture_->width, picture_->height};
    }

  private:
    AVCodecContext* context_;
    AVFrame* picture_;
    AVPacket* packet_;
};

struct QueuedFrame {
    uint16_t number;
    uint8_t type;
    std::optional<Decoded> picture;
};

// Packet 1 of frame 4 is lost once, or at every sending.
struct DamagedFrame {
    const char* what;
    int drops;  // of packet 1 of frame 4: the first sending, then the resends
    bool repaired;
};
const DamagedFrame kDamagedFrames[] = {
    {"the resend lands", 1, true},
    {"every resend is lost too", 1000, false},
};

class MachineSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ControlStreamTimings timings;
        timings.keepAliveIntervalMs = 200;
        timings.replyTimeoutMs = 3000;
        SetControlStreamTimings(timings);
        SetControlEventCallback(RecordEvent);
        gEvents.Take();

        std::string pattern = (std::filesystem::temp_directory_path() / "ovmachine-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        platform::SetRoamingAppDataFolderForTesting(folder_);

        testbed::MachineConfig config;
        config.sessionKey = kSessionKey;
        config.resolutions = {{1280, 720}, {1920, 1080}};
        config.remoteSize = testbed::Resolution{640, 360};
        machine_ = std::make_unique<testbed::RemoteMachine>(config);
        machine_->Start();

        // A resumed session that starts an application.
        params_ = std::make_unique<PlayerParams>();
        std::strcpy(params_->externIp, "127.0.0.1");
        std::strcpy(params_->sessionKey, kSessionKey);
        params_->controlPort = machine_->Ports().control;
        params_->videoPort = machine_->Ports().video;
        params_->protocolVersion = 20190222;
        params_->width = 1280;
        params_->height = 720;
        params_->screenWidth = 1920;
        params_->screenHeight = 1080;
        params_->startKbps = 10;
        params_->frameRate = 60;
        params_->packetSize = 1024;
        params_->appMode = 0;
        params_->startMode = 2;
        std::strcpy(params_->startPaths, "C:\\游戏\\game.exe");
        std::strcpy(params_->startNames, "game");
        std::strcpy(params_->szGameMark, "mark");
        session_.params = params_.get();
        session_.operations = &kOperations;

        Counters().waitKeyFrame = 1;
        queue_ = NewVideoQueue();
    }

    void TearDown() override {
        StopVideoChannel();
        CloseControlStream();
        platform::SetClockForTesting(nullptr);
        FreeVideoQueue(queue_);
        machine_->Stop();
        SetControlEventCallback(nullptr);
        SetControlStreamTimings(ControlStreamTimings());
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
        std::filesystem::remove_all(folder_);
    }

    void Connect() {
        ASSERT_EQ(ConnectControlStream(params_->controlPort, params_.get(), &session_), 0);
        ASSERT_EQ(ControlHandshake(params_.get()), 0);
    }

    // The frames the channel queues until `count` have come (or the time runs out), each
    // decoded in queue order.
    std::vector<QueuedFrame> TakeFrames(size_t count, std::chrono::milliseconds within = 5s) {
        std::vector<QueuedFrame> frames;
        const auto end = std::chrono::steady_clock::now() + within;
        while (frames.size() < count && std::chrono::steady_clock::now() < end) {
            VideoFrame* frame = PopVideoFrame(queue_);
            if (frame == nullptr) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            frames.push_back({frame->number, frame->type, decoder_.Decode(*frame)});
            FreeVideoFrame(frame);
        }
        return frames;
    }

    // Each case after the first gets a machine and a channel of its own; then the case's damage.
    void Damage(const DamagedFrame& c) {
        if (&c != kDamagedFrames) {
            TearDown();
            SetUp();
        }
        for (int i = 0; i < c.drops; ++i) machine_->DropPacket(4, 1);
    }

    int KeyFrameRequests() const {
        int requests = 0;
        for (const auto& command : machine_->Commands()) requests += command.subCode == 0;
        return requests;
    }

    std::string folder_;
    std::unique_ptr<testbed::RemoteMachine> machine_;
    std::unique_ptr<PlayerParams> params_;
    PlayerSession session_;
    RtpVideoQueue* queue_ = nullptr;
    H264Check decoder_;
};

TEST_F(MachineSessionTest, HandshakeThenPicturesThroughTheFrameNumberWrap) {
    // A copy of a packet from before the wrap arrives two frames after it: late, not new.
    machine_->SetNextFrameNumber(65533);
    machine_->ReplayPacket(65535, 0, 2);
    Connect();

    EXPECT_STREQ(params_->channelToken, machine_->Config().channelToken.c_str());
    EXPECT_EQ(params_->remoteWidth, 640);
    EXPECT_EQ(params_->remoteHeight, 360);
    EXPECT_EQ(machine_->LastIdentity()->key, std::string(kSessionKey, 32));
    const auto start = *machine_->LastStartParameters();
    EXPECT_EQ(start.chosenWidth, 0);
    EXPECT_EQ(start.width, 1280);
    EXPECT_EQ(start.height, 720);
    EXPECT_EQ(start.fps, 60);
    ASSERT_TRUE(machine_->WaitFor([&] { return machine_->LastStartApplication().has_value(); }, 2s));
    EXPECT_EQ(machine_->LastStartApplication()->paths, "C:\\游戏\\game.exe");
    EXPECT_EQ(machine_->LastStartApplication()->startMode, "2");

    ASSERT_EQ(StartVideoChannel(params_->externIp, params_->videoPort, queue_, &session_), 0);
    const auto frames = TakeFrames(8);
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[0].type, kVideoKeyFrame);
    uint16_t number = 65533;
    for (const QueuedFrame& frame : frames) {
        EXPECT_EQ(frame.number, number++);
        ASSERT_TRUE(frame.picture) << frame.number;
        EXPECT_EQ(frame.picture->width, 640);
        EXPECT_EQ(frame.picture->height, 360);
    }
    EXPECT_EQ(KeyFrameRequests(), 0);
    EXPECT_EQ(machine_->PlayerVideoPort().has_value(), true);
    EXPECT_TRUE(machine_->WaitFor([&] { return machine_->KeepAlives().size() >= 2; }, 2s));
}

TEST_F(MachineSessionTest, ALostPacketIsResentAndOnlyAFrameBeyondRepairCostsAKeyFrame) {
    for (const DamagedFrame& c : kDamagedFrames) {
        SCOPED_TRACE(c.what);
        Damage(c);
        // The player gives a frame up once, by its clock, its resend could no longer land in
        // time; held still, that clock leaves the resend that lands all the time a busy machine
        // takes to send it.
        if (c.repaired) {
            const uint64_t now = platform::MonotonicMs();
            platform::SetClockForTesting([now] { return now; });
        }
        Connect();
        ASSERT_EQ(StartVideoChannel(params_->externIp, params_->videoPort, queue_, &session_), 0);

        const auto frames = TakeFrames(8);
        ASSERT_EQ(frames.size(), 8u);
        for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(frames[i].number, i);
        for (const QueuedFrame& frame : frames) EXPECT_TRUE(frame.picture) << frame.number;
        // (A feedback that caught a frame still arriving may have had its tail sent again too.)
        const auto resends = machine_->Resends();
        EXPECT_TRUE(std::any_of(resends.begin(), resends.end(),
                                [](const testbed::VideoResend& r) { return r.frame == 4 && r.first == 1; }));
        if (c.repaired) {
            for (uint16_t i = 4; i < 8; ++i) EXPECT_EQ(frames[i].number, i);
            EXPECT_EQ(KeyFrameRequests(), 0);
        } else {
            // Frame 4 is given up once its resends cannot land in time; the video resumes at the
            // key frame the request brought.
            EXPECT_EQ(frames[4].type, kVideoKeyFrame);
            EXPECT_GT(frames[4].number, 4);
            EXPECT_GE(KeyFrameRequests(), 1);
            const auto sent = machine_->SentFrames();
            EXPECT_TRUE(std::any_of(sent.begin() + 1, sent.end(), [](const auto& f) { return f.key; }));
        }
    }
}

// With nothing newer on its way, a frame that lacks a packet is kept however many resends it
// takes, and every feedback meanwhile reports the range, a resend already asked for or not.
TEST_F(MachineSessionTest, AFrameWaitsForItsResendAsLongAsNothingNewerComes) {
    constexpr int kLostResends = 10;  // the machine resends a range again 20 ms after its resend
    machine_->PauseVideoAfter(4);
    for (int i = 0; i <= kLostResends; ++i) machine_->DropPacket(4, 1);
    Connect();
    ASSERT_EQ(StartVideoChannel(params_->externIp, params_->videoPort, queue_, &session_), 0);

    const auto frames = TakeFrames(5);
    ASSERT_EQ(frames.size(), 5u);
    for (uint16_t i = 0; i < 5; ++i) {
        EXPECT_EQ(frames[i].number, i);
        EXPECT_TRUE(frames[i].picture) << i;
    }
    EXPECT_EQ(KeyFrameRequests(), 0);
    std::vector<testbed::VideoResend> resends;
    for (const testbed::VideoResend& r : machine_->Resends()) {
        if (r.frame == 4 && r.first == 1) resends.push_back(r);
    }
    // Reports that left before the landing resend was taken may have brought it again.
    ASSERT_GE(resends.size(), static_cast<size_t>(kLostResends + 1));
    EXPECT_GT(resends.back().at - resends.front().at, 150ms);

    // From the first report of the gap to the frame's completion, each feedback reports it.
    const auto feedback = machine_->Feedback();
    const auto first = std::find_if(feedback.begin(), feedback.end(), [](const testbed::VideoFeedback& f) {
        return f.lastComplete == 3 && f.missingCount > 0;
    });
    ASSERT_NE(first, feedback.end());
    int reports = 0;
    for (auto f = first; f != feedback.end() && f->lastComplete == 3; ++f, ++reports) {
        EXPECT_EQ(f->firstMissing, 1) << f->sequence;
        EXPECT_GT(f->missingCount, 0) << f->sequence;
    }
    EXPECT_GE(reports, 10);
}

// The loss figure against what the machine sent: a frame its resend completed counts every
// packet as received, while a frame given up counts all its packets and, as received, those
// that came. The video pauses after the damaged frame, so that it waits for its resend alone;
// when every resend is lost, the next frame gives it up.
TEST_F(MachineSessionTest, TheLossFigureCountsAResentPacketAsReceivedAndAFrameGivenUpByWhatCame) {
    for (const DamagedFrame& c : kDamagedFrames) {
        SCOPED_TRACE(c.what);
        Damage(c);
        Counters().expectedPackets = 0;
        Counters().receivedPackets = 0;
        machine_->PauseVideoAfter(4);
        Connect();
        ASSERT_EQ(StartVideoChannel(params_->externIp, params_->videoPort, queue_, &session_), 0);
        if (!c.repaired) {
            // Long past the time a resend could take; then the video goes on.
            ASSERT_TRUE(machine_->WaitFor(
                [&] {
                    std::vector<testbed::MachineClock::time_point> at;
                    for (const testbed::VideoResend& r : machine_->Resends()) {
                        if (r.frame == 4 && r.first == 1) at.push_back(r.at);
                    }
                    return at.size() >= 2 && at.back() - at.front() > 300ms;
                },
                5s));
            machine_->ResumeVideo();
        }
        std::vector<QueuedFrame> frames = TakeFrames(5);
        ASSERT_EQ(frames.size(), 5u);
        StopVideoChannel();  // nothing more is counted
        while (VideoFrame* rest = PopVideoFrame(queue_)) {
            frames.push_back({rest->number, rest->type, std::nullopt});
            FreeVideoFrame(rest);
        }
        EXPECT_EQ(frames[4].number == 4, c.repaired);

        // Frames 0 to 4, and the frames queued after them.
        std::vector<uint16_t> packetsOf(65536, 0);
        for (const testbed::SentFrame& f : machine_->SentFrames()) packetsOf[f.frameNumber] = f.packets;
        ASSERT_GE(packetsOf[4], 2);
        int packets = 0;
        for (uint16_t f = 0; f <= 4; ++f) packets += packetsOf[f];
        for (size_t i = 5; i < frames.size(); ++i) packets += packetsOf[frames[i].number];
        if (!c.repaired) packets += packetsOf[frames[4].number];
        EXPECT_EQ(Counters().expectedPackets.load(), packets);
        EXPECT_EQ(Counters().receivedPackets.load(), packets - (c.repaired ? 0 : 1));
    }
}

// The feedback cannot name a frame of which nothing came: it reports no range for it, nothing
// is resent, and the next frame's packets end it as the video goes on from a key frame.
TEST_F(MachineSessionTest, AFrameOfWhichNothingCameIsNotReportedAndCostsAKeyFrame) {
    for (uint16_t index = 0; index < 200; ++index) machine_->DropPacket(4, index);
    Connect();
    ASSERT_EQ(StartVideoChannel(params_->externIp, params_->videoPort, queue_, &session_), 0);

    const auto frames = TakeFrames(5);
    ASSERT_EQ(frames.size(), 5u);
    for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(frames[i].number, i);
    EXPECT_EQ(frames[4].type, kVideoKeyFrame);
    EXPECT_GT(frames[4].number, 4);
    EXPECT_TRUE(frames[4].picture);
    EXPECT_GE(KeyFrameRequests(), 1);
    const auto resends = machine_->Resends();
    EXPECT_TRUE(std::none_of(resends.begin(), resends.end(), [](const auto& r) { return r.frame == 4; }));

    // Until the key frame went out, frame 4 was the one being assembled, with nothing of it held.
    const auto sent = machine_->SentFrames();
    const auto key = std::find_if(sent.begin() + 1, sent.end(), [](const auto& f) { return f.key; });
    ASSERT_NE(key, sent.end());
    int reports = 0;
    for (const testbed::VideoFeedback& f : machine_->Feedback()) {
        if (f.lastComplete != 3 || f.at >= key->sentAt) continue;
        ++reports;
        EXPECT_EQ(f.firstMissing, 0) << f.sequence;
        EXPECT_EQ(f.missingCount, 0) << f.sequence;
    }
    EXPECT_GE(reports, 1);
}

TEST_F(MachineSessionTest, NoticesReachTheSessionAndBadOnesAreDropped) {
    Connect();
    ASSERT_TRUE(machine_->SendBitrateNotice(12, 3, 0));
    ASSERT_TRUE(machine_->SendTextNotice("hi", 5000));  // a length past its body
    ASSERT_TRUE(machine_->SendUsageNotice(5, 600));
    ASSERT_TRUE(machine_->SendTextNotice("余额不足"));
    ASSERT_TRUE(gEvents.WaitFor(3));
    EXPECT_FALSE(gEvents.WaitFor(4, 200ms));
    const std::vector<Event> expected = {{1, 12, 3, 0, ""}, {2, 5, 600, 0, ""}, {5, 0, 0, 0, "余额不足"}};
    EXPECT_EQ(gEvents.Take(), expected);
}

TEST_F(MachineSessionTest, ALostOrBrokenStreamIsReportedAndTheReconnectIsServed) {
    struct Case {
        const char* what;
        std::function<void()> breakIt;
    };
    const Case cases[] = {
        {"the machine drops the connection", [&] { machine_->DropConnection(); }},
        {"a body length of 2 GiB",
         [&] {
             machine_->SendRaw({0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x10});
         }},
        {"a message of type 0x2000",
         [&] {
             machine_->SendMessage(0x2000, {1, 0});
         }},
    };
    int handshakes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Connect();
        EXPECT_EQ(machine_->Handshakes(), ++handshakes);
        gEvents.Take();
        c.breakIt();
        ASSERT_TRUE(gEvents.WaitFor(1));
        EXPECT_EQ(gEvents.Take()[0].code, -1);
        CloseControlStream();
        EXPECT_EQ(ControlSend(0, 0, 0), -1) << "no stream, no send";
    }
}

}  // namespace
