#include "video/VideoPlayer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "H264TestEncoder.h"
#include "TestWindow.h"
#include "base/PlayerCounters.h"
#include "platform/Clock.h"
#include "platform/PlayerWindow.h"
#include "platform/VideoSurface.h"
#include "session/StreamPlayerV0901.h"
#include "testbed/WaitStretch.h"
#include "video/RtpVideoDepacketizer.h"
#include "video/RtpVideoQueue.h"
#include "video/SurfaceRenderer.h"

namespace {

// A session whose operation table only records the control messages sent through it.
std::mutex sendsMutex;
std::vector<int> controlSends;

int RecordControlSend(PlayerSession*, int subCode, int, int) {
    std::lock_guard<std::mutex> lock(sendsMutex);
    controlSends.push_back(subCode);
    return 0;
}
int StartNothing(PlayerSession*, PlayerParams*) { return 0; }
void StopNothing(PlayerSession*) {}
int InputNothing(PlayerSession*, int, int64_t, int) { return 0; }
int PipeNothing(PlayerSession*, int, int, int, int, int, int, const uint8_t*) { return 0; }
void ModeNothing(PlayerSession*, int) {}
int Reserved(PlayerSession*) { return 0; }
const SessionOperations kRecordingOperations = {StartNothing,      StopNothing, InputNothing, PipeNothing,
                                                RecordControlSend, ModeNothing, Reserved};

std::vector<int> ControlSends() {
    std::lock_guard<std::mutex> lock(sendsMutex);
    return controlSends;
}

intptr_t QuitOnDestroy(platform::PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                       void*) {
    if (message == platform::kMessageDestroy) platform::PostQuitMessage(window, 0);
    return platform::DefaultWindowProcedure(window, message, wparam, lparam);
}

constexpr int kWidth = 320, kHeight = 240;  // the stream's size in most tests
constexpr uint8_t kDependent = 1;
// How long a test waits for what the player's threads do: a busy machine, and the sanitizers
// more so, may keep them from running for seconds.
constexpr std::chrono::milliseconds kWait = testbed::Stretched(std::chrono::seconds(10));

class VideoPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        controlSends.clear();
        Counters().framesShown = 0;
        Counters().fpsCounter = 0;
        Counters().waitKeyFrame = 1;
        SetRenderRecreateDelayForTesting(0);
        SetHwDecodeDeviceForTesting(nullptr);
        screen = std::make_unique<TestWindow>([] {
            platform::PlayerWindowOptions options;
            options.title = "StreamPlayer";
            options.width = 640;
            options.height = 480;
            options.procedure = QuitOnDestroy;
            return platform::CreatePlayerWindow(options);
        });
        window = screen->window();
        ASSERT_NE(window, nullptr);
        platform::ShowPlayerWindow(window);
        session.operations = &kRecordingOperations;
        // The remote machine's video port: a socket that takes the feedback and never answers.
        sink = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        getsockname(sink, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }

    void TearDown() override {
        CloseVideoPlayer();
        platform::SetClockForTesting(nullptr);
        SetPictureSlotWaitForTesting(0);
        screen.reset();
        close(sink);
    }

    void Setup(int remoteWidth = kWidth, int remoteHeight = kHeight, int mode = 2) {
        ASSERT_EQ(SetupVideoPlayer(remoteHeight, remoteWidth, window, &hevc, &hwDecode, 0, 0, mode, nullptr,
                                   &session),
                  0);
    }
    void Start() { ASSERT_EQ(StartVideoPlayer(20190222, "127.0.0.1", port), 0); }

    void Push(const std::vector<uint8_t>& bytes, uint8_t type, bool heldBehind = false) {
        VideoFrame* frame = NewVideoFrame(bytes.data(), static_cast<uint32_t>(bytes.size()), number++, type);
        frame->heldBehind = heldBehind;
        PushVideoFrame(VideoPlayerQueue(), frame);
    }
    void Push(const H264TestEncoder::Unit& unit, bool heldBehind = false) {
        Push(unit.bytes, unit.key ? kVideoKeyFrame : kDependent, heldBehind);
    }

    // Lets the window draw while the decode thread works until it has finished `frames` in all.
    bool HandledAll(uint64_t frames) {
        if (!screen->PumpUntil([frames] { return VideoFramesHandled() >= frames; }, kWait)) return false;
        for (int j = 0; j < 20; ++j) platform::PumpWindowMessages(window);
        return true;
    }

