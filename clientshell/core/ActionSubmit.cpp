/*
 * Sends analytics records to the tool over a named pipe, each as a header plus compact JSON.
 * Producers append to a bounded queue under queueLock_. One writer thread accepts the tool's
 * connection, sends the start record, then sends the queue's head one record at a time, popping it
 * only once it was written. A failed write drops the connection and starts the tool again unless
 * one still runs. finish and the destructor end the writer through stop_, and startPipe must
 * succeed before uploadEvent and uploadLoginInfo keep anything.
 */
#include "core/ActionSubmit.h"

#include <poll.h>
#include <sys/wait.h>

#include <QDebug>
#include <QJsonArray>
#include <chrono>
#include <optional>

#include "core/JsonValue.h"
#include "platform/Process.h"

namespace {

constexpr uint16_t kFrameTag = 0x0AD1;
// Far above any record we send; a bigger one would never fit the tool's reads and would
// block every record behind it.
constexpr int kMaxRecordBytes = 64 * 1024;

// The text Qt's writer makes (compact, keys in order, its escapes and number forms), except that
// a whole number Qt holds as a 64-bit integer is written from that integer: Qt's writer goes
// through a double, which changes every integer beyond 2^53 (a balance, say).
void writeCompact(const QJsonValue& value, QByteArray& out) {
    // Only objects, arrays and doubles holding a whole 64-bit integer are written here; strings,
    // booleans, null and other doubles fall through to jsonvalue::compactText.
    switch (value.type()) {
        case QJsonValue::Object: {
            const QJsonObject object = value.toObject();
            out += '{';
            // Members follow QJsonObject's iteration order, which is sorted by key, so one record
            // gives the same bytes at every send.
            for (auto member = object.begin(); member != object.end(); ++member) {
                if (member != object.begin()) out += ',';
                out += jsonvalue::compactText(member.key());
                out += ':';
                writeCompact(member.value(), out);
            }
            out += '}';
            return;
        }
        case QJsonValue::Array: {
            const QJsonArray array = value.toArray();
            out += '[';
            for (int i = 0; i < array.size(); ++i) {
                if (i > 0) out += ',';
                writeCompact(array.at(i), out);
            }
            out += ']';
            return;
        }
        case QJsonValue::Double:
            if (const std::optional<qint64> whole = jsonvalue::heldInteger(value)) {
                out += QByteArray::number(*whole);
                return;
            }
            break;
        default: break;
    }
    out += jsonvalue::compactText(value);
}

}  // namespace

AnalyticsFrame analyticsFrame(const QJsonObject& record) {
    AnalyticsFrame frame;
    // An empty record, as before setStartRecord, gives the two bytes "{}".
    writeCompact(record, frame.json);
    const auto length = static_cast<uint32_t>(frame.json.size());
    // Example: a 300-byte JSON text (0x12C) gives the header D1 0A 00 00 2C 01 00 00.
    frame.header = {static_cast<uint8_t>(kFrameTag & 0xFF),
                    static_cast<uint8_t>(kFrameTag >> 8),
                    0,
                    0,
                    static_cast<uint8_t>(length & 0xFF),
                    static_cast<uint8_t>((length >> 8) & 0xFF),
                    static_cast<uint8_t>((length >> 16) & 0xFF),
                    static_cast<uint8_t>(length >> 24)};
    return frame;
}

// Created once under the creation mutex with the default pipe name, bound and pause; the tool's
// path comes from platform::ProgramBeside given this function's address and kToolName, and every
// later call returns the same reporter.
std::shared_ptr<ActionSubmit> ActionSubmit::instance() {
    static std::mutex creation;
    static std::shared_ptr<ActionSubmit> reporter;
    std::lock_guard<std::mutex> guard(creation);
    if (!reporter) {
        Settings settings;
        settings.toolPath = platform::ProgramBeside(reinterpret_cast<const void*>(&ActionSubmit::instance), kToolName);
        reporter = std::make_shared<ActionSubmit>(settings);
    }
    return reporter;
}

ActionSubmit::ActionSubmit(Settings settings) : settings_(std::move(settings)) {}

// The stop comes first so a writer blocked in Accept or Write returns; the join comes before
// disconnect because connection_ belongs to the writer while it runs.
ActionSubmit::~ActionSubmit() {
    stop_.Cancel();
    if (writer_.joinable()) writer_.join();
    disconnect();
}

