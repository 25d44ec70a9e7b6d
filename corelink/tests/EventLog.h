// Every event CoreLink raises through the front end's event callback, recorded for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct RaisedEvent {
    int code = 0;
    std::string data;
    int length = 0;
    int value1 = 0;
    int value2 = 0;
};

// Every event CoreLink raises, in order; the answer to each code can be set.
class EventLog {
  public:
    static EventLog& Instance() {
        static EventLog log;
        return log;
    }

    static int Callback(int code, const void* data, int length, int value1, int value2) {
        return Instance().Add(code, data, length, value1, value2);
    }

    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        answers_.clear();
    }

    void Answer(int code, int answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.emplace_back(code, answer);
    }

    // The events of a code that were raised within the time-out, waiting until there are count.
    std::vector<RaisedEvent> WaitFor(int code, size_t count = 1,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, timeout, [&] { return OfLocked(code).size() >= count; });
        return OfLocked(code);
    }

    std::vector<RaisedEvent> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

  private:
    int Add(int code, const void* data, int length, int value1, int value2) {
        std::lock_guard<std::mutex> lock(mutex_);
        RaisedEvent event{code, {}, length, value1, value2};
        if (data && length > 0)
            event.data.assign(static_cast<const char*>(data), static_cast<size_t>(length));
        events_.push_back(event);
        wake_.notify_all();
        for (const auto& [answerCode, answer] : answers_) {
            if (answerCode == code) return answer;
        }
        return 1;
    }

    std::vector<RaisedEvent> OfLocked(int code) const {
        std::vector<RaisedEvent> found;
        for (const RaisedEvent& e : events_) {
            if (e.code == code) found.push_back(e);
        }
        return found;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<RaisedEvent> events_;
    std::vector<std::pair<int, int>> answers_;
};
