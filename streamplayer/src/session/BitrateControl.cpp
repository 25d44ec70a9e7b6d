/*
 * Runs the automatic bitrate control on its own thread. Every interval, BitrateProc reads the
 * session's statistics, sends a COMMU_STATS sample through pipeSend and, when the manual switch is
 * 0, feeds the loss into AutoBitrateStep. ReportStep then sends the chosen rate to the remote
 * machine as a control message and to CoreLink. The controller lives in a process-wide
 * BitrateThread under a mutex that SetBitrateControllerCurrent also takes. Start and stop are
 * serialised by a separate lifecycle mutex.
 */
#include "session/BitrateControl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "base/PlayerLog.h"
#include "base/PlayerParams.h"
#include "net/TcpControlStream.h"
#include "platform/Clock.h"
#include "session/StreamPlayerV0901.h"

namespace {

constexpr uint64_t kHeavySpanMs = 10000;
constexpr uint64_t kModerateSpanMs = 30000;
constexpr uint64_t kRaiseSpanMs = 60000;
constexpr float kHeavyLossPercent = 15;
constexpr float kModerateLossPercent = 5;
constexpr float kCleanLossPercent = 0.5f;
constexpr int kStepUpKbps = 1000;

// Takes the plain mean over every kept sample, not a time-weighted one. An empty list gives 0.
float MeanLoss(const std::deque<LossSample>& samples) {
    double sum = 0;
    for (const LossSample& sample : samples) sum += sample.lossPercent;
    return samples.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(samples.size()));
}

// Picks the next lower rung for the current rate. For example, 12000 goes to 10000 and 6500 goes
// to 6000. At 6000 or less it returns -2 and leaves `current` as it is.
int StepDown(BitrateController& controller, int* newKbps) {
    int next;
    if (controller.current > 15000) {
        next = 15000;
    } else if (controller.current > 10000) {
        next = 10000;
    } else if (controller.current > kLowestKbps) {
        next = kLowestKbps;
    } else {
        controller.direction = 0;
        return -2;
    }
    controller.current = next;
    controller.direction = -1;
    *newKbps = next;
    return -1;
}

// Adds 1000. For example, 19000 becomes 20000 and returns 1, and the next call at 20000 returns 0.
// The check compares against kHighestKbps only before adding.
int StepUp(BitrateController& controller, int* newKbps) {
    if (controller.current >= kHighestKbps) {
        controller.direction = 0;
        return 0;
    }
    controller.current += kStepUpKbps;
    controller.direction = 1;
    *newKbps = controller.current;
    return 1;
}

// Starts at 1, so no automatic step is taken until something sets the switch to 0.
std::atomic<int> g_manualSwitch{1};

// The running thread and its controller. Never destroyed, so a thread still running at exit
// finds it intact.
struct BitrateThread {
    std::mutex lifecycle;  // serialises starting and stopping
    std::thread thread;

    std::mutex mutex;  // guards what follows
    std::condition_variable wake;
    bool stop = false;
    std::unique_ptr<BitrateController> controller;
};

BitrateThread& TheThread() {
    static BitrateThread* thread = new BitrateThread();
    return *thread;
}

// Returns 1 when there is no session or operation table to send through.
int SessionPipe(PlayerSession* session, int type, int value1, int value2, int length = 0,
                const uint8_t* payload = nullptr) {
    if (!session || !session->operations) return 1;
    return session->operations->pipeSend(session, type, value1, value2, 0, 0, length, payload);
}

// For example, a ratio of 0.03 gives 3. Negative ratios give 0.
float LossPercent(const BitrateStatistics& statistics) {
    return statistics.lossRatio > 0 ? statistics.lossRatio * 100 : 0.0f;  // NaN counts as no loss too
}

