// A value paired with its own reader/writer lock: readers take the shared side, writers the
// exclusive side, for the whole time they use the value.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

struct __MUTEX__ {
    virtual ~__MUTEX__() = default;
    mutable std::shared_mutex lock;
};

template <typename T>
struct _MT_SAFE_ : __MUTEX__ {
    T value{};

    // A copy taken under the shared lock.
    T get() const {
        std::shared_lock<std::shared_mutex> reading(lock);
        return value;
    }

    void set(T next) {
        std::unique_lock<std::shared_mutex> writing(lock);
        value = std::move(next);
    }
};