    // The video channel's feedback until one satisfies `match`: false after kWait without any,
    // or after 2000 (20 s of them). The first one tells where the channel listens.
    bool FeedbackWhere(const std::function<bool(const uint8_t*)>& match) {
        for (int i = 0; i < 2000; ++i) {
            pollfd ready{sink, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(kWait.count())) <= 0) return false;
            uint8_t feedback[64];
            socklen_t size = sizeof player;
            if (recvfrom(sink, feedback, sizeof feedback, 0, reinterpret_cast<sockaddr*>(&player), &size) ==
                    kVideoFeedbackSize &&
                match(feedback))
                return true;
        }
        return false;
    }
    // One datagram of frame `n` to the channel: packet `index` of `count`, with `length` bytes.
    void SendDatagram(uint16_t n, int index, int count, bool key, const uint8_t* bytes, size_t length) {
        std::vector<uint8_t> d(kVideoPacketHeader + length, 0);
        const uint16_t header[3] = {n, static_cast<uint16_t>(index), static_cast<uint16_t>(count)};
        std::memcpy(d.data(), header, sizeof header);
        d[16] = key ? kVideoKeyFrame : kDependent;
        std::memcpy(d.data() + kVideoPacketHeader, bytes, length);
        ASSERT_EQ(sendto(sink, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&player), sizeof player),
                  static_cast<ssize_t>(d.size()));
    }
    // Datagrams `indexes` of frame `n`, its bytes cut into `count` packets.
    void SendPackets(uint16_t n, const H264TestEncoder::Unit& unit, int count,
                     const std::vector<int>& indexes) {
        for (int i : indexes) {
            const size_t begin = unit.bytes.size() * i / count, end = unit.bytes.size() * (i + 1) / count;
            SendDatagram(n, i, count, unit.key, unit.bytes.data() + begin, end - begin);
        }
    }

    struct Pixels {
        std::vector<uint8_t> rgba;
        int width = 0, height = 0;
        bool Red(int x, int y) const {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            return p[0] > 200 && p[1] < 60 && p[2] < 60;
        }
        bool Black(int x, int y) const {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            return p[0] < 8 && p[1] < 8 && p[2] < 8;
        }
    };
    Pixels Screen() {
        Pixels p;
        EXPECT_TRUE(platform::CaptureLastPicture(window, &p.rgba, &p.width, &p.height));
        return p;
    }

    std::unique_ptr<TestWindow> screen;
    platform::PlayerWindow* window = nullptr;
    PlayerSession session;
    int hevc = 0, hwDecode = 0;
    int sink = -1, port = 0;
    sockaddr_in player{};  // the video channel's address, from its feedback
    std::atomic<uint64_t> clockMs{0};
    uint16_t number = 0;
    uint64_t handledBefore = 0;
};

// Limited-range red.
constexpr uint8_t kRedY = 81, kRedU = 90, kRedV = 240;

TEST_F(VideoPlayerTest, DecodesRealFramesFromTheQueueOntoTheScreen) {
    Setup();
    Start();
    EXPECT_STREQ(ActiveVideoDecoder(), "software");
    const uint64_t before = VideoFramesHandled();
    H264TestEncoder encoder(kWidth, kHeight);
    for (int i = 0; i < 5; ++i) Push(encoder.Solid(kRedY, kRedU, kRedV));
    ASSERT_TRUE(HandledAll(before + 5));
    EXPECT_EQ(Counters().framesShown.load(), 5);
    EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
    Pixels screen = Screen();
    ASSERT_EQ(screen.width, 640);
    EXPECT_TRUE(screen.Red(320, 240));  // centred at its own size
    EXPECT_TRUE(screen.Red(160, 120));
    EXPECT_TRUE(screen.Black(159, 119));
    EXPECT_TRUE(ControlSends().empty());

    SetVideoDisplayMode(1);
    Push(encoder.Solid(kRedY, kRedU, kRedV));
    ASSERT_TRUE(HandledAll(before + 6));
    EXPECT_TRUE(Screen().Red(0, 0));  // stretched
}

