/*
 * Runs a reader thread that opens a named pipe and reads message pairs from it: an 8-byte header,
 * then a JSON body. A pair is recorded only when its header tag matches, its announced length
 * matches the body, and the body is compact JSON with ascending keys; otherwise a problem text is
 * kept. The mutex guards the records, problems and counters, and the condition variable wakes
 * waiters on every change. Behaviours set from another thread make the reader stall, lag or hang
 * up. Start launches the thread; Stop, also run by the destructor, cancels and joins it.
 */
#include "testbed/AnalyticsSink.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace testbed {
namespace {

// The header holds a little-endian tag in bytes 0–1 and a little-endian body length in bytes 4–7;
// bytes 2–3 are never read.
constexpr size_t kHeaderBytes = 8;
constexpr uint16_t kTag = 0x0AD1;
// This limit is passed to every Read, for headers and bodies alike.
constexpr size_t kMaxMessage = 1 << 20;

// Checks objects at every depth, including those inside arrays. strcmp >= 0 rejects a repeated key
// as well as a descending one, so {"a":1,"b":{"d":1,"c":2}} fails on the inner object.
bool KeysInOrder(const rapidjson::Value& value) {
    if (value.IsObject()) {
        const char* previous = nullptr;
        for (const auto& member : value.GetObject()) {
            if (previous && std::strcmp(previous, member.name.GetString()) >= 0) return false;
            previous = member.name.GetString();
            if (!KeysInOrder(member.value)) return false;
        }
    } else if (value.IsArray()) {
        for (const auto& item : value.GetArray()) {
            if (!KeysInOrder(item)) return false;
        }
    }
    return true;
}

}  // namespace

// Compactness is tested by writing the parsed document back out without whitespace and comparing
// the result with the input. `{"a": 1}` therefore fails, and so does any number whose written form
// differs from the input's. `why` may be null.
bool CompactSortedJson(const std::string& text, std::string* why) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    auto fail = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (document.HasParseError()) return fail("not JSON");
    if (!document.IsObject()) return fail("not a JSON object");
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    if (text != std::string(buffer.GetString(), buffer.GetSize())) return fail("not compact");
    if (!KeysInOrder(document)) return fail("keys not in ascending order");
    return true;
}

AnalyticsSink::AnalyticsSink(std::string pipeName) : pipeName_(std::move(pipeName)) {}

AnalyticsSink::~AnalyticsSink() { Stop(); }

// The behaviour is stored last. Once Serve loads the new behaviour, its later loads of the lag and
// count see the new values too.
void AnalyticsSink::SetBehaviour(Behaviour behaviour, std::chrono::milliseconds lag, size_t count) {
    lagMs_.store(lag.count());
    count_.store(count);
    behaviour_.store(behaviour);
}

void AnalyticsSink::OnRecord(std::function<void(const std::string&)> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
}

void AnalyticsSink::Start(bool reopen, std::chrono::milliseconds openTimeout) {
    // ended_ is set and waiters are woken only after Run returns, however it ended.
    thread_ = std::thread([this, reopen, openTimeout] {
        Run(reopen, openTimeout);
        ended_.store(true);
        changed_.notify_all();
    });
}

void AnalyticsSink::Stop() {
    cancel_.Cancel();
    if (thread_.joinable()) thread_.join();
}

// An open failure ends the thread; it is reported unless it came from cancellation. Serve returns
// false on cancel, which also ends the thread.
void AnalyticsSink::Run(bool reopen, std::chrono::milliseconds openTimeout) {
    do {
        std::unique_ptr<platform::PipeConnection> connection;
        const platform::PipeResult opened =
            platform::OpenPipe(pipeName_, static_cast<int>(openTimeout.count()), &cancel_, connection);
        if (opened != platform::PipeResult::Ok) {
            if (opened != platform::PipeResult::Cancelled) Problem(std::string("open: ") + platform::PipeResultName(opened));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++connections_;
        }
        changed_.notify_all();
        if (!Serve(*connection)) return;
    } while (reopen && !cancel_.IsCancelled());
}