int ActionSubmit::startPipe() {
    qDebug("创建管道实例");
    std::lock_guard<std::mutex> guard(writerLock_);
    // A second call changes nothing and reports success.
    if (enabled_.load()) return 0;
    int error = 0;
    // The pipe exists before the tool starts, so the tool has something to connect to.
    server_ = platform::PipeServer::Create(settings_.pipeName, &error);
    if (!server_) {
        qDebug("CreatePipe failed: %d", error);
        // enabled_ stays false, so uploadEvent and uploadLoginInfo drop their records from here
        // on.
        return -1;
    }
    if (!startTool()) {
        qDebug("Create process failed");
        return -1;
    }
    // writerLock_ keeps a concurrent startPipe or finish from seeing the writer half started.
    enabled_.store(true);
    writer_ = std::thread([this] { writer(); });
    return 0;
}

void ActionSubmit::setStartRecord(const std::string& appKey, const std::string& partnerCode,
                                  const std::string& channel, bool firstStart, bool firstDay) {
    // Built outside the lock; the writer reads it through startRecord() at each new connection.
    const QJsonObject record = analyticsStartRecord(appKey, partnerCode, channel, firstStart, firstDay);
    std::lock_guard<std::mutex> guard(queueLock_);
    startRecord_ = record;
}

void ActionSubmit::uploadEvent(const std::string& name, const QJsonObject& data) {
    if (!enabled_.load()) return;
    pushRecord(analyticsEventRecord(name, data));
}

// Unlike uploadEvent there is no enabled_ check, so the sign-out record is queued even while
// reporting is off.
void ActionSubmit::uploadLoginState(bool signedIn) {
    if (!signedIn) pushRecord(analyticsSignOutRecord());
}

void ActionSubmit::uploadLoginInfo(const char* text, unsigned int length) {
    if (!enabled_.load()) return;
    if (const std::optional<QJsonObject> record = analyticsLoginRecord(text, length)) pushRecord(*record);
}

void ActionSubmit::pushRecord(const QJsonObject& record) {
    std::lock_guard<std::mutex> guard(queueLock_);
    // Example: with the bound of 10 and sequences 5 to 14 queued, a new record drops 5 and is
    // queued as 15; the writer uses the sequence to tell whether the head it sent is still the
    // head.
    if (queue_.size() >= settings_.queueBound) queue_.pop_front();
    queue_.push_back(Entry{nextSequence_++, record});
}

std::vector<QJsonObject> ActionSubmit::queued() const {
    std::lock_guard<std::mutex> guard(queueLock_);
    std::vector<QJsonObject> records;
    for (const Entry& entry : queue_) records.push_back(entry.record);
    return records;
}

QJsonObject ActionSubmit::startRecord() const {
    std::lock_guard<std::mutex> guard(queueLock_);
    return startRecord_;
}

void ActionSubmit::finish(int drainMs) {
    std::lock_guard<std::mutex> guard(writerLock_);
    // Nothing to drain when the writer never started or was already joined.
    if (!writer_.joinable()) return;
    hurry_.Cancel();
    {
        std::unique_lock<std::mutex> queue(queueLock_);
        // The writer notifies drained_ when it pops the last record; whatever is still queued
        // after drainMs is not sent.
        drained_.wait_for(queue, std::chrono::milliseconds(drainMs), [this] { return queue_.empty(); });
    }
    // A tool that stopped reading holds the writer in its write: the stop ends that too.
    stop_.Cancel();
    writer_.join();
    disconnect();
}

void ActionSubmit::writer() {
    // After each disconnect connection_ is null and server_ was reset on the last accept, so
    // connect makes a fresh pipe.
    while (!stop_.IsCancelled()) {
        if (!connection_ && !connect()) continue;
        qDebug("pipe connected");
        // Each connection begins with the start record, "{}" while none was set.
        bool written = writeFrame(startRecord());
        while (written) {
            std::optional<Entry> head;
            {
                std::lock_guard<std::mutex> guard(queueLock_);
                if (!queue_.empty()) head = queue_.front();
            }
            if (head) {
                // Outside the lock: producers never wait for the tool.
                written = writeFrame(head->record);
                if (!written) break;
                std::lock_guard<std::mutex> guard(queueLock_);
                // Producers may have pushed it out of a full queue meanwhile.
                if (!queue_.empty() && queue_.front().sequence == head->sequence) queue_.pop_front();
                // Wakes finish's wait once nothing is left.
                if (queue_.empty()) drained_.notify_all();
            }
            if (pauseBetweenRecords()) break;
        }
        disconnect();
        // A stop leaves the tool alone; only a failed write restarts it.
        if (!stop_.IsCancelled() && !written) startTool();
    }
}