// The whole way in: datagrams from the remote machine's video port, through the video
// channel's connected socket and the depacketizer, to the screen.
TEST_F(VideoPlayerTest, DatagramsFromTheRemoteVideoPortEndUpOnScreen) {
    Setup();
    Start();
    ASSERT_TRUE(FeedbackWhere([](const uint8_t*) { return true; }));

    H264TestEncoder encoder(kWidth, kHeight);
    uint32_t noise = 12345;
    const uint64_t before = VideoFramesHandled();
    int packetsSent = 0;
    const int frames = 10;
    for (uint16_t n = 0; n < frames; ++n) {
        // Red, with a band of noise along the top so that every frame needs several datagrams.
        AVFrame* canvas = encoder.Canvas();
        const uint8_t red[3] = {kRedY, kRedU, kRedV};
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? kHeight : kHeight / 2, bytes = plane == 0 ? kWidth : kWidth / 2;
            for (int row = 0; row < rows; ++row) {
                uint8_t* line = canvas->data[plane] + row * canvas->linesize[plane];
                for (int x = 0; x < bytes; ++x) {
                    noise = noise * 1103515245u + 12345u;
                    line[x] = plane == 0 && row < 48 ? static_cast<uint8_t>(noise >> 24) : red[plane];
                }
            }
        }
        const H264TestEncoder::Unit unit = encoder.Encode();
        const size_t count = (unit.bytes.size() + kVideoSliceSize - 1) / kVideoSliceSize;
        for (size_t i = 0; i < count; ++i) {
            const size_t offset = i * kVideoSliceSize;
            const size_t length = std::min<size_t>(kVideoSliceSize, unit.bytes.size() - offset);
            SendDatagram(n, static_cast<int>(i), static_cast<int>(count), unit.key,
                         unit.bytes.data() + offset, length);
            ++packetsSent;
        }
        usleep(2000);
    }
    ASSERT_GT(packetsSent, 2 * frames);
    ASSERT_TRUE(HandledAll(before + frames));
    EXPECT_EQ(Counters().framesShown.load(), frames);
    const Pixels screen = Screen();
    EXPECT_TRUE(screen.Red(320, 300));
    EXPECT_TRUE(screen.Black(150, 300));
}

TEST_F(VideoPlayerTest, PicturesOfAnotherSizeThanTheHandshakeSaidAreShownWithoutOverrun) {
    struct Case {
        int remoteWidth, remoteHeight;
    } const cases[] = {{1280, 720}, {160, 120}};
    H264TestEncoder encoder(kWidth, kHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remoteWidth);
        Setup(c.remoteWidth, c.remoteHeight);
        Start();
        Counters().waitKeyFrame = 1;
        const uint64_t before = VideoFramesHandled();
        Push(encoder.Solid(kRedY, kRedU, kRedV, true));
        Push(encoder.Solid(kRedY, kRedU, kRedV));
        ASSERT_TRUE(HandledAll(before + 2));
        const Pixels screen = Screen();
        EXPECT_TRUE(screen.Red(320, 240));
        EXPECT_TRUE(screen.Black(100, 100));
        CloseVideoPlayer();
    }
    EXPECT_EQ(Counters().framesShown.load(), 4);
}

TEST_F(VideoPlayerTest, AFrameQueuedWhileTheDecodeThreadWaitsWakesItAtOnce) {
    Setup();
    Start();
    H264TestEncoder encoder(kWidth, kHeight);
    // A thread that polled the queue would wake hundreds of times in this while.
    usleep(50000);
    const uint64_t idle = VideoDecodeWakeups();
    usleep(100000);
    EXPECT_EQ(VideoDecodeWakeups(), idle);
    const uint64_t before = VideoFramesHandled();
    for (uint64_t i = 1; i <= 3; ++i) {
        Push(encoder.Solid(kRedY, kRedU, kRedV));
        ASSERT_TRUE(HandledAll(before + i));
        EXPECT_EQ(VideoDecodeWakeups(), idle + i);
    }
    EXPECT_EQ(Counters().framesShown.load(), 3);
}

