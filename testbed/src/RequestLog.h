/*
 * Keeps a thread-safe, ordered record of the requests a test server received. Add appends a
 * request and wakes any thread blocked in WaitFor. All and To return copies taken under the lock,
 * so callers never see the vector change underneath them.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testbed/WebApiRecords.h"

namespace testbed {

class RequestLog {
  public:
    void Add(RecordedRequest request) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        // Notifying after the lock is released means woken waiters do not at once block on the
        // mutex.
        added_.notify_all();
    }

    std::vector<RecordedRequest> All() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::vector<RecordedRequest> To(const std::string& path) const {
        std::lock_guard lock(mutex_);
        return ToLocked(path);
    }

    // Returns the request at the given zero-based index among those to path, waiting up to
    // timeout. For example, index 1 needs two matching requests. The predicate is re-checked on
    // every wake, so spurious wakes are harmless. On timeout the result is empty.
    std::optional<RecordedRequest> WaitFor(const std::string& path, std::chrono::milliseconds timeout,
                                           size_t index) const {
        std::unique_lock lock(mutex_);
        std::optional<RecordedRequest> found;
        added_.wait_for(lock, timeout, [&] {
            auto matching = ToLocked(path);
            if (matching.size() > index) found = std::move(matching[index]);
            return found.has_value();
        });
        return found;
    }

    void Clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

  private:
    // The caller must already hold mutex_.
    std::vector<RecordedRequest> ToLocked(const std::string& path) const {
        std::vector<RecordedRequest> matching;
        for (const auto& request : requests_) {
            if (request.path == path) matching.push_back(request);
        }
        return matching;
    }

    // These are mutable so that the const readers can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace testbed
