// Polls a condition until it holds or the time is up, for what no signal announces: a log
// line, a process, a file, a state behind a library's interface.
#pragma once

#include <chrono>
#include <thread>

namespace testbed {

template <typename Condition>
bool Eventually(Condition done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testbed
