#include "connection/PipeServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "connection/ConnectionRecords.h"
#include "core/Callbacks.h"
#include "core/JsonText.h"
#include "core/LogService.h"
#include "core/RapidJsonHelper.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "corelink.h"
#include "platform/NamedPipe.h"

namespace corelink {
namespace {

using platform::PipeResult;
using protocol::kPipeHeaderSize;

constexpr int kKeepAliveIntervalMs = 100;
// How long a command waits for room on the pipe: the player reads it all the time, so one whose
// queue stays full that long is stuck, and neither an export nor the library's close may wait
// on it for good.
constexpr int kCommandWriteMs = 1000;
// Enough for minutes of a player's statistics and notices should the front end stall.
constexpr size_t kDispatchQueueLimit = 1024;
// The texts of the time-slot question, as the front end's 1024-byte buffers held them.
constexpr size_t kEventTextLimit = 1023;

// The longest prefix of text of at most limit bytes that does not end inside a UTF-8 character.
std::string CutUtf8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t size = limit;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    text.resize(size);
    return text;
}

// ---- Links

struct PipeLink {
    PipeLink(uint64_t g, std::shared_ptr<PlayerLinkState> p) : generation(g), player(std::move(p)) {}

    void Stop() {
        running.store(false);
        cancel.Cancel();
    }

    // The serving thread starts the keep-alive, so it is joined first.
    void Join() {
        if (serving.joinable()) serving.join();
        if (keepAlive.joinable()) keepAlive.join();
    }

    bool IsOwnThread() const;

    const uint64_t generation;
    const std::shared_ptr<PlayerLinkState> player;
    platform::PipeCancel cancel;
    std::unique_ptr<platform::PipeServer> readServer, writeServer;
    // Set by the serving thread before running turns true; kept until the link is destroyed.
    std::unique_ptr<platform::PipeConnection> readPipe, writePipe;
    std::atomic<bool> running{false};
    std::thread serving;    // waits for the player, then reads its messages
    std::thread keepAlive;  // started by the serving thread
};

// The link whose serving or keep-alive thread this is; null on every other thread.
thread_local const PipeLink* t_ownLink = nullptr;

bool PipeLink::IsOwnThread() const { return t_ownLink == this; }

std::mutex g_linksMutex;
std::shared_ptr<PipeLink> g_current;
std::vector<std::shared_ptr<PipeLink>> g_ended;  // stopped, not yet joined
std::atomic<uint64_t> g_generation{0};
std::mutex g_disconnectMutex;

std::shared_ptr<PipeLink> CurrentLink() {
    std::lock_guard<std::mutex> lock(g_linksMutex);
    return g_current;
}

// Ends the link of generation, if it is still the current one.
void EndLink(uint64_t generation) {
    std::lock_guard<std::mutex> lock(g_linksMutex);
    if (!g_current || g_current->generation != generation) return;
    g_current->Stop();
    g_ended.push_back(std::move(g_current));
    std::fputs("close pipe server \n", stdout);
}

// Waits for the player to open one pipe, turning away peers of another user.
PipeResult AcceptPlayer(platform::PipeServer& server, PipeLink& link,
                        std::chrono::steady_clock::time_point deadline,
                        std::unique_ptr<platform::PipeConnection>& pipe) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const PipeResult result =
            server.Accept(static_cast<int>(std::max<long long>(left.count(), 0)), &link.cancel, pipe);
        if (result != PipeResult::PeerRefused) return result;
        LOG_WARN("pipe client of another user refused ");
    }
}

// One command's 18 bytes on the link's write pipe: 0 written, -1 not.
int WriteCommand(PipeLink& link, const protocol::PlayerPipeMessage& message) {
    std::vector<uint8_t> bytes = protocol::EncodePipeMessage(message);
    bytes.resize(kPipeHeaderSize);
    const PipeResult result = link.writePipe->Write(bytes.data(), bytes.size(), kCommandWriteMs, &link.cancel);
    return result == PipeResult::Ok ? 0 : -1;
}

// A command to the link's player once it has opened both pipes: 0 written, -1 not, 1 no player.
int SendOn(PipeLink& link, const protocol::PlayerPipeMessage& message) {
    if (!link.running.load()) return 1;
    const int result = WriteCommand(link, message);
    if (result == 0 && message.type == protocol::COMMU_CLOSE) link.player->told.store(true);
    return result;
}

