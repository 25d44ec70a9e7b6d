// Whole player sessions against the simulated remote machine on loopback, in an offscreen
// window whose messages this thread pumps, as the program's main thread does.
//
// It prints the time from the session's input operation to the machine's input port seeing
// the change (held keys go out every 10 ms, mouse packets every 5 ms, so a few ms are
// expected); the peak resident memory of the player program in a 1920x1080 60 fps session;
// what a session of that stream, with automatic bitrate and the production watchdog, shows
// over a network of a given round trip (the machine delays every video datagram, feedback
// packet, control command and delay probe by half of it each way) under 1 % and 5 % random
// video loss and 5 % loss in bursts (the machine sends again the ranges the player's feedback
// reports missing, as soon as the feedback reaches it), beside a clean run at the same round
// trip; how long the picture takes to come back after every packet of 500 ms was lost; and
// where the automatic bitrate goes under 5, 10 and 20 % random loss that lasts long enough for
// its rules to act (10 s of heavy loss or 30 s of moderate loss a step). It ends with one line
// per loss case:
//
//   session_bench loss <percent> rtt <ms> burst <ms> shown <percent> frozen-max <ms>
//                 added-latency-p99 <ms> bitrate <kbps list>
//
// where burst 0 is random loss, and the added latency of a frame shown is the time from its
// last datagram's first sending to its presentation, less the median of that time in the
// clean run at the same round trip (whose own line has loss 0); then one line per lasting
// loss case:
//
//   session_bench bitrate loss <percent> rtt <ms> seconds <s> reported <percent>
//                 bitrate <kbps list> at <s list> lowest <s or ->
//
// where reported is the mean loss of the statistics samples the control judged, at gives when
// each step of the list after the first was sent (seconds from the start of the loss), and
// lowest when the control found itself at the lowest rate.
//
//   session_bench [presses] [loss-seconds] [bursts] [memory-seconds] [--rtt=<ms,...>] [--burst=<ms>]
//                 [--bitrate-seconds=<s>]
//   (defaults 200, 30, 3, 20, round trips 0,20,40,80, bursts of 20 ms and lasting loss for
//   100 s; 0 seconds leaves the lasting loss cases out)
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/PlayerCounters.h"
#include "base/PlayerParams.h"
#include "platform/DataFolder.h"
#include "platform/PlayerWindow.h"
#include "platform/Process.h"
#include "protocol/PlayerCommandLine.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/StreamPlayerV0901.h"
#include "testbed/Desk.h"
#include "testbed/MachineInput.h"
#include "testbed/RemoteMachine.h"
#include "video/VideoPlayer.h"
#include "window/MainWindow.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Record = testbed::MachineInput::Record;

constexpr char kSessionKey[] = "5f1c9e0a7b3d42e8a6c1f09b3e7d2a64-bench";
constexpr int kWidth = 1920, kHeight = 1080, kFps = 60;
constexpr int kAutoStartKbps = 15000;  // where automatic bitrate starts
constexpr int kLastingLossRoundTripMs = 20;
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

// What a session sends CoreLink over its pipe: the bitrate control's steps and the statistics
// samples it judged, each with when it was sent. The bench has no CoreLink: the session's
// pipe-send operation records them instead.
struct PipeRecord {
    Clock::time_point at;
    int type, value1, value2;
    float packetLoss;  // of a statistics sample
};
std::mutex g_pipeMutex;
std::vector<PipeRecord> g_pipe;

int RecordPipe(PlayerSession*, int type, int value1, int value2, int, int, int length,
               const uint8_t* payload) {
    float packetLoss = 0;
    if (type == protocol::COMMU_STATS && payload && length == static_cast<int>(protocol::kPsTrackDataSize)) {
        std::array<uint8_t, protocol::kPsTrackDataSize> bytes{};
        std::copy(payload, payload + length, bytes.begin());
        packetLoss = protocol::DecodePsTrackData(bytes).packetLoss;
    }
    std::lock_guard<std::mutex> lock(g_pipeMutex);
    g_pipe.push_back({Clock::now(), type, value1, value2, packetLoss});
    return 0;
}

std::vector<PipeRecord> PipeRecordsSince(Clock::time_point since) {
    std::lock_guard<std::mutex> lock(g_pipeMutex);
    std::vector<PipeRecord> records;
    for (const PipeRecord& r : g_pipe) {
        if (r.at >= since) records.push_back(r);
    }
    return records;
}