// After a repaired frame, the frames held behind it and those that queued up while they were
// drawn come faster than the window draws: each picture waits for the one before it to be on
// screen rather than replace it.
TEST_F(VideoPlayerTest, EveryFrameOfARunCatchingUpAfterARepairReachesTheScreen) {
    std::mutex mutex;
    std::vector<uint16_t> presented;
    SetVideoStageObserver([&](const VideoFrameStages& stages) {
        std::lock_guard<std::mutex> lock(mutex);
        presented.push_back(stages.number);
    });
    // The window is drawn by this thread alone: however busy the machine, a picture waits for it
    // as long as it takes, where a window that fell a frame's time behind would rightly have
    // pictures replaced. Without the catch-up, a frame queued behind the held ones replaces a
    // picture not yet drawn.
    SetPictureSlotWaitForTesting(60000);
    H264TestEncoder encoder(kWidth, kHeight);
    Setup();
    Start();
    constexpr int kHeld = 4, kQueuedBehind = 4;
    std::vector<uint16_t> expected;
    for (int i = 0; i < 1 + kHeld + kQueuedBehind; ++i) expected.push_back(static_cast<uint16_t>(number + i));
    const uint64_t before = VideoFramesHandled();
    Push(encoder.Solid(kRedY, kRedU, kRedV, true));
    ASSERT_TRUE(HandledAll(before + 1));
    for (int i = 0; i < kHeld + kQueuedBehind; ++i) Push(encoder.Solid(kRedY, kRedU, kRedV), i < kHeld);
    ASSERT_TRUE(HandledAll(before + 1 + kHeld + kQueuedBehind));
    SetVideoStageObserver(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(presented, expected);
}

// The decoder lost its picture and waits for a key frame while the frame being assembled waits
// for its resend. A key frame that comes then does not end the wait by being held behind that
// frame: neither the repaired frame nor any frame after it reaches the decoder before the key
// frame does.
TEST_F(VideoPlayerTest, AKeyFrameHeldBehindAResendDoesNotEndTheDecodersWaitForOne) {
    // The resend stays on its way however long the steps below take on a busy machine.
    clockMs = platform::MonotonicMs();
    platform::SetClockForTesting([this] { return clockMs.load(); });
    std::mutex mutex;
    std::vector<std::pair<uint16_t, int64_t>> presented;  // frame number, how many frames decoded before
    SetVideoStageObserver([&](const VideoFrameStages& stages) {
        std::lock_guard<std::mutex> lock(mutex);
        presented.push_back({stages.number, stages.sequence});
    });
    const auto presentedOf = [&](uint16_t n) -> std::optional<int64_t> {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [number, sequence] : presented) {
            if (number == n) return sequence;
        }
        return std::nullopt;
    };
    Setup();
    Start();
    ASSERT_TRUE(FeedbackWhere([](const uint8_t*) { return true; }));
    H264TestEncoder encoder(kWidth, kHeight);
    std::vector<H264TestEncoder::Unit> frames;
    for (bool key : {true, false, false, true, false})
        frames.push_back(encoder.Solid(kRedY, kRedU, kRedV, key));

    const uint64_t before = VideoFramesHandled();
    SendPackets(0, frames[0], 2, {0, 1});
    ASSERT_TRUE(HandledAll(before + 1));
    platform::InjectRendererResetForTesting(window);
    platform::PumpWindowMessages(window);
    // Frame 2 lacks its packet 0, behind frame 1, whose drawing finds the device lost: the decoder
    // waits for a key frame and asks for one.
    SendPackets(1, frames[1], 2, {0});
    SendPackets(2, frames[2], 2, {1});
    SendPackets(1, frames[1], 2, {1});
    ASSERT_TRUE(HandledAll(before + 2));
    EXPECT_EQ(ControlSends(), std::vector<int>{0});
    ASSERT_TRUE(FeedbackWhere([](const uint8_t* f) { return f[0] == 1 && f[2] == 0 && f[4] == 1; }))
        << "frame 2's packet 0 reported missing";
    EXPECT_EQ(Counters().waitKeyFrame.load(), 1);

    SendPackets(3, frames[3], 1, {0});  // the key frame
    SendPackets(2, frames[2], 2, {0});  // the resend
    SendPackets(4, frames[4], 1, {0});
    screen->PumpUntil([&] { return presentedOf(4).has_value(); }, kWait);
    SetVideoStageObserver(nullptr);
    ASSERT_TRUE(presentedOf(4)) << "frame 4 never reached the screen";
    EXPECT_FALSE(presentedOf(2));
    EXPECT_EQ(*presentedOf(4), 3) << "frames 0, 1 and 3 alone decoded before it";
    EXPECT_EQ(Counters().waitKeyFrame.load(), 0);
}