void KeepAlive(PipeLink* link) {
    t_ownLink = link;
    const std::vector<uint8_t> heartbeat =
        protocol::EncodePipeMessage(NewPipeMessage(protocol::COMMU_HEARTBEAT, 0, 0));
    while (link->running.load()) {
        const PipeResult result = link->writePipe->Write(heartbeat.data(), heartbeat.size(), &link->cancel);
        if (result == PipeResult::Cancelled || !link->running.load()) return;  // the link ends anyway
        if (result != PipeResult::Ok) {
            OnCommuMessage(link->generation, nullptr, -2);
            return;
        }
        if (link->cancel.SleepFor(kKeepAliveIntervalMs)) return;
    }
}

void Serve(PipeLink* link, int connectTimeoutMs) {
    t_ownLink = link;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs);
    // The player opens its writing pipe (our read pipe) first.
    const PipeResult read = AcceptPlayer(*link->readServer, *link, deadline, link->readPipe);
    const PipeResult write =
        read == PipeResult::Ok ? AcceptPlayer(*link->writeServer, *link, deadline, link->writePipe) : read;
    link->readServer.reset();
    link->writeServer.reset();
    if (write != PipeResult::Ok) {
        LOG_INFO("create pipe server failed:%d (%s) \n", -101, platform::PipeResultName(write));
        EndLink(link->generation);
        return;
    }
    LOG_INFO("create pipe server success");
    // Only now, with both pipes taken, may commands go: one sent earlier would reach nobody.
    link->running.store(true);
    link->player->linked.store(true);
    link->keepAlive = std::thread(KeepAlive, link);

    std::vector<uint8_t> message;
    for (;;) {
        const PipeResult result = link->readPipe->Read(message, protocol::kCoreLinkReadLimit, &link->cancel);
        if (result == PipeResult::Cancelled) break;
        // A message too long to read whole fails the read as a broken pipe does.
        if (result != PipeResult::Ok) {
            OnCommuMessage(link->generation, nullptr, -1);
            break;
        }
        OnCommuMessage(link->generation, message.data(), static_cast<int>(message.size()));
    }
    // The player learns at once that the link ended; the descriptors go with the link.
    link->readPipe->Shutdown();
    link->writePipe->Shutdown();
}

// ---- Time-slot questions

int RefuseTimeslotSwitch(const char*, int mode) {
    LOG_ERROR("SwitchTimeslotMode(%d) is not available ", mode);
    return -1;
}

std::atomic<TimeslotSwitch> g_timeslotSwitch{RefuseTimeslotSwitch};

// The two questions a time-slot text can raise: switch to the time slot, or back to paying by use.
enum TimeSlotKind { kTimeSlotStart, kTimeSlotEnd, kTimeSlotKinds };

struct TimeSlotQuestion {
    TimeSlotKind kind;
    std::string msg;
};

// The question a text of the remote machine raises; none for any other text. The dispatcher
// has logged the text as it came.
std::optional<TimeSlotQuestion> ReadTimeSlotText(std::string text) {
    CleanJsonNull(text);
    text = Utf8ToAnsi(text);
    TimeSlotPush2 push;
    RapidJsonHelper::FromJsonText(push, text);
    if (push.type == "push_starttimeslot") return TimeSlotQuestion{kTimeSlotStart, push.data.msg};
    if (push.type == "push_endtimeslot") return TimeSlotQuestion{kTimeSlotEnd, push.data.msg};
    return std::nullopt;
}

void RaiseText(int code, const std::string& text, int value1) {
    RaiseEvent(code, text.c_str(), static_cast<int>(text.size()), value1, 0);
}

// Asks the user about a time-slot start (mode 1) or end (mode 0) and switches when agreed.
void OfferTimeslotSwitch(const std::string& msg, int mode, const char* failed, const char* switched) {
    const std::string question = CutUtf8(msg, kEventTextLimit);
    if (RaiseEvent(EVENT_CODE_TIME_SLOT, question.c_str(), static_cast<int>(question.size()), mode, 0) != 0)
        return;
    const std::string token = Session().sessionToken;
    const int result = g_timeslotSwitch.load()(token.c_str(), mode);
    RaiseText(EVENT_CODE_USAGE_NOTICE, result < 0 ? failed : switched, 0);
}