// One session against a machine of its own, up and showing frames when constructed.
class BenchSession {
  public:
    explicit BenchSession(BenchWindow& window, bool autoBitrate = false, int roundTripMs = 0)
        : window_(window) {
        window_.ForgetClose();
        testbed::MachineConfig config;
        config.sessionKey = kSessionKey;
        config.resolutions = {{kWidth, kHeight}};
        machine_ = std::make_unique<testbed::RemoteMachine>(config);
        machine_->SetRoundTrip(std::chrono::milliseconds(roundTripMs));
        machine_->Start();
        MakeParams(autoBitrate);
        bool started = CreateSession(&session_) == 0;
        if (started) {
            operations_ = *session_->operations;
            operations_.pipeSend = RecordPipe;
            session_->operations = &operations_;
            started = session_->operations->start(session_, params_.get()) == 0;
        }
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

    void MakeParams(bool autoBitrate) {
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
        p.autoBitrate = autoBitrate ? 1 : 0;
        p.startKbps = autoBitrate ? kAutoStartKbps : 20000;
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
    SessionOperations operations_{};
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

// ---- The player program's memory ----

// Resident memory of a process, kB, from /proc/<pid>/status.
struct Resident {
    long total = 0, anonymous = 0, files = 0, shmem = 0, peak = 0;
};

Resident ReadResident(pid_t pid) {
    Resident r;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::map<std::string, long Resident::*> fields = {{"VmRSS:", &Resident::total},
                                                            {"RssAnon:", &Resident::anonymous},
                                                            {"RssFile:", &Resident::files},
                                                            {"RssShmem:", &Resident::shmem},
                                                            {"VmHWM:", &Resident::peak}};
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        long kb = 0;
        words >> name >> kb;
        const auto field = fields.find(name);
        if (field != fields.end()) r.*(field->second) = kb;
    }
    return r;
}

double Mb(long kb) { return static_cast<double>(kb) / 1024.0; }

void FunctionInTheBench() {}

// The StreamPlayer program as CoreLink starts it, in a 1920x1080 60 fps session on a screen of
// that size (a virtual X display where Xvfb is installed, else SDL's offscreen driver), its
// memory read every 100 ms.
Resident BenchMemory(int seconds) {
    testbed::MachineConfig config;
    config.sessionKey = kSessionKey;
    config.resolutions = {{kWidth, kHeight}};
    config.remoteSize = testbed::Resolution{kWidth, kHeight};
    testbed::RemoteMachine machine(config);
    machine.Start();
    protocol::PlayerCommandLine line = testbed::PlayerCommandLineFor(machine, kSessionKey);
    line.frameRateCode = 1;  // 60 fps
    line.bitrateMode = 0;    // automatic

    char folder[] = "/tmp/session_bench_player_XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("no scratch folder");
    std::vector<std::string> environment = {"SDL_AUDIODRIVER=dummy", "OV_PLAYER_UNATTENDED=1",
                                            std::string("XDG_DATA_HOME=") + folder,
                                            std::string(protocol::kSessionKeyVariable) + "=" + kSessionKey};
    std::unique_ptr<testbed::VirtualDisplay> display =
        std::make_unique<testbed::VirtualDisplay>(kWidth, kHeight);
    std::string screen;
    if (display->Ready()) {
        environment.push_back("DISPLAY=" + display->Name());
        environment.push_back("SDL_VIDEODRIVER=x11");
        screen = "virtual X display " + std::to_string(kWidth) + "x" + std::to_string(kHeight);
    } else {
        display.reset();
        environment.push_back("SDL_VIDEODRIVER=offscreen");
        screen = "offscreen (no Xvfb)";
    }
    const std::string program =
        platform::ProgramBeside(reinterpret_cast<const void*>(&FunctionInTheBench), "StreamPlayer");
    pid_t pid = 0;
    if (platform::StartProcess(program,
                               {protocol::WritePlayerCommandLine(line, protocol::SecretForm::Placeholder)},
                               environment, &pid) != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    Resident top;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        const Resident now = ReadResident(pid);
        if (now.total > top.total) top = now;
        top.peak = std::max(top.peak, now.peak);
    }
    const size_t sent = machine.SentFrames().size();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    machine.Stop();
    std::filesystem::remove_all(folder);

    std::printf("The player program's memory in a %dx%d %d fps session (%d s, %zu frames sent; %s)\n", kWidth,
                kHeight, kFps, seconds, sent, screen.c_str());
    std::printf(
        "  peak resident %.1f MB; at the highest reading %.1f MB: anonymous %.1f MB, shared %.1f MB "
        "(files %.1f, shared memory %.1f)\n",
        Mb(top.peak), Mb(top.total), Mb(top.anonymous), Mb(top.files + top.shmem), Mb(top.files),
        Mb(top.shmem));
    return top;
}

// ---- Video under loss ----

// The network of one run: its round trip and how it loses video datagrams.
struct LossCase {
    double percent = 0;
    int roundTripMs = 0;
    int burstMs = 0;  // 0: random loss
};

struct LossRun {
    LossCase network;
    size_t sent = 0, shown = 0;
    double packetsPerFrame = 0;
    double frozenMaxMs = 0;
    std::vector<double> latencyMs;  // of each frame shown: its last datagram sent -> on screen
    double addedP99Ms = 0;
    std::vector<int> kbps;        // the start rate, then every step the machine was told
    std::vector<double> stepAtS;  // when each step after the start rate was sent, from the loss's start
    double lowestAtS = -1;        // when the control first found itself at the lowest rate
    double reportedMean = 0;
    double sampledMean = 0;  // of the statistics samples sent while the loss lasted
    size_t keyFrameRequests = 0, keyFrames = 0, resends = 0;
    bool closed = false;
};

size_t KeyFrameRequestsSince(const testbed::RemoteMachine& machine, Clock::time_point since) {
    const std::vector<testbed::ControlCommand> commands = machine.Commands();
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(), [&](const auto& c) {
        return c.subCode == testbed::kKeyFrameRequestSubCode && c.at >= since;
    }));
}

