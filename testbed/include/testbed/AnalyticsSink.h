#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedPipe.h"

namespace testbed {

// The analytics tool's side of ClientShell's analytics pipe: it opens the pipe, reads each
// frame (an 8-byte header message, tag 0x0AD1 and the length, then a JSON message of exactly
// that length, compact and with its keys in order) and records the records it accepts and
// the problems it found. After either side dropped the connection it opens the pipe again.
class AnalyticsSink {
  public:
    static constexpr char kPipeName[] = "\\\\.\\pipe\\OVClientShell_Analysis";

    enum class Behaviour {
        Read,
        StopReading,      // connected, never reads: the front end's writes stall
        Lag,              // waits `lag` before each read
        DisconnectAfter,  // closes its end after `count` records of a connection
    };

    explicit AnalyticsSink(std::string pipeName = kPipeName);
    ~AnalyticsSink();
    AnalyticsSink(const AnalyticsSink&) = delete;
    AnalyticsSink& operator=(const AnalyticsSink&) = delete;

    void SetBehaviour(Behaviour behaviour, std::chrono::milliseconds lag = {}, size_t count = 0);
    // Called with each accepted record's JSON text, and with "! <problem>" for a bad frame.
    void OnRecord(std::function<void(const std::string&)> callback);
    // With reopen false, the sink ends after its first connection closed.
    void Start(bool reopen = true, std::chrono::milliseconds openTimeout = std::chrono::seconds(30));
    void Stop();
    // Whether the reading thread has ended (its connection closed and no reopen, or Stop).
    bool Ended() const { return ended_.load(); }

    std::vector<std::string> Records() const;
    std::vector<std::string> Problems() const;
    size_t Connections() const;
    // How many connections it closed itself (DisconnectAfter).
    size_t Disconnects() const;
    bool WaitForRecords(size_t count, std::chrono::milliseconds timeout) const;

  private:
    void Run(bool reopen, std::chrono::milliseconds openTimeout);
    // Reads the frames of one connection; false when the sink should stop.
    bool Serve(platform::PipeConnection& connection);
    void Record(const std::string& json);
    void Problem(const std::string& what);
    void Keep(const std::string& text, bool problem);

    const std::string pipeName_;
    std::atomic<Behaviour> behaviour_{Behaviour::Read};
    std::atomic<long long> lagMs_{0};
    std::atomic<size_t> count_{0};
    platform::PipeCancel cancel_;
    std::thread thread_;
    std::atomic<bool> ended_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> records_;
    std::vector<std::string> problems_;
    size_t connections_ = 0;
    size_t disconnects_ = 0;
    std::function<void(const std::string&)> callback_;
};

// Whether the text is compact JSON whose objects list their keys in ascending order, as Qt's
// JSON writer makes it; the reason when not.
bool CompactSortedJson(const std::string& text, std::string* why);

}  // namespace testbed
