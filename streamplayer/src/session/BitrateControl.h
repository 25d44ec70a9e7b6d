// The automatic bitrate control and the statistics sample sent to CoreLink twice a second.
//
// The controller keeps the video loss of recent samples and steps the bitrate the remote
// machine sends at: down after 10 s of heavy loss or 30 s of moderate loss, up by 1000 kbit/s
// after a clean minute. While the manual switch is set (CoreLink fixed the bitrate, or
// automatic bitrate is off) the samples still go out but no step is taken.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "protocol/PlayerPipeMessage.h"

struct PlayerSession;

// Bitrates the controller steps between, in kbit/s.
constexpr int kHighestKbps = 20000;
constexpr int kLowestKbps = 6000;

struct LossSample {
    float lossPercent;
    uint64_t timeMs;  // platform::MonotonicMs() when it was taken
};

struct BitrateController {
    int current = 0;                 // kbit/s
    int direction = 0;               // 1 after a step up, -1 after a step down, 0 otherwise
    std::deque<LossSample> samples;  // oldest first
};

// One step of the automatic control with a new loss sample, judged on the mean of all the
// samples kept, by the time they span:
//   - 10 s to 30 s: 15 % or more steps down;
//   - 30 s to 60 s: 5 % or more steps down;
//   - 60 s: at most 0.5 % steps up.
// A step, or a full minute, starts a new list. Down goes 20000 -> 15000 -> 10000 -> 6000, up
// adds 1000 up to 20000. Result: 1 stepped up, -1 stepped down (*newKbps holds the new rate),
// -2 already at the lowest rate, 0 nothing to do, -3 no controller, -4 no memory.
int AutoBitrateStep(BitrateController* controller, int* newKbps, float lossPercent);

// The manual bitrate switch, process-wide and set at start: while it is set the bitrate is
// left as it is.
int ManualBitrateSwitch();
void SetManualBitrateSwitch(int on);

// CoreLink fixed the bitrate: the running controller continues from that rate.
void SetBitrateControllerCurrent(int kbps);

// What the session's statistics publish, read once per sample.
struct BitrateStatistics {
    int udpDelay = 0;        // ms, half the last round trip of the delay service
    int fps = 0;             // frames shown in the last full second
    int bytesPerSecond = 0;  // received in the last full second
    float lossRatio = 0;     // video packets lost, 0 to 1; negative counts as 0
};
using BitrateStatisticsSource = std::function<BitrateStatistics()>;

// The sample COMMU_STATS carries for one reading: KB/s truncated, loss in percent.
protocol::PsTrackData StatisticsSample(const BitrateStatistics& statistics);

constexpr int kBitrateIntervalMs = 500;

// Starts the bitrate thread: it creates the controller at the session's start bitrate and
// every intervalMs sends a statistics sample through the session's pipeSend, then, unless the
// manual switch is set, takes one control step and sends what it decided (the set-bitrate
// control message and COMMU_AUTOBITRATE). False when it already runs.
bool StartBitrateThread(PlayerSession* session, BitrateStatisticsSource statistics,
                        int intervalMs = kBitrateIntervalMs);
// Ends the thread and joins it; the controller goes with it. Does nothing when none runs.
void StopBitrateThread();