int64_t SteadyNs(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// A session with automatic bitrate and the watchdog as shipped, over the network of `network`:
// every video datagram the machine sends (resent ones included) may be lost.
LossRun BenchLoss(BenchWindow& window, const LossCase& network, int seconds) {
    BenchSession s(window, true, network.roundTripMs);
    testbed::RemoteMachine& machine = s.machine();
    LossRun run;
    run.network = network;
    run.kbps.push_back(kAutoStartKbps);

    struct Shown {
        uint16_t number;
        int64_t at;
    };
    std::mutex mutex;
    std::vector<Shown> shown;
    SetVideoStageObserver([&](const VideoFrameStages& stages) {
        std::lock_guard<std::mutex> lock(mutex);
        shown.push_back({stages.number, stages.presented});
    });
    const size_t sentBefore = machine.SentFrames().size();
    const size_t resendsBefore = machine.Resends().size();
    const auto start = Clock::now();
    const int64_t startNs = VideoClockNs();
    if (network.burstMs > 0) {
        machine.SetLossBursts(network.percent, std::chrono::milliseconds(network.burstMs), 11);
    } else {
        machine.SetLoss(network.percent, 11);
    }
    std::vector<double> reported;
    for (int second = 1; second <= seconds; ++second) {
        window.PumpUntil([] { return false; }, start + std::chrono::seconds(second) - Clock::now());
        if (second >= 3) reported.push_back(100.0 * ReadSessionStatistics(s.session()).lossRatio);
    }
    const int64_t endNs = VideoClockNs();
    SetVideoStageObserver(nullptr);

    const std::vector<testbed::SentFrame> sent = machine.SentFrames();
    run.sent = sent.size() - sentBefore;
    // Frame numbers do not wrap within a run: each session's machine starts them at 0.
    std::unordered_map<uint16_t, int64_t> sentAt;
    for (size_t i = 0; i < sent.size(); ++i) {
        sentAt[sent[i].frameNumber] = SteadyNs(sent[i].sentAt);
        if (i < sentBefore) continue;
        run.keyFrames += sent[i].key;
        run.packetsPerFrame += static_cast<double>(sent[i].packets) / static_cast<double>(run.sent);
    }
    run.resends = machine.Resends().size() - resendsBefore;
    run.keyFrameRequests = KeyFrameRequestsSince(machine, start);
    for (const testbed::ControlCommand& c : machine.Commands()) {
        if (c.subCode != testbed::kSetBitrateSubCode) continue;
        run.kbps.push_back(c.value1 * 1000);
        run.stepAtS.push_back(std::chrono::duration<double>(c.at - start).count());
    }
    size_t samples = 0;
    for (const PipeRecord& r : PipeRecordsSince(start)) {
        if (r.type == protocol::COMMU_STATS) {
            run.sampledMean += r.packetLoss;
            ++samples;
        } else if (r.type == protocol::COMMU_AUTOBITRATE && r.value1 == -2 && run.lowestAtS < 0) {
            run.lowestAtS = std::chrono::duration<double>(r.at - start).count();
        }
    }
    if (samples > 0) run.sampledMean /= static_cast<double>(samples);
    {
        std::lock_guard<std::mutex> lock(mutex);
        int64_t previous = startNs;
        for (const Shown& picture : shown) {
            if (picture.at < startNs || picture.at > endNs) continue;
            ++run.shown;
            run.frozenMaxMs = std::max(run.frozenMaxMs, static_cast<double>(picture.at - previous) / 1e6);
            previous = picture.at;
            const auto first = sentAt.find(picture.number);
            if (first != sentAt.end())
                run.latencyMs.push_back(static_cast<double>(picture.at - first->second) / 1e6);
        }
        run.frozenMaxMs = std::max(run.frozenMaxMs, static_cast<double>(endNs - previous) / 1e6);
    }
    std::sort(run.latencyMs.begin(), run.latencyMs.end());
    for (double r : reported) run.reportedMean += r / static_cast<double>(reported.size());
    run.closed = window.closeReason().has_value();
    return run;
}

std::string KbpsList(const std::vector<int>& kbps) {
    std::string list;
    for (int k : kbps) list += (list.empty() ? "" : ",") + std::to_string(k);
    return list;
}

double ShownPercent(const LossRun& r) {
    return r.sent ? 100.0 * static_cast<double>(r.shown) / static_cast<double>(r.sent) : 0.0;
}

// The clean run at each round trip first: the others' added latency is measured against it.
std::vector<LossRun> BenchLossCases(BenchWindow& window, const std::vector<int>& roundTrips, int burstMs,
                                    int seconds) {
    std::printf(
        "\nVideo under loss (%d s each, automatic bitrate from %d kbit/s, watchdog %d s; burst 0: random "
        "loss)\n",
        seconds, kAutoStartKbps, SessionTimings().watchdogMs / 1000);
    std::printf("  %6s %6s %5s %6s %7s %6s %7s %10s %9s %9s %8s %7s %7s  %s\n", "loss", "burst", "rtt",
                "sent", "packets", "shown", "shown", "frozen-max", "added-p99", "reported", "resends",
                "key-req", "key-fr", "bitrate kbit/s");
    std::vector<LossRun> runs;
    for (int rtt : roundTrips) {
        const LossCase cases[] = {{0, rtt, 0}, {1, rtt, 0}, {5, rtt, 0}, {5, rtt, burstMs}};
        double cleanMedian = 0;
        for (const LossCase& c : cases) {
            LossRun r = BenchLoss(window, c, seconds);
            if (c.percent == 0 && !r.latencyMs.empty()) cleanMedian = Percentile(r.latencyMs, 50);
            if (!r.latencyMs.empty()) r.addedP99Ms = Percentile(r.latencyMs, 99) - cleanMedian;
            std::printf(
                "  %5.0f%% %3d ms %5d %6zu %7.1f %6zu %6.1f%% %7.0f ms %6.0f ms %8.2f%% %8zu %7zu %7zu  "
                "%s%s\n",
                c.percent, c.burstMs, c.roundTripMs, r.sent, r.packetsPerFrame, r.shown, ShownPercent(r),
                r.frozenMaxMs, r.addedP99Ms, r.reportedMean, r.resends, r.keyFrameRequests, r.keyFrames,
                KbpsList(r.kbps).c_str(), r.closed ? "  (session closed)" : "");
            std::fflush(stdout);
            runs.push_back(std::move(r));
        }
    }
    std::printf(
        "  packets: a frame's datagrams on average; shown: frames whose picture reached the screen, of\n"
        "  those the machine sent; frozen-max: the longest time one picture stayed on screen; added-p99:\n"
        "  the 99th percentile of the time from a frame's last datagram first sent to its picture on\n"
        "  screen, less the median of the clean run (loss 0) at the same round trip; reported: the\n"
        "  session's loss ratio (mean of one reading a second from 3 s on); resends: ranges the machine\n"
        "  sent again; key-req: key-frame requests it saw; key-fr: key frames it sent\n");
    return runs;
}

std::string SecondsList(const std::vector<double>& seconds) {
    std::string list;
    for (double s : seconds) list += (list.empty() ? "" : ",") + std::to_string(static_cast<int>(s + 0.5));
    return list.empty() ? "-" : list;
}

std::string LowestAt(const LossRun& r) {
    return r.lowestAtS < 0 ? "-" : std::to_string(static_cast<int>(r.lowestAtS + 0.5));
}

// Random loss long enough for the bitrate control's rules to act: a step after 10 s of heavy
// loss (15 % or more) or 30 s of moderate loss (5 to 15 %), down to the lowest rate.
std::vector<LossRun> BenchLastingLoss(BenchWindow& window, int seconds) {
    std::printf(
        "\nBitrate under lasting loss (%d s each, round trip %d ms, automatic bitrate from %d kbit/s)\n",
        seconds, kLastingLossRoundTripMs, kAutoStartKbps);
    std::printf("  %6s %9s %7s  %s\n", "loss", "reported", "shown",
                "bitrate kbit/s (s from the loss's start)");
    std::vector<LossRun> runs;
    for (double percent : {5.0, 10.0, 20.0}) {
        LossRun r = BenchLoss(window, LossCase{percent, kLastingLossRoundTripMs, 0}, seconds);
        std::string steps = std::to_string(r.kbps.front());
        for (size_t i = 1; i < r.kbps.size(); ++i) {
            steps += " > " + std::to_string(r.kbps[i]);
            if (i - 1 < r.stepAtS.size())
                steps += " (" + std::to_string(static_cast<int>(r.stepAtS[i - 1] + 0.5)) + ")";
        }
        if (r.lowestAtS >= 0) steps += ", lowest (" + LowestAt(r) + ")";
        std::printf("  %5.0f%% %8.2f%% %6.1f%%  %s%s\n", percent, r.sampledMean, ShownPercent(r),
                    steps.c_str(), r.closed ? "  (session closed)" : "");
        std::fflush(stdout);
        runs.push_back(std::move(r));
    }
    std::printf(
        "  reported: the mean loss of the statistics samples the bitrate control judged while the\n"
        "  loss lasted; lowest: when it found itself at the lowest rate\n");
    return runs;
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

struct Arguments {
    std::vector<int> counts;  // the positional ones, in order
    std::vector<int> roundTrips = {0, 20, 40, 80};
    int burstMs = 20;
    int lastingSeconds = 100;

    int Count(size_t index, int fallback) const {
        return index < counts.size() ? std::max(1, counts[index]) : fallback;
    }
};

// A comma-separated list of milliseconds; the ones that are not numbers count as 0.
std::vector<int> MsList(const std::string& text) {
    std::vector<int> list;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) list.push_back(std::max(0, std::atoi(item.c_str())));
    return list;
}

Arguments ReadArguments(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rtt=", 0) == 0) {
            a.roundTrips = MsList(arg.substr(6));
        } else if (arg.rfind("--burst=", 0) == 0) {
            a.burstMs = std::max(1, std::atoi(arg.c_str() + 8));
        } else if (arg.rfind("--bitrate-seconds=", 0) == 0) {
            a.lastingSeconds = std::max(0, std::atoi(arg.c_str() + 18));
        } else {
            a.counts.push_back(std::atoi(arg.c_str()));
        }
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments arguments = ReadArguments(argc, argv);
    const int presses = arguments.Count(0, 200);
    const int lossSeconds = arguments.Count(1, 30);
    const int bursts = arguments.Count(2, 3);
    const int memorySeconds = arguments.Count(3, 20);

    ScratchFolder folder;
    SetHwDecodeDeviceForTesting("/nonexistent/render-device");  // the same software decoder everywhere
    try {
        BenchWindow window;
        std::printf("session_bench: %dx%d %d fps, software decode, loopback (round trips simulated)\n\n",
                    kWidth, kHeight, kFps);
        BenchInput(window, presses);

        std::printf("\n");
        const Resident memory = BenchMemory(memorySeconds);

        const std::vector<LossRun> runs =
            BenchLossCases(window, arguments.roundTrips, arguments.burstMs, lossSeconds);
        const std::vector<LossRun> lasting = arguments.lastingSeconds > 0
                                                 ? BenchLastingLoss(window, arguments.lastingSeconds)
                                                 : std::vector<LossRun>{};
        std::printf("\n");
        BenchRecovery(window, bursts);

        std::printf("\nsession_bench memory peak %.1f MB anonymous %.1f MB shared %.1f MB\n", Mb(memory.peak),
                    Mb(memory.anonymous), Mb(memory.files + memory.shmem));
        for (const LossRun& r : runs) {
            std::printf(
                "session_bench loss %.0f rtt %d burst %d shown %.1f frozen-max %.0f added-latency-p99 %.0f "
                "bitrate %s\n",
                r.network.percent, r.network.roundTripMs, r.network.burstMs, ShownPercent(r), r.frozenMaxMs,
                r.addedP99Ms, KbpsList(r.kbps).c_str());
        }
        for (const LossRun& r : lasting) {
            std::printf(
                "session_bench bitrate loss %.0f rtt %d seconds %d reported %.2f bitrate %s at %s lowest "
                "%s\n",
                r.network.percent, r.network.roundTripMs, arguments.lastingSeconds, r.sampledMean,
                KbpsList(r.kbps).c_str(), SecondsList(r.stepAtS).c_str(), LowestAt(r).c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return 1;
    }
    SetHwDecodeDeviceForTesting(nullptr);
    return 0;
}