void AskTimeSlot(const TimeSlotQuestion& question) {
    if (question.kind == kTimeSlotStart) {
        LOG_INFO("push_starttimeslot \n");
        OfferTimeslotSwitch(question.msg, 1, "转换到包时段失败！", "转换到包时段成功！");
    } else {
        LOG_INFO("push_endtimeslot \n");
        OfferTimeslotSwitch(question.msg, 0, "转换到按量消费失败！", "转换到按量消费成功！");
    }
}

// One thread that handles queued items in order: the first item starts it; Stop waits for the
// item being handled and drops the rest. What a new item does to the queue (joins it, replaces
// an item, or is refused) is the subclass's to decide, under the lock.
template <typename Item>
class QueueWorker {
  public:
    virtual ~QueueWorker() = default;

    // False when the item was refused; it is then left as it was given.
    bool Push(Item&& item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
            if (!Admit(queue_, item)) return false;
        }
        wake_.notify_one();
        return true;
    }

    void Stop() {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            thread.swap(thread_);
        }
        wake_.notify_one();
        if (thread.joinable()) thread.join();
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        Cleared();
        stop_ = false;
    }

  protected:
    // Under the lock.
    virtual bool Admit(std::deque<Item>& queue, Item& item) = 0;
    // Outside the lock, on the worker's thread.
    virtual void Handle(Item& item) = 0;
    // Under the lock, after Handle and after Stop cleared the queue.
    virtual void Handled(const Item&) {}
    virtual void Cleared() {}

  private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            Item item = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            Handle(item);
            lock.lock();
            Handled(item);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    bool stop_ = false;
    std::thread thread_;
};

// The time-slot questions are asked one at a time: a question waits until the user has
// answered the one before. The machine may send the same text over and over, so a question of
// a kind already queued or being asked is dropped, which keeps at most one of each kind open
// however many texts arrive.
class TimeSlotAsker : public QueueWorker<TimeSlotQuestion> {
  public:
    void Offer(TimeSlotQuestion question) {
        const TimeSlotKind kind = question.kind;
        if (Push(std::move(question))) return;
        LOG_WARN("%s question already open, text dropped ",
                 kind == kTimeSlotStart ? "push_starttimeslot" : "push_endtimeslot");
    }

  private:
    bool Admit(std::deque<TimeSlotQuestion>& queue, TimeSlotQuestion& question) override {
        if (open_[question.kind]) return false;
        open_[question.kind] = true;
        queue.push_back(std::move(question));
        return true;
    }
    void Handle(TimeSlotQuestion& question) override { AskTimeSlot(question); }
    void Handled(const TimeSlotQuestion& question) override { open_[question.kind] = false; }
    void Cleared() override { open_.fill(false); }

    std::array<bool, kTimeSlotKinds> open_{};  // under the worker's lock
};

TimeSlotAsker& TheTimeSlotAsker() {
    static TimeSlotAsker* asker = new TimeSlotAsker();  // its thread may still run at exit
    return *asker;
}

std::mutex g_timeSlotRunnerMutex;
std::function<void(std::string)> g_timeSlotRunner;  // for tests

void QueueTimeSlotText(std::string text) {
    std::function<void(std::string)> runner;
    {
        std::lock_guard<std::mutex> lock(g_timeSlotRunnerMutex);
        runner = g_timeSlotRunner;
    }
    if (runner) {
        runner(std::move(text));
    } else if (std::optional<TimeSlotQuestion> question = ReadTimeSlotText(std::move(text))) {
        TheTimeSlotAsker().Offer(std::move(*question));
    }
}

// ---- Dispatcher

bool IsStatistics(const std::vector<uint8_t>& message) {
    return message.size() >= 2 && message[0] == protocol::COMMU_STATS && message[1] == 0;
}

// The player's messages are handled in the order they came, off the pipe's reading thread.
class Dispatcher : public QueueWorker<std::vector<uint8_t>> {
  public:
    void Offer(std::vector<uint8_t> message) {
        const int type = message[0] | message[1] << 8;
        if (!Push(std::move(message))) LOG_WARN("pipe message queue full, type %d dropped ", type);
    }