bool ActionSubmit::pauseBetweenRecords() {
    // At quit no pause is taken while records wait, so the drain is paced by the pipe rather than
    // by pauseMs per record.
    if (hurry_.IsCancelled()) {
        bool waiting = false;
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            waiting = !queue_.empty();
        }
        return waiting ? stop_.IsCancelled() : stop_.SleepFor(settings_.pauseMs);
    }
    // Either cancel ends the poll early, so finish's hurry takes effect within the current pause.
    pollfd wakers[2] = {{stop_.Descriptor(), POLLIN, 0}, {hurry_.Descriptor(), POLLIN, 0}};
    poll(wakers, 2, settings_.pauseMs);
    return stop_.IsCancelled();
}

bool ActionSubmit::connect() {
    int error = 0;
    if (!server_) server_ = platform::PipeServer::Create(settings_.pipeName, &error);
    if (!server_) {
        qDebug("CreatePipe failed: %d", error);
        // The pause keeps a failing create from spinning the writer loop.
        stop_.SleepFor(settings_.pauseMs);
        return false;
    }
    std::unique_ptr<platform::PipeConnection> connection;
    // A timeout of -1 waits for a client until stop_ cancels the accept.
    const platform::PipeResult result = server_->Accept(-1, &stop_, connection, &error);
    if (result == platform::PipeResult::Ok) {
        connection_ = std::move(connection);
        // The listening pipe is given up once a client is connected.
        server_.reset();
        return true;
    }
    if (result == platform::PipeResult::Cancelled) return false;
    qDebug("analytics pipe: %s (%d)", platform::PipeResultName(result), error);
    // Another user's program is only turned away; anything else is not retried in a spin.
    if (result != platform::PipeResult::PeerRefused) stop_.SleepFor(settings_.pauseMs);
    return false;
}

bool ActionSubmit::writeFrame(const QJsonObject& record) {
    const AnalyticsFrame frame = analyticsFrame(record);
    // An oversized record reports success, so the writer pops it instead of retrying it.
    if (frame.json.size() > kMaxRecordBytes) {
        qDebug("analytics record of %d bytes dropped", static_cast<int>(frame.json.size()));
        return true;
    }
    int error = 0;
    // Each of the two writes can be cancelled by stop_; a failure in either drops the connection
    // mid-frame, and the next connection starts with the start record.
    platform::PipeResult result = connection_->Write(frame.header.data(), frame.header.size(), &stop_, &error);
    if (result == platform::PipeResult::Ok) {
        result = connection_->Write(frame.json.constData(), static_cast<size_t>(frame.json.size()), &stop_, &error);
    }
    if (result == platform::PipeResult::Ok) return true;
    qDebug("WriteFile failed:%d (%s)", error, platform::PipeResultName(result));
    return false;
}

void ActionSubmit::disconnect() {
    // Does nothing without a connection, so the destructor's call after finish is harmless.
    if (!connection_) return;
    connection_->Shutdown();
    connection_.reset();
}

bool ActionSubmit::startTool() {
    const pid_t last = tool_.load();
    if (last > 0) {
        // One tool at a time: a tool that only dropped the pipe comes back by itself.
        if (waitpid(last, nullptr, WNOHANG) == 0) return true;
        // The child exited, reaped by this call, or cannot be waited for: its pid is forgotten and
        // a new tool is started.
        tool_.store(0);
    }
    // With no tool path startPipe returns -1 and reporting stays off.
    if (settings_.toolPath.empty()) return false;
    pid_t pid = 0;
    const int error = platform::StartProcess(settings_.toolPath, {"-g"}, &pid);
    if (error != 0) {
        qDebug("analytics tool %s not started: %d", settings_.toolPath.c_str(), error);
        return false;
    }
    tool_.store(pid);
    return true;
}