bool AnalyticsSink::Serve(platform::PipeConnection& connection) {
    size_t accepted = 0;
    std::vector<uint8_t> message;
    for (;;) {
        const Behaviour behaviour = behaviour_.load();
        // The reader leaves the pipe unread here and polls for cancellation every 10 ms.
        if (behaviour == Behaviour::StopReading) {
            cancel_.SleepFor(10);
            if (cancel_.IsCancelled()) return false;
            continue;
        }
        // accepted starts at zero for each connection, so with a count of 2 every new connection
        // is hung up after its second recorded body.
        if (behaviour == Behaviour::DisconnectAfter && accepted >= count_.load()) {
            connection.Shutdown();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++disconnects_;
            }
            changed_.notify_all();
            return true;
        }
        // When SleepFor returns true, Serve returns false, the same as on cancel.
        if (behaviour == Behaviour::Lag && cancel_.SleepFor(static_cast<int>(lagMs_.load()))) return false;

        platform::PipeResult result = connection.Read(message, kMaxMessage, &cancel_);
        if (result == platform::PipeResult::Cancelled) return false;
        if (result == platform::PipeResult::Closed) return true;
        if (result != platform::PipeResult::Ok) {
            Problem(std::string("header read: ") + platform::PipeResultName(result));
            return true;
        }
        // Each Read returns one message. A wrong-sized message is dropped, and the next message is
        // treated as a header again.
        if (message.size() != kHeaderBytes) {
            Problem("a message of " + std::to_string(message.size()) + " bytes where a header was due");
            continue;
        }
        const uint16_t tag = static_cast<uint16_t>(message[0] | (message[1] << 8));
        const uint32_t length = static_cast<uint32_t>(message[4]) | (static_cast<uint32_t>(message[5]) << 8) |
                                (static_cast<uint32_t>(message[6]) << 16) | (static_cast<uint32_t>(message[7]) << 24);
        // A wrong tag is reported, but its body is still read and checked. It is only kept out of
        // the records.
        if (tag != kTag) Problem("tag " + std::to_string(tag));

        result = connection.Read(message, kMaxMessage, &cancel_);
        if (result == platform::PipeResult::Cancelled) return false;
        if (result != platform::PipeResult::Ok) {
            Problem(std::string("body read: ") + platform::PipeResultName(result));
            return true;
        }
        const std::string json(message.begin(), message.end());
        if (json.size() != length) {
            Problem("header announces " + std::to_string(length) + " bytes, the JSON has " + std::to_string(json.size()));
            continue;
        }
        std::string why;
        if (!CompactSortedJson(json, &why)) {
            Problem(why + ": " + json);
            continue;
        }
        if (tag == kTag) {
            Record(json);
            ++accepted;
        }
    }
}

void AnalyticsSink::Record(const std::string& json) { Keep(json, false); }

void AnalyticsSink::Problem(const std::string& what) { Keep(what, true); }

void AnalyticsSink::Keep(const std::string& text, bool problem) {
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (problem ? problems_ : records_).push_back(text);
        callback = callback_;
    }
    changed_.notify_all();
    // The callback is copied under the lock and called after the lock is released, so it may call
    // Records or the other accessors without deadlocking. Problems reach it prefixed with "! ".
    if (callback) callback(problem ? "! " + text : text);
}

std::vector<std::string> AnalyticsSink::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<std::string> AnalyticsSink::Problems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
}

size_t AnalyticsSink::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

size_t AnalyticsSink::Disconnects() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return disconnects_;
}

bool AnalyticsSink::WaitForRecords(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The result is false if the timeout passes first. A count of 0 returns true at once.
    return changed_.wait_for(lock, timeout, [&] { return records_.size() >= count; });
}

}  // namespace testbed