// For example, 40,000,000 bytes per second gives 39062 KB/s, which becomes 32767 here.
int16_t Clamp16(int value) {
    return static_cast<int16_t>(
        std::clamp<int>(value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

void SendSample(PlayerSession* session, const BitrateStatistics& statistics) {
    const auto bytes = protocol::EncodePsTrackData(StatisticsSample(statistics));
    SessionPipe(session, protocol::COMMU_STATS, 0, 0, static_cast<int>(bytes.size()), bytes.data());
}

// Results -3 and -4 are only logged, and 0 sends nothing. COMMU_AUTOBITRATE is sent for a step
// only when the remote machine took the new rate, i.e. the control send returned 0.
void ReportStep(PlayerSession* session, int result, int newKbps) {
    if (result < -2) {
        PLOG_ERROR("err in packet loss change %d ", result);
    } else if (result == 1 || result == -1) {
        const int sent = SendControlThrough(session, kControlBitrate, newKbps / 1000, 0);
        PLOG_INFO("auto change bitrate to:%d - %d. ", sent, newKbps);
        if (sent == 0) SessionPipe(session, protocol::COMMU_AUTOBITRATE, result, newKbps);
    } else if (result == -2) {
        PLOG_INFO("decrease to lowest bitrate. ");
        SessionPipe(session, protocol::COMMU_AUTOBITRATE, -2, 0);
    }
}

// If the controller cannot be allocated, the thread ends at once; a later stop still joins it. The
// mutex is released around the statistics read and the sends. That keeps
// SetBitrateControllerCurrent and StopBitrateThread from waiting on the network.
void BitrateProc(PlayerSession* session, BitrateStatisticsSource statistics, int intervalMs) {
    BitrateThread& self = TheThread();
    std::unique_ptr<BitrateController> controller;
    try {
        controller = std::make_unique<BitrateController>();
    } catch (const std::bad_alloc&) {
        PLOG_WARN("init bitrate controller %d, current bitrate:%d. ", -1, 0);
        return;
    }
    // The block holds megabits per second by now.
    controller->current = session && session->params ? session->params->startKbps * 1000 : 0;
    PLOG_WARN("init bitrate controller %d, current bitrate:%d. ", 0, controller->current);

    std::unique_lock<std::mutex> lock(self.mutex);
    self.controller = std::move(controller);
    // The predicate makes a stop set before or during the wait end the loop without one more
    // sample.
    while (!self.wake.wait_for(lock, std::chrono::milliseconds(intervalMs), [&self] { return self.stop; })) {
        lock.unlock();
        const BitrateStatistics reading = statistics ? statistics() : BitrateStatistics{};
        SendSample(session, reading);
        lock.lock();
        // Checked under the lock, so a bitrate CoreLink fixes meanwhile is never stepped away.
        if (g_manualSwitch.load() != 0) continue;
        int newKbps = 0;
        const int result = AutoBitrateStep(self.controller.get(), &newKbps, LossPercent(reading));
        lock.unlock();
        ReportStep(session, result, newKbps);
        lock.lock();
    }
    // After this, SetBitrateControllerCurrent finds no controller and does nothing.
    self.controller.reset();
}

}  // namespace

// Example: samples arrive every 500 ms with a mean of 20 %. When the span reaches 10 s, the list
// is cleared and 20000 steps down to 15000, returning -1. Once the span reaches 60 s, the list is
// cleared whatever the result.
int AutoBitrateStep(BitrateController* controller, int* newKbps, float lossPercent) {
    int unused = 0;
    if (!newKbps) newKbps = &unused;
    *newKbps = 0;
    if (!controller) return -3;
    std::deque<LossSample>& samples = controller->samples;
    try {
        samples.push_back(LossSample{lossPercent, platform::MonotonicMs()});
    } catch (const std::bad_alloc&) {
        return -4;
    }
    const uint64_t span = samples.back().timeMs - samples.front().timeMs;
    if (span < kHeavySpanMs) return 0;
    const float mean = MeanLoss(samples);
    if (span < kModerateSpanMs) {
        if (mean < kHeavyLossPercent) return 0;
        samples.clear();
        return StepDown(*controller, newKbps);
    }
    if (span < kRaiseSpanMs) {
        // Heavy loss that only reached 15 % once the samples spanned 30 s is lasting loss too.
        if (mean < kModerateLossPercent) return 0;
        samples.clear();
        return StepDown(*controller, newKbps);
    }
    samples.clear();
    return mean <= kCleanLossPercent ? StepUp(*controller, newKbps) : 0;
}

int ManualBitrateSwitch() { return g_manualSwitch.load(); }

void SetManualBitrateSwitch(int on) { g_manualSwitch.store(on); }

// Takes effect on the next step. Nothing is kept when no thread is running.
void SetBitrateControllerCurrent(int kbps) {
    BitrateThread& self = TheThread();
    std::lock_guard<std::mutex> lock(self.mutex);
    if (self.controller) self.controller->current = kbps;
}

protocol::PsTrackData StatisticsSample(const BitrateStatistics& statistics) {
    protocol::PsTrackData sample;
    sample.delay = Clamp16(statistics.udpDelay);
    sample.fps = Clamp16(statistics.fps);
    sample.netflow = Clamp16(statistics.bytesPerSecond / 1024);
    sample.packetLoss = LossPercent(statistics);
    return sample;
}

// A thread that has ended but was not joined still counts as running, so the caller has to stop
// before starting again. `stop` is reset under the mutex before the new thread can read it.
bool StartBitrateThread(PlayerSession* session, BitrateStatisticsSource statistics, int intervalMs) {
    BitrateThread& self = TheThread();
    std::lock_guard<std::mutex> lifecycle(self.lifecycle);
    if (self.thread.joinable()) return false;
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        self.stop = false;
    }
    self.thread = std::thread(BitrateProc, session, std::move(statistics), intervalMs);
    return true;
}

// Sets `stop` under the mutex before notifying, so the thread cannot miss the wake between its
// check and its wait.
void StopBitrateThread() {
    BitrateThread& self = TheThread();
    std::lock_guard<std::mutex> lifecycle(self.lifecycle);
    if (!self.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(self.mutex);
        self.stop = true;
    }
    self.wake.notify_all();
    self.thread.join();
}
