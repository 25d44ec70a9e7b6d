// Whole player sessions against the simulated remote machine on loopback, in an offscreen
// window whose messages this thread pumps, as the program's main thread does.
//
// It prints the time from the session's input operation to the machine's input port seeing
// the change (held keys go out every 10 ms, mouse packets every 5 ms, so a few ms are
// expected), what the session makes of a 1280x720 30 fps stream under injected video loss,
// and how long the picture takes to come back after every packet of 500 ms was lost.
//
//   session_bench [presses] [loss-seconds] [bursts]     (default 200, 10, 3)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MainWindow.h"
#include "PlayerCounters.h"
#include "PlayerParams.h"
#include "StreamPlayerV0901.h"
#include "VideoPlayer.h"
#include "platform/DataFolder.h"
#include "platform/PlayerWindow.h"
#include "testbed/MachineInput.h"
#include "testbed/RemoteMachine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Record = testbed::MachineInput::Record;

constexpr char kSessionKey[] = "5f1c9e0a7b3d42e8a6c1f09b3e7d2a64-bench";
constexpr int kWidth = 1280, kHeight = 720, kFps = 30;
constexpr uint8_t kKeyA = 0x41;
constexpr uint8_t kLeftButton = 1;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest-rank percentile of sorted samples.
double Percentile(const std::vector<double>& sorted, double p) {
    const size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

void PrintLatencyRow(const char* name, std::vector<double> samples, int lost) {
    if (samples.empty()) {
        std::printf("  %-12s  no samples (%d lost)\n", name, lost);
        return;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("  %-12s %5zu %8.2f %8.2f %8.2f %8.2f %6d\n", name, samples.size(), Percentile(samples, 50),
                Percentile(samples, 95), Percentile(samples, 99), samples.back(), lost);
}

// The player's per-user folder, so that its log and resolution file do not land in the user's.
class ScratchFolder {
  public:
    ScratchFolder() {
        char pattern[] = "/tmp/session_bench_XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("no scratch folder");
        path_ = pattern;
        platform::SetRoamingAppDataFolderForTesting(path_);
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~ScratchFolder() {
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

  private:
    std::string path_;
};

// The player's window on SDL's offscreen driver. A close message is kept rather than acted
// on, so that a session that gives up shows in the figures instead of ending the run.
class BenchWindow {
  public:
    BenchWindow() {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        platform::PlayerWindowOptions options;
        options.title = "session_bench";
        options.className = "STREAMPLAYER";
        options.width = kWidth;
        options.height = kHeight;
        options.procedure = Procedure;
        options.context = this;
        window_ = platform::CreatePlayerWindow(options);
        if (!window_) throw std::runtime_error("no offscreen window");
    }
    ~BenchWindow() { platform::ReleasePlayerWindow(window_); }
    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    platform::PlayerWindow* get() const { return window_; }
    std::optional<uintptr_t> closeReason() const { return closeReason_; }
    void ForgetClose() { closeReason_.reset(); }

    // Pumps until `done` holds (true) or the time-out passes (false).
    bool PumpUntil(const std::function<bool()>& done, Clock::duration timeout) {
        const auto end = Clock::now() + timeout;
        for (;;) {
            platform::PumpWindowMessages(window_);
            if (done()) return true;
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    void PumpFor(Clock::duration time) {
        PumpUntil([] { return false; }, time);
    }

  private:
    static intptr_t Procedure(platform::PlayerWindow* window, uint32_t message, uintptr_t wparam,
                              intptr_t lparam, void* context) {
        if (message == platform::kMessageClose) {
            auto* self = static_cast<BenchWindow*>(context);
            if (!self->closeReason_) self->closeReason_ = wparam;
            return 0;
        }
        return platform::DefaultWindowProcedure(window, message, wparam, lparam);
    }

    platform::PlayerWindow* window_ = nullptr;
    std::optional<uintptr_t> closeReason_;
};

// One session against a machine of its own, up and showing frames when constructed.
class BenchSession {
  public:
    explicit BenchSession(BenchWindow& window) : window_(window) {
        window_.ForgetClose();
        testbed::MachineConfig config;
        config.sessionKey = kSessionKey;
        config.resolutions = {{kWidth, kHeight}};
        machine_ = std::make_unique<testbed::RemoteMachine>(config);
        machine_->Start();
        MakeParams();
        const bool started =
            CreateSession(&session_) == 0 && session_->operations->start(session_, params_.get()) == 0;
        // Past the first key frame and the decoder's start, so that no run measures the start-up.
        const int shown = Counters().framesShown;
        const auto steady = [&] {
            return __atomic_load_n(&session_->connected, __ATOMIC_ACQUIRE) == 1 &&
                   Counters().framesShown >= shown + kFps;
        };
        if (!started || !window_.PumpUntil(steady, 20s)) {
            Close();
            throw std::runtime_error(started ? "the session showed no steady video"
                                             : "the session did not start");
        }
    }
    ~BenchSession() { Close(); }
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    testbed::RemoteMachine& machine() { return *machine_; }
    PlayerSession* session() { return session_; }
    int Input(int kind, int64_t value, int flag) {
        return session_->operations->input(session_, kind, value, flag);
    }

  private:
    void Close() {
        if (session_) {
            params_->closing = 1;
            DestroySession(session_);
            session_ = nullptr;
        }
        machine_->Stop();
    }

    void MakeParams() {
        const testbed::MachinePorts ports = machine_->Ports();
        params_ = std::make_unique<PlayerParams>();
        PlayerParams& p = *params_;
        std::strcpy(p.externIp, "127.0.0.1");
        std::strcpy(p.sessionKey, kSessionKey);
        p.controlPort = ports.control;
        p.videoPort = ports.video;
        p.audioPort = ports.audio;
        p.inputPort = ports.input;
        p.cursorPort = ports.cursor;
        p.delayPort = ports.delay;
        p.keyInterval = 10;
        p.cursorHandle = &remoteCursor_;
        p.cursorState = &cursorState_;
        p.hwDecode = 1;  // falls back to software: there is no render device here
        p.frameRate = kFps;
        p.startKbps = 20000;
        p.width = kWidth;
        p.height = kHeight;
        p.screenWidth = 1920;
        p.screenHeight = 1080;
        p.protocol = 1;
        p.disMode = 2;
        p.startMode = -1;
        p.appMode = 0;
        CompleteParams(&p, window_.get(), nullptr);
    }

    BenchWindow& window_;
    std::unique_ptr<testbed::RemoteMachine> machine_;
    std::unique_ptr<PlayerParams> params_;
    PlayerSession* session_ = nullptr;
    void* remoteCursor_ = nullptr;
    int cursorState_ = 0;
};

// ---- Input to the remote machine ----

struct LatencySamples {
    std::vector<double> ms;
    int lost = 0;
};

// One input operation, timed to the arrival of the packet that carried it: the machine stamps
// the arrival, so the figure does not include how late this thread wakes.
void TimeInput(BenchSession& s, int kind, int64_t value, int flag,
               const std::function<bool(const Record&)>& seen, Clock::time_point Record::*changedAt,
               LatencySamples& out) {
    testbed::MachineInput& input = s.machine().Input();
    const auto start = Clock::now();
    if (s.Input(kind, value, flag) != 0 || !input.WaitFor(seen, 1000)) {
        ++out.lost;
        return;
    }
    out.ms.push_back(Ms(input.Snapshot().*changedAt - start));
}

void BenchInput(BenchWindow& window, int presses) {
    BenchSession s(window);
    LatencySamples keyDown, keyUp, buttonDown, buttonUp;
    // A user's key presses are not in step with the senders' ticks: a random pause before each
    // spreads them over the whole interval, where starting right after an arrival would always
    // land just after a tick.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pauseMs(0, 12);
    const auto pause = [&] { window.PumpFor(std::chrono::milliseconds(pauseMs(random))); };
    const auto keys = [](std::vector<uint8_t> held) {
        return [held](const Record& r) { return r.heldKeys == held; };
    };
    const auto buttons = [](uint8_t held) { return [held](const Record& r) { return r.buttons == held; }; };
    for (int i = 0; i < presses; ++i) {
        pause();
        TimeInput(s, 0, kKeyA, 1, keys({kKeyA}), &Record::keysChangedAt, keyDown);
        pause();
        TimeInput(s, 0, kKeyA, 0, keys({}), &Record::keysChangedAt, keyUp);
    }
    for (int i = 0; i < presses; ++i) {
        pause();
        TimeInput(s, 1, kLeftButton, 1, buttons(kLeftButton), &Record::buttonsChangedAt, buttonDown);
        pause();
        TimeInput(s, 1, kLeftButton, 0, buttons(0), &Record::buttonsChangedAt, buttonUp);
    }
    std::printf("Input to remote (ms, input operation -> the machine's input port sees the change)\n");
    std::printf("  %-12s %5s %8s %8s %8s %8s %6s\n", "", "n", "median", "p95", "p99", "max", "lost");
    PrintLatencyRow("key down", keyDown.ms, keyDown.lost);
    PrintLatencyRow("key up", keyUp.ms, keyUp.lost);
    PrintLatencyRow("button down", buttonDown.ms, buttonDown.lost);
    PrintLatencyRow("button up", buttonUp.ms, buttonUp.lost);
}

// ---- Video under loss ----

size_t KeyFrameRequestsSince(const testbed::RemoteMachine& machine, Clock::time_point since) {
    const std::vector<testbed::ControlCommand> commands = machine.Commands();
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(), [&](const auto& c) {
        return c.subCode == testbed::kKeyFrameRequestSubCode && c.at >= since;
    }));
}

struct VideoTally {
    size_t frames = 0, keyFrames = 0, packets = 0;
};

VideoTally TallySent(const testbed::RemoteMachine& machine) {
    VideoTally tally;
    for (const testbed::SentFrame& frame : machine.SentFrames()) {
        ++tally.frames;
        tally.keyFrames += frame.key;
        tally.packets += frame.packets;
    }
    return tally;
}

void BenchLoss(BenchWindow& window, double percent, int seconds) {
    BenchSession s(window);
    testbed::RemoteMachine& machine = s.machine();
    const VideoTally sentBefore = TallySent(machine);
    const size_t droppedBefore = machine.DroppedPackets().size();
    const int shownBefore = Counters().framesShown;
    const auto start = Clock::now();
    machine.SetLoss(percent, 11);

    // The session's figure covers the last 3 s and holds a loss above 1 % for 2 s more: one
    // reading a second, after the first window has filled.
    std::vector<double> reported;
    for (int second = 1; second <= seconds; ++second) {
        window.PumpUntil([] { return false; }, start + std::chrono::seconds(second) - Clock::now());
        if (second >= 3) reported.push_back(100.0 * ReadSessionStatistics(s.session()).lossRatio);
    }
    const VideoTally sentAfter = TallySent(machine);
    const size_t sent = sentAfter.frames - sentBefore.frames;
    const int shown = Counters().framesShown - shownBefore;
    const size_t packets = sentAfter.packets - sentBefore.packets;
    const double dropped =
        packets ? 100.0 * static_cast<double>(machine.DroppedPackets().size() - droppedBefore) / packets : 0;
    double mean = 0, most = 0;
    for (double r : reported) {
        mean += r / static_cast<double>(reported.size());
        most = std::max(most, r);
    }
    std::printf("  %5.0f%% %6zu %6.1f %6d %6.1f%% %8.2f%% %9.2f%% %8.2f%% %7zu %7zu%s\n", percent, sent,
                sent ? static_cast<double>(packets) / static_cast<double>(sent) : 0.0, shown,
                sent ? 100.0 * shown / static_cast<double>(sent) : 0.0, dropped, mean, most,
                KeyFrameRequestsSince(machine, start), sentAfter.keyFrames - sentBefore.keyFrames,
                window.closeReason() ? "  (session closed)" : "");
}

// ---- Recovery after a burst ----

void BenchRecovery(BenchWindow& window, int bursts) {
    BenchSession s(window);
    testbed::RemoteMachine& machine = s.machine();
    std::vector<double> firstFrame, steady;
    int unrecovered = 0;
    std::vector<size_t> requests;
    for (int b = 0; b < bursts; ++b) {
        window.PumpFor(1s);
        machine.SetLoss(100);
        window.PumpFor(500ms);
        machine.SetLoss(0);
        const auto end = Clock::now();
        const int shown = Counters().framesShown;
        const bool first = window.PumpUntil([&] { return Counters().framesShown > shown; }, 5s);
        const auto firstAt = Clock::now();
        if (!first || !window.PumpUntil([&] { return Counters().framesShown >= shown + 10; }, 5s)) {
            ++unrecovered;
            continue;
        }
        firstFrame.push_back(Ms(firstAt - end));
        steady.push_back(Ms(Clock::now() - end));
        requests.push_back(KeyFrameRequestsSince(machine, end - 500ms));
    }
    std::printf("Recovery after losing every video packet for 500 ms (ms from the end of the burst)\n");
    std::printf("  %-12s %5s %8s %8s %8s %8s %6s\n", "", "n", "median", "p95", "p99", "max", "lost");
    PrintLatencyRow("first frame", firstFrame, unrecovered);
    PrintLatencyRow("10 frames", steady, unrecovered);
    std::printf("  key-frame requests per burst:");
    for (size_t r : requests) std::printf(" %zu", r);
    std::printf("\n");
}

int Argument(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = Argument(argc, argv, 1, 200);
    const int lossSeconds = Argument(argc, argv, 2, 10);
    const int bursts = Argument(argc, argv, 3, 3);

    ScratchFolder folder;
    SetHwDecodeDeviceForTesting("/nonexistent/render-device");  // the same software decoder everywhere
    SessionTimings timings;
    timings.watchdogMs = 60000;  // heavy loss must not end a session for want of frames
    SetSessionTimings(timings);
    try {
        BenchWindow window;
        std::printf("session_bench: %dx%d %d fps, software decode, loopback\n\n", kWidth, kHeight, kFps);
        BenchInput(window, presses);

        std::printf("\nVideo under injected loss (%d s each)\n", lossSeconds);
        std::printf("  %6s %6s %6s %6s %7s %9s %10s %9s %7s %7s\n", "loss", "sent", "pkt/fr", "shown",
                    "shown", "dropped", "reported", "rep.max", "key-req", "key-fr");
        for (double percent : {0.0, 5.0, 20.0}) BenchLoss(window, percent, lossSeconds);
        std::printf(
            "  dropped: video packets the machine dropped; reported: the session's loss ratio (mean of\n"
            "  one reading a second from 3 s on), rep.max its highest; key-req: key-frame requests the\n"
            "  machine saw; key-fr: key frames it sent\n");

        std::printf("\n");
        BenchRecovery(window, bursts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return 1;
    }
    SetHwDecodeDeviceForTesting(nullptr);
    return 0;
}
