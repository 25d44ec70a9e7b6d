// One rule for every test that needs a virtual X display: where none can be started (no Xvfb
// installed) the test is skipped, visibly, through the test framework, so ctest reports it as
// skipped; it never passes having run nothing. Under CI a display always starts, so there (CI set,
// as CI services set it) or with OV_REQUIRE_DISPLAY=1 (set by scripts/test) the skip is a failure.
// Header-only, for test programs.
#pragma once

#include <gtest/gtest.h>

#include "testbed/Desk.h"

namespace testbed {

constexpr char kNoDisplay[] = "no virtual X display (Xvfb) could be started";

// For a program whose main starts the display before any test runs: each test is skipped (or, when
// the display is required, failed) before its fixture is made.
class WithoutDisplay : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override {
        if (DisplayRequired()) GTEST_FAIL() << kNoDisplay;
        GTEST_SKIP() << kNoDisplay;
    }
};

}  // namespace testbed

// In a test body or SetUp: skips, or fails under CI, when `ready` (the display started) is false.
#define SKIP_WITHOUT_DISPLAY(ready)            \
    if (ready) {                               \
    } else if (::testbed::DisplayRequired()) { \
        GTEST_FAIL() << ::testbed::kNoDisplay; \
    } else                                     \
        GTEST_SKIP() << ::testbed::kNoDisplay