  private:
    bool Admit(std::deque<std::vector<uint8_t>>& queue, std::vector<uint8_t>& message) override {
        if (!queue.empty() && IsStatistics(queue.back()) && IsStatistics(message)) {
            queue.back() = std::move(message);  // only the newest sample matters
            return true;
        }
        if (queue.size() >= kDispatchQueueLimit) return false;
        queue.push_back(std::move(message));
        return true;
    }
    void Handle(std::vector<uint8_t>& message) override { DispatchPipeMessage(message.data(), message.size()); }
};

Dispatcher& TheDispatcher() {
    static Dispatcher* dispatcher = new Dispatcher();  // its thread may still run at exit
    return *dispatcher;
}

// The text of a COMMU_IMMSG: value1 bytes of the payload, but never more than arrived and
// never half a character.
std::string ImText(const protocol::PlayerPipeMessage& message) {
    if (message.value1 <= 0) return std::string();
    const std::string received(message.payload.begin(), message.payload.end());
    return CutUtf8(received, static_cast<size_t>(message.value1));
}

}  // namespace

bool StartPipeServer(int connectTimeoutMs, std::shared_ptr<PlayerLinkState> player) {
    ClosePipeServer();
    if (!player) player = std::make_shared<PlayerLinkState>();
    auto link = std::make_shared<PipeLink>(++g_generation, std::move(player));
    int error = 0;
    link->readServer = platform::PipeServer::Create(protocol::kPlayerToCoreLinkPipe, &error);
    if (link->readServer)
        link->writeServer = platform::PipeServer::Create(protocol::kCoreLinkToPlayerPipe, &error);
    if (!link->writeServer) {
        LOG_INFO("create pipe server failed:%d (errno %d) \n", -101, error);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_linksMutex);
    // The link outlives its threads: it is released only after they are joined.
    link->serving = std::thread(Serve, link.get(), connectTimeoutMs);
    g_current = std::move(link);
    return true;
}

int CommuServerSend(const protocol::PlayerPipeMessage& message) {
    const std::shared_ptr<PipeLink> link = CurrentLink();
    return link ? SendOn(*link, message) : 1;
}

protocol::PlayerPipeMessage NewPipeMessage(int16_t type, int32_t value1, int32_t value2) {
    protocol::PlayerPipeMessage message;
    message.type = type;
    message.value1 = value1;
    message.value2 = value2;
    return message;
}

void ClosePipeServer() {
    std::vector<std::shared_ptr<PipeLink>> ended;
    {
        std::lock_guard<std::mutex> lock(g_linksMutex);
        if (g_current) {
            g_current->Stop();
            g_ended.push_back(std::move(g_current));
            std::fputs("close pipe server \n", stdout);
        }
        ended.swap(g_ended);
    }
    for (auto it = ended.begin(); it != ended.end();) {
        if ((*it)->IsOwnThread()) {
            ++it;  // a thread cannot join itself: left for a later close
        } else {
            (*it)->Join();
            it = ended.erase(it);
        }
    }
    if (ended.empty()) return;
    std::lock_guard<std::mutex> lock(g_linksMutex);
    for (auto& link : ended) g_ended.push_back(std::move(link));
}

void TellLinkedPlayerToClose() {
    if (const std::shared_ptr<PipeLink> link = CurrentLink(); link && !link->player->told.load())
        SendOn(*link, NewPipeMessage(protocol::COMMU_CLOSE, 0, 0));
}

void ShutdownPipeServer() {
    ClosePipeServer();
    TheDispatcher().Stop();
    TheTimeSlotAsker().Stop();
}

bool PipeLinkRunning() {
    std::lock_guard<std::mutex> lock(g_linksMutex);
    return g_current && g_current->running.load();
}

uint64_t CurrentPipeGeneration() { return g_generation.load(); }

void OnCommuMessage(uint64_t generation, const uint8_t* bytes, int length) {
    if (length < 0 || bytes == nullptr) {
        std::lock_guard<std::mutex> lock(g_disconnectMutex);
        LOG_ERROR("pipe client disconnect:%d ", length);
        EndLink(generation);
        return;
    }
    if (length < static_cast<int>(kPipeHeaderSize)) {
        LOG_WARN("invalid msg length %d-%d ", length, static_cast<int>(kPipeHeaderSize));
        return;
    }
    // What an ended link read last belongs to a player that is gone.
    if (generation != g_generation.load()) return;
    TheDispatcher().Offer(std::vector<uint8_t>(bytes, bytes + length));
}

