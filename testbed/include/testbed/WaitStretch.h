// How many times longer a wait of the tests and the run may take: the sanitizers slow every
// program two to three times over, the web engine's most of all. A wait whose condition comes
// costs no more.
#pragma once

#include <chrono>

#if defined(__SANITIZE_ADDRESS__)
#define OV_TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OV_TESTS_SANITIZED 1
#endif
#endif

namespace testbed {

#if defined(OV_TESTS_SANITIZED)
constexpr int kWaitStretch = 3;
#else
constexpr int kWaitStretch = 1;
#endif

constexpr std::chrono::milliseconds Stretched(std::chrono::milliseconds wait) { return wait * kWaitStretch; }

// How long a test or the run waits for a state it names: for what a quiet machine does in a
// moment (a window shown, focused or stacked, a request answered, a line logged, a program
// started), and for what takes a while there too (a connection through the service, a
// measurement, a start on the web engine). A machine busy with other work takes many times
// longer, as a person there would wait; a wait whose state comes costs no more.
constexpr std::chrono::milliseconds kMoment = std::chrono::seconds(20);
constexpr std::chrono::milliseconds kWhile = std::chrono::seconds(60);
// The two as this build gives them to a wait.
constexpr std::chrono::milliseconds kMomentWait = Stretched(kMoment);
constexpr std::chrono::milliseconds kWhileWait = Stretched(kWhile);
constexpr int kMomentWaitMs = static_cast<int>(kMomentWait.count());

}  // namespace testbed
