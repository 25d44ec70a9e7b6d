#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PlayerFolderFixture.h"
#include "base/PlayerParams.h"
#include "commu_pipe_fakes.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/BitrateControl.h"
#include "session/CommuPipe.h"

namespace {

using pipetest::FakeClock;
using pipetest::FakeSession;

constexpr int kSampleMs = 500;

struct Phase {
    float lossPercent;
    int durationMs;
};

struct Step {
    uint64_t atMs;
    int result;
    int newKbps;

    bool operator==(const Step& other) const {
        return atMs == other.atMs && result == other.result && newKbps == other.newKbps;
    }
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
    return out << "{" << step.atMs << " ms: " << step.result << ", " << step.newKbps << "}";
}

// One sample every 500 ms, the first at 0 ms; each phase's loss runs through the end of its
// time. Returns every step that did something.
std::vector<Step> Feed(BitrateController& controller, FakeClock& clock, const std::vector<Phase>& phases) {
    std::vector<Step> steps;
    const uint64_t start = clock.Now();
    uint64_t phaseEnd = 0;
    uint64_t at = 0;
    for (const Phase& phase : phases) {
        for (phaseEnd += static_cast<uint64_t>(phase.durationMs); at <= phaseEnd; at += kSampleMs) {
            clock.Advance(start + at - clock.Now());
            int newKbps = -1;
            const int result = AutoBitrateStep(&controller, &newKbps, phase.lossPercent);
            if (result != 0) steps.push_back(Step{at, result, newKbps});
        }
    }
    return steps;
}

TEST(AutoBitrateStep, StepsOnLossOverTimeAsTheRulesSay) {
    struct Case {
        const char* name;
        int startKbps;
        std::vector<Phase> phases;
        std::vector<Step> steps;
        int current;
        int direction;
        size_t samplesLeft;
    };
    const Case cases[] = {
        {"heavy loss for 10 s steps down", 20000, {{20, 10000}}, {{10000, -1, 15000}}, 15000, -1, 0},
        {"heavy loss for 9.5 s is not enough yet", 20000, {{20, 9500}}, {}, 20000, 0, 20},
        {"heavy loss at the lowest rate", 6000, {{20, 10000}}, {{10000, -2, 0}}, 6000, 0, 0},
        {"from 12000 the next rate down is 10000", 12000, {{15, 10000}}, {{10000, -1, 10000}}, 10000, -1, 0},
        {"from 10000 the next rate down is 6000", 10000, {{15, 10000}}, {{10000, -1, 6000}}, 6000, -1, 0},
        {"a clean minute steps up", 15000, {{0, 60000}}, {{60000, 1, 16000}}, 16000, 1, 0},
        {"half a percent counts as clean", 10000, {{0.5f, 60000}}, {{60000, 1, 11000}}, 11000, 1, 0},
        {"a clean minute at the top changes nothing", 20000, {{0, 60000}}, {}, 20000, 0, 0},
        {"a minute just above clean changes nothing", 15000, {{0.6f, 60000}}, {}, 15000, 0, 0},
        // Down once at 30 s; the 20 samples after it are too few for another step.
        {"moderate loss for 40 s steps down once", 20000, {{8, 40000}}, {{30000, -1, 15000}}, 15000, -1, 20},
        {"light loss for 40 s is kept", 20000, {{3, 40000}}, {}, 20000, 0, 81},
        {"light loss for 60 s is dropped without a step", 20000, {{3, 60000}}, {}, 20000, 0, 0},
        // The mean of all samples reaches 5 % after 5.5 s of the heavy loss.
        {"heavy loss after 40 s of light loss",
         20000,
         {{3, 40000}, {20, 10000}},
         {{45500, -1, 15000}},
         15000,
         -1,
         9},
        // The mean of all samples stays under 5 % until the minute ends them; the heavy loss is
        // judged on new samples from then on.
        {"heavy loss after 50 s without loss",
         20000,
         {{0, 50000}, {20, 20500}},
         {{70500, -1, 15000}},
         15000,
         -1,
         0},
        // Just under 15 % until the samples span 30 s, and 15 % from then on: lasting loss too.
        {"heavy loss that reaches 15 % at 30 s",
         20000,
         {{14.99f, 29500}, {20, 2500}},
         {{30000, -1, 15000}},
         15000,
         -1,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        BitrateController controller;
        controller.current = c.startKbps;
        EXPECT_EQ(Feed(controller, clock, c.phases), c.steps);
        EXPECT_EQ(controller.current, c.current);
        EXPECT_EQ(controller.direction, c.direction);
        EXPECT_EQ(controller.samples.size(), c.samplesLeft);
    }
}

TEST(AutoBitrateStep, WithoutAControllerNothingHappens) {
    int newKbps = 5;
    EXPECT_EQ(AutoBitrateStep(nullptr, &newKbps, 50), -3);
    EXPECT_EQ(newKbps, 0);
}

TEST(StatisticsSample, CarriesTheStatisticsInTheUnitsCoreLinkExpects) {
    BitrateStatistics statistics;
    statistics.udpDelay = 45;
    statistics.fps = 30;
    statistics.bytesPerSecond = 2621440;
    statistics.lossRatio = 0.025f;
    protocol::PsTrackData sample = StatisticsSample(statistics);
    EXPECT_EQ(sample.delay, 45);
    EXPECT_EQ(sample.fps, 30);
    EXPECT_EQ(sample.netflow, 2560);
    EXPECT_FLOAT_EQ(sample.packetLoss, 2.5f);

    statistics.bytesPerSecond = 2047;  // truncated toward zero
    statistics.lossRatio = -0.5f;      // no loss below zero
    sample = StatisticsSample(statistics);
    EXPECT_EQ(sample.netflow, 1);
    EXPECT_EQ(sample.packetLoss, 0.0f);

    statistics.bytesPerSecond = 64 * 1024 * 1024;  // saturates instead of wrapping
    EXPECT_EQ(StatisticsSample(statistics).netflow, 32767);
}

// The bitrate thread against a session that records what it sends; every reading it takes
// moves the clock on by one interval, so the thread runs through minutes in milliseconds.
class BitrateThreadTest : public PlayerFolderFixture {
  protected:
    void SetUp() override {
        PlayerFolderFixture::SetUp();
        OpenLog();
    }
    void TearDown() override {
        StopBitrateThread();
        SetManualBitrateSwitch(1);
        PlayerFolderFixture::TearDown();
    }

    // The first `lossyReadings` readings carry the loss ratio given, the rest none.
    void Start(int startMbps, float lossRatio, int lossyReadings = 1 << 30) {
        session_ = std::make_unique<FakeSession>(true);
        session_->params->startKbps = startMbps;
        lossRatio_ = lossRatio;
        lossyReadings_ = lossyReadings;
        readings_ = 0;
        ASSERT_TRUE(StartBitrateThread(
            session_.get(),
            [this] {
                clock_.Advance(kSampleMs);
                BitrateStatistics statistics;
                statistics.udpDelay = 45;
                statistics.fps = 30;
                statistics.bytesPerSecond = 2621440;
                statistics.lossRatio = readings_++ < lossyReadings_ ? lossRatio_.load() : 0.0f;
                return statistics;
            },
            1));
    }

    static size_t Count(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }

    FakeClock clock_;
    std::unique_ptr<FakeSession> session_;
    std::atomic<float> lossRatio_{0};
    std::atomic<int> readings_{0};
    std::atomic<int> lossyReadings_{0};
};

TEST_F(BitrateThreadTest, SamplesGoOutAndWithTheManualSwitchSetNoStepIsTaken) {
    SetManualBitrateSwitch(1);
    Start(20, 0.3f);
    EXPECT_FALSE(StartBitrateThread(session_.get(), nullptr, 1));
    ASSERT_TRUE(session_->WaitForSamples(60));  // 30 s of heavy loss
    StopBitrateThread();

    EXPECT_TRUE(session_->Lines().empty());
    const protocol::PsTrackData sample = session_->Samples().front();
    EXPECT_EQ(sample.delay, 45);
    EXPECT_EQ(sample.fps, 30);
    EXPECT_EQ(sample.netflow, 2560);
    EXPECT_FLOAT_EQ(sample.packetLoss, 30.0f);
    EXPECT_EQ(Count(ReadLog(), "[WARN]init bitrate controller 0, current bitrate:20000.  \r\n"), 1u);
}

TEST_F(BitrateThreadTest, AStepReachesTheRemoteMachineAndThenCoreLink) {
    struct Case {
        int startMbps;
        int controlResult;
        std::vector<std::string> lines;
        const char* logLine;
    };
    const Case cases[] = {
        {20, 0, {"control 1 15 0", "pipe 24 -1 15000"}, "[INFO]auto change bitrate to:0 - 15000.  \r\n"},
        // CoreLink hears of a step only when the remote machine was told.
        {20, -1, {"control 1 15 0"}, "[INFO]auto change bitrate to:-1 - 15000.  \r\n"},
        {6, 0, {"pipe 24 -2 0"}, "[INFO]decrease to lowest bitrate.  \r\n"},
    };
    SetManualBitrateSwitch(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        // One step at the 21st reading; the clean minute of a step up is far beyond the 30th.
        Start(c.startMbps, 0.2f, 25);
        session_->controlResult = c.controlResult;
        ASSERT_TRUE(session_->WaitForSamples(30));
        StopBitrateThread();
        EXPECT_EQ(session_->Lines(), c.lines);
    }
    const std::string log = ReadLog();
    for (const Case& c : cases) EXPECT_EQ(Count(log, c.logLine), 1u) << c.logLine;
}

// Lasting loss takes the rate down a step at a time, 10 s apart under heavy loss and 30 s apart
// under moderate loss, to the lowest rate, where CoreLink hears that it is there.
TEST_F(BitrateThreadTest, LastingLossStepsTheRateDownToTheLowest) {
    struct Case {
        float lossRatio;
        int lossyReadings;  // up to the third step; none after it
    } const cases[] = {
        {0.2f, 3 * 21},
        {0.08f, 3 * 61},
    };
    SetManualBitrateSwitch(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lossRatio);
        Start(15, c.lossRatio, c.lossyReadings);
        ASSERT_TRUE(session_->WaitForSamples(static_cast<size_t>(c.lossyReadings) + 20));
        StopBitrateThread();
        EXPECT_EQ(session_->Lines(),
                  (std::vector<std::string>{"control 1 10 0", "pipe 24 -1 10000", "control 1 6 0",
                                            "pipe 24 -1 6000", "pipe 24 -2 0"}));
    }
}

TEST_F(BitrateThreadTest, ARateCoreLinkFixesIsWhereTheAutomaticControlGoesOnFrom) {
    const auto command = [](int mode) {
        protocol::PlayerPipeMessage message;
        message.type = protocol::COMMU_BITRATE;
        message.value1 = mode;
        const std::vector<uint8_t> bytes = protocol::EncodePipeMessage(message);
        OnCommuPipeMessage(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    };
    SetManualBitrateSwitch(1);
    Start(20, 0.2f);
    ASSERT_TRUE(session_->WaitForSamples(1));  // the controller exists

    command(3);  // fixed at 10000 kbit/s
    EXPECT_EQ(ManualBitrateSwitch(), 1);
    command(0);  // automatic again
    EXPECT_EQ(ManualBitrateSwitch(), 0);
    ASSERT_TRUE(session_->WaitForLine("pipe 24 -1 6000"));
    StopBitrateThread();
    // A busy machine may let the control take its next step before it stops; the first two
    // are what matters.
    std::vector<std::string> lines = session_->Lines();
    ASSERT_GE(lines.size(), 2u);
    lines.resize(2);
    EXPECT_EQ(lines, (std::vector<std::string>{"control 1 6 0", "pipe 24 -1 6000"}));
}

}  // namespace
