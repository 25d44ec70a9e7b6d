/*
 * Measures one data centre. ProbeIdcDelay connects through the given transport, sends a stamped
 * probe each cycle and waits for the echo of that stamp. It gathers the round-trip samples into
 * groups of five, and the trimmed means of those groups give the delay. Unanswered waits add
 * penalty samples and at length abandon the data centre, and each cycle checks the worker's stop
 * request. The pause between cycles goes through a hook that tests may replace under a mutex.
 */
#include "datacentres/SpeedProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/Workers.h"
#include "platform/Clock.h"
#include "protocol/DelayProbe.h"

namespace corelink {
namespace {

std::mutex g_pauseMutex;
std::function<void(uint32_t)> g_pauseForTesting;

// False when the thread was asked to stop during the pause.
bool Pause(uint32_t ms) {
    std::function<void(uint32_t)> pause;
    {
        std::lock_guard<std::mutex> lock(g_pauseMutex);
        // The hook is copied under the lock and called outside it, so a slow test pause never
        // blocks SetProbePauseForTesting.
        pause = g_pauseForTesting;
    }
    if (pause) {
        pause(ms);
        return !Workers::StopRequested();
    }
    return Workers::SleepUnlessStopped(ms);
}

// The integer mean of the values once their largest is dropped; nothing when none is left.
// Sums are 64-bit: a run of penalty samples cannot overflow them.
bool MeanWithoutLargest(std::vector<int32_t> values, int& mean) {
    // Fewer than two values leave nothing after the drop. Example: {40, 10, 30, 90, 20} sorts,
    // drops 90 and gives (10+20+30+40)/4 = 25.
    if (values.size() < 2) return false;
    std::sort(values.begin(), values.end());
    values.pop_back();
    int64_t sum = 0;
    for (int32_t v : values) sum += v;
    mean = static_cast<int>(sum / static_cast<int64_t>(values.size()));
    return true;
}

}  // namespace

// Example: thresholds 30, 60 and 100 grade a delay of 30 as 1, 45 as 2, 100 as 3 and 101 as 4.
int GradeDelay(int delay, const DelayThresholds& t) {
    if (delay <= t.excellent) return 1;
    if (delay <= t.medium) return 2;
    if (delay <= t.inferior) return 3;
    return 4;
}

MeanAndJitter CalcMeanAndJitter(const std::vector<int32_t>& values) {
    MeanAndJitter result;
    if (values.empty()) return result;
    int64_t sum = 0;
    for (int32_t v : values) sum += v;
    result.mean = static_cast<int>(sum / static_cast<int64_t>(values.size()));
    float variance = 0.0f;
    for (int32_t v : values) {
        const int64_t d = static_cast<int64_t>(v) - result.mean;
        variance += static_cast<float>(d * d);
    }
    variance /= static_cast<float>(values.size());
    const float deviation = static_cast<float>(std::sqrt(static_cast<double>(variance)));
    // Example: {10, 20, 30} gives mean 20, variance 200/3, deviation about 8.16 and jitter about
    // 40.8.
    if (result.mean != 0) result.jitter = deviation * 100.0f / static_cast<float>(result.mean);
    return result;
}

bool ProbeIdcDelay(IdcSpeed& job, ProbeTransport& transport, const DelayThresholds& thresholds) {
    transport.Connect(job.ip, static_cast<uint16_t>(std::atoi(job.port.c_str())));

    std::vector<int32_t> samples;
    std::vector<int32_t> group;
    std::vector<int32_t> groupMeans;
    int timeouts = 0;
    std::vector<uint8_t> reply;

    auto addSample = [&](int32_t value) {
        samples.push_back(value);
        group.push_back(value);
    };

    for (int cycle = 0; cycle < kProbeCycles; ++cycle) {
        if (Workers::StopRequested()) return false;
        const uint32_t stamp = platform::TickCountMs();
        const auto probe = protocol::EncodeDelayProbe(stamp);
        transport.Send(probe.data(), probe.size());

        for (bool waiting = true; waiting;) {
            switch (transport.Wait(kProbeWaitMs, reply)) {
                case ProbeTransport::WaitResult::Failed:
                    waiting = false;
                    break;
                case ProbeTransport::WaitResult::Other:
                    break;
                case ProbeTransport::WaitResult::Timeout:
                    waiting = false;
                    // The fifth timeout ends the probe. The first adds no sample, and the second
                    // to fourth each add a 1000 ms penalty. Penalties join the current group,
                    // which closes only after a reply, so a group can grow past five.
                    if (++timeouts >= kProbeTimeoutsToAbandon) return false;
                    if (timeouts >= 2) addSample(kProbePenaltyMs);
                    break;
                case ProbeTransport::WaitResult::Reply: {
                    // Only the answer to this cycle's probe counts: a late answer to an
                    // earlier one, or a reply too short to carry a stamp, is dropped.
                    const auto echoed = protocol::ReplyStamp(reply.data(), reply.size());
                    if (!echoed || *echoed != stamp) break;
                    waiting = false;
                    addSample(static_cast<int32_t>(platform::TickCountMs() - stamp));
                    if (group.size() >= static_cast<size_t>(kProbeGroupSize)) {
                        int mean = 0;
                        MeanWithoutLargest(group, mean);
                        groupMeans.push_back(mean);
                        group.clear();
                    }
                    break;
                }
            }
        }
        if (!Pause(kProbePauseMs)) return false;
    }

    // A data centre that never produced a closed group or a sample has no result.
    if (groupMeans.empty() || samples.size() < 2) return false;
    int meanOfMeans = 0;
    // Group means are round trips, so the trimmed mean is halved. Example: group means {80, 60,
    // 100} drop 100 and give 70, then 35 ms one-way. With a single group MeanWithoutLargest has
    // nothing left, so the delay is 0.
    job.delay = MeanWithoutLargest(groupMeans, meanOfMeans) ? meanOfMeans / 2 : 0;
    // The jitter uses every sample, penalties included, except the largest one.
    std::vector<int32_t> kept = samples;
    std::sort(kept.begin(), kept.end());
    kept.pop_back();
    job.netFluctuate = static_cast<int>(CalcMeanAndJitter(kept).jitter);
    job.level = GradeDelay(job.delay, thresholds);
    return true;
}

void SetProbePauseForTesting(std::function<void(uint32_t)> pause) {
    std::lock_guard<std::mutex> lock(g_pauseMutex);
    g_pauseForTesting = std::move(pause);
}

}  // namespace corelink