void DispatchPipeMessage(const uint8_t* bytes, size_t size) {
    const auto decoded = protocol::DecodePipeMessage(bytes, size);
    if (!decoded) return;
    const protocol::PlayerPipeMessage& m = *decoded;
    switch (m.type) {
        case 1:
            RaiseEvent(EVENT_CODE_PIPE_TYPE_1, nullptr, 0, m.value1, 0);
            break;
        case 2:
            RaiseEvent(EVENT_CODE_PIPE_TYPE_2, nullptr, 0, m.value1, 0);
            break;
        case protocol::COMMU_BITRATE:
            RaiseEvent(EVENT_CODE_BITRATE_NOTICE, nullptr, 0, m.value1, 0);
            break;
        case protocol::COMMU_IMMSG: {
            std::string text = ImText(m);
            LOG_INFO("COMMU_IMMSG:%d %s\n", m.value1, text.c_str());
            QueueTimeSlotText(std::move(text));
            break;
        }
        case protocol::COMMU_IMNOTIFY:
            RaiseText(
                EVENT_CODE_USAGE_NOTICE,
                m.value1 >= 100 ? "使用时间还剩5分钟，请注意备份数据！" : "体验已到期，服务即将自动关闭！",
                0);
            break;
        case protocol::COMMU_NOMONEY:
            RaiseText(EVENT_CODE_LOW_BALANCE, "星贝余额不足，使用时间还剩10分钟，请尽快充值！", m.value1);
            std::fputs("recv COMMU_NOMONEY msg \n", stdout);
            break;
        case protocol::COMMU_GAMEMODE:
            RaiseEvent(EVENT_CODE_PIPE_TYPE_16, nullptr, 0, m.value1, m.value2);
            break;
        case protocol::COMMU_SHOWPANEL:
            RaiseEvent(EVENT_CODE_SHOW_PANEL, nullptr, 0, 0, 0);
            break;
        case 20:
            RaiseEvent(EVENT_CODE_PIPE_TYPE_20, nullptr, 0, 0, 0);
            break;
        case protocol::COMMU_STATS: {
            // A short sample is padded with zeros, a long one cut: the record is 20 bytes.
            std::array<uint8_t, protocol::kPsTrackDataSize> sample{};
            std::copy_n(m.payload.begin(), std::min(m.payload.size(), sample.size()), sample.begin());
            const protocol::PsTrackData stats = protocol::DecodePsTrackData(sample);
            std::printf("fps:%d Hz, packet loss: %.2f%%, delay:%d ms, netflow:%d KB/s \n", stats.fps,
                        static_cast<double>(stats.packetLoss), stats.delay, stats.netflow);
            RaiseEvent(EVENT_CODE_STATISTICS, sample.data(), static_cast<int>(sample.size()), 0, 0);
            break;
        }
        case protocol::MSG_ASYNCRESO:
            LOG_INFO("MSG_ASYNCRESO:%d \n", m.value1);
            RaiseEvent(EVENT_CODE_RESOLUTION, nullptr, 0, m.value1, 0);
            break;
        case protocol::COMMU_AUTOBITRATE:
            RaiseEvent(EVENT_CODE_AUTO_BITRATE, nullptr, 0, m.value1, m.value2);
            break;
        default:
            break;
    }
}

int TimeSlotPushProc(std::string text) {
    if (const std::optional<TimeSlotQuestion> question = ReadTimeSlotText(std::move(text)))
        AskTimeSlot(*question);
    return 0;
}

TimeslotSwitch SetTimeslotSwitch(TimeslotSwitch handler) {
    return g_timeslotSwitch.exchange(handler ? handler : RefuseTimeslotSwitch);
}

void SetTimeSlotRunnerForTesting(std::function<void(std::string)> runner) {
    std::lock_guard<std::mutex> lock(g_timeSlotRunnerMutex);
    g_timeSlotRunner = std::move(runner);
}

}  // namespace corelink