TEST_F(VideoPlayerTest, AFloodedQueueIsDroppedWholeAndShowingRestartsAtAKeyFrame) {
    Setup();
    H264TestEncoder encoder(kWidth, kHeight);
    Counters().waitKeyFrame = 0;
    for (int i = 0; i < kVideoQueueFlood + 1; ++i) Push(encoder.Solid(kRedY, kRedU, kRedV));
    const uint64_t before = VideoFramesHandled();
    Start();
    ASSERT_TRUE(HandledAll(before + kVideoQueueFlood + 1));
    EXPECT_EQ(Counters().framesShown.load(), 0);
    EXPECT_EQ(Counters().waitKeyFrame.load(), 1);

    Push(encoder.Solid(kRedY, kRedU, kRedV));  // dependent: still waiting
    ASSERT_TRUE(HandledAll(before + kVideoQueueFlood + 2));
    EXPECT_EQ(Counters().framesShown.load(), 0);
    Push(encoder.Solid(kRedY, kRedU, kRedV, true));
    Push(encoder.Solid(kRedY, kRedU, kRedV));
    ASSERT_TRUE(HandledAll(before + kVideoQueueFlood + 4));
    EXPECT_EQ(Counters().framesShown.load(), 2);
    EXPECT_TRUE(Screen().Red(320, 240));
}

TEST_F(VideoPlayerTest, EveryEleventhDependentFrameDroppedWhileWaitingAsksForAKeyFrame) {
    Setup();
    Start();
    const uint64_t before = VideoFramesHandled();
    const std::vector<uint8_t> notDecoded(100, 0x5A);
    for (int i = 0; i < kDroppedBeforeKeyRequest; ++i) Push(notDecoded, kDependent);
    ASSERT_TRUE(HandledAll(before + 10));
    EXPECT_TRUE(ControlSends().empty());
    Push(notDecoded, kDependent);
    ASSERT_TRUE(HandledAll(before + 11));
    EXPECT_EQ(ControlSends(), std::vector<int>{0});
    for (int i = 0; i < 11; ++i) Push(notDecoded, kDependent);
    ASSERT_TRUE(HandledAll(before + 22));
    EXPECT_EQ(ControlSends(), (std::vector<int>{0, 0}));
    EXPECT_EQ(Counters().framesShown.load(), 0);
}

TEST_F(VideoPlayerTest, ALostDeviceIsRecreatedAndAKeyFrameRequested) {
    Setup();
    Start();
    const uint64_t before = VideoFramesHandled();
    H264TestEncoder encoder(kWidth, kHeight);
    Push(encoder.Solid(kRedY, kRedU, kRedV));
    ASSERT_TRUE(HandledAll(before + 1));
    platform::InjectRendererResetForTesting(window);
    platform::PumpWindowMessages(window);

    Push(encoder.Solid(kRedY, kRedU, kRedV));  // drawing it finds the device lost
    ASSERT_TRUE(HandledAll(before + 2));
    EXPECT_EQ(ControlSends(), std::vector<int>{0});
    EXPECT_EQ(Counters().waitKeyFrame.load(), 1);
    EXPECT_EQ(Counters().framesShown.load(), 1);
    EXPECT_STREQ(ActiveVideoDecoder(), "software");

    Push(encoder.Solid(kRedY, kRedU, kRedV, true));
    ASSERT_TRUE(HandledAll(before + 3));
    EXPECT_EQ(Counters().framesShown.load(), 2);
    EXPECT_TRUE(Screen().Red(320, 240));
}

TEST_F(VideoPlayerTest, AFailedRebuildStopsCountingFramesAsShown) {
    Setup();
    Start();
    const uint64_t before = VideoFramesHandled();
    H264TestEncoder encoder(kWidth, kHeight);
    Push(encoder.Solid(kRedY, kRedU, kRedV));
    ASSERT_TRUE(HandledAll(before + 1));
    // The device goes, and so does the window: the renderer cannot be made again.
    platform::InjectRendererResetForTesting(window);
    platform::PumpWindowMessages(window);
    platform::PostWindowMessage(window, platform::kMessageClose, 0, 0);
    platform::RunMessageLoop(window);

    for (int i = 0; i < 5; ++i) Push(encoder.Solid(kRedY, kRedU, kRedV, true));
    ASSERT_TRUE(HandledAll(before + 6));
    EXPECT_EQ(Counters().framesShown.load(), 1);
    EXPECT_EQ(ActiveVideoDecoder(), nullptr);
    EXPECT_EQ(Counters().waitKeyFrame.load(), 1);
}

TEST_F(VideoPlayerTest, DumpFileHoldsTheBytesOfEveryFrameTaken) {
    std::string folder = (std::filesystem::temp_directory_path() / "videodumpXXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    ASSERT_EQ(SetupVideoPlayer(kHeight, kWidth, window, &hevc, &hwDecode, 0, 1, 2, nullptr, &session), 0);
    Start();
    const uint64_t before = VideoFramesHandled();
    H264TestEncoder encoder(kWidth, kHeight);
    const H264TestEncoder::Unit key = encoder.Solid(kRedY, kRedU, kRedV);
    const H264TestEncoder::Unit next = encoder.Solid(kRedY, kRedU, kRedV);
    Push({1, 2, 3}, kDependent);  // dropped while waiting: not dumped
    Push(key);
    Push(next);
    ASSERT_TRUE(HandledAll(before + 3));
    CloseVideoPlayer();  // closes the file

    std::vector<uint8_t> expected = key.bytes;
    expected.insert(expected.end(), next.bytes.begin(), next.bytes.end());
    std::string dumped;
    const std::string videoFolder = folder + "/video";
    std::unique_ptr<FILE, int (*)(FILE*)> list(popen(("ls " + videoFolder).c_str(), "r"), pclose);
    char name[256] = {};
    ASSERT_NE(std::fgets(name, sizeof name, list.get()), nullptr);
    std::string file = videoFolder + "/" + std::string(name, std::strcspn(name, "\n"));
    EXPECT_NE(file.find(".h264"), std::string::npos);
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, expected);
    ASSERT_EQ(chdir(previous), 0);
    std::system(("rm -rf " + folder).c_str());
}

TEST_F(VideoPlayerTest, HardwareDecodingWithoutADeviceFallsBackToSoftware) {
    SetHwDecodeDeviceForTesting("/nonexistent/renderD128");
    hwDecode = 1;
    Setup();
    Start();
    EXPECT_EQ(hwDecode, 0);
    EXPECT_STREQ(ActiveVideoDecoder(), "software");
    const uint64_t before = VideoFramesHandled();
    H264TestEncoder encoder(kWidth, kHeight);
    Push(encoder.Solid(kRedY, kRedU, kRedV));
    ASSERT_TRUE(HandledAll(before + 1));
    EXPECT_EQ(Counters().framesShown.load(), 1);
}

TEST_F(VideoPlayerTest, OnlyTheTwoVideoProtocolsStartThePlayer) {
    Setup();
    EXPECT_EQ(StartVideoPlayer(0, "127.0.0.1", port), 1);
    EXPECT_EQ(StartVideoPlayer(20190223, "127.0.0.1", port), 1);
    EXPECT_EQ(ActiveVideoDecoder(), nullptr);
    EXPECT_EQ(StartVideoPlayer(20190221, "127.0.0.1", port), 0);
    EXPECT_STREQ(ActiveVideoDecoder(), "software");
}

TEST(VideoDecoderTablesTest, DecodersAndOutputsAreFoundByName) {
    ASSERT_NE(FindVideoDecoder("software"), nullptr);
    ASSERT_NE(FindVideoDecoder("hardware"), nullptr);
    EXPECT_STREQ(FindVideoDecoder("software")->output, "surface");
    EXPECT_STREQ(FindVideoDecoder("hardware")->output, "hwsurface");
    EXPECT_EQ(FindVideoDecoder("dxva2"), nullptr);

    const AVPixelFormat offered[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_VAAPI, AV_PIX_FMT_NONE};
    EXPECT_EQ(GetHwFormat(nullptr, offered), AV_PIX_FMT_VAAPI);
    const AVPixelFormat softwareOnly[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    EXPECT_EQ(GetHwFormat(nullptr, softwareOnly), AV_PIX_FMT_NONE);
}

}  // namespace
