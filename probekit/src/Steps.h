// A test's steps in order: the first that fails gives the test's code, the result of the last
// step that ran is the last result, and whatever a step opened is released when the run ends,
// on every path and in reverse order.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace probekit {

class Steps {
  public:
    Steps() = default;
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;
    ~Steps() { ReleaseAll(); }

    // Runs `step` (returning 0 or an error) unless an earlier one failed; false when it fails
    // now or did before.
    template <typename Step>
    bool Run(int failureCode, Step step) {
        if (code_ != 0) return false;
        last_ = step();
        if (last_ != 0) code_ = failureCode;
        return last_ == 0;
    }
    // Fails with `failureCode` and `lastResult` without running anything.
    void Fail(int failureCode, int lastResult) {
        if (code_ != 0) return;
        code_ = failureCode;
        last_ = lastResult;
    }
    // What to undo once the run ends (after the step that opened it succeeded).
    void OnRelease(std::function<void()> release) { releases_.push_back(std::move(release)); }
    void ReleaseAll() {
        while (!releases_.empty()) {
            releases_.back()();
            releases_.pop_back();
        }
    }

    int code() const { return code_; }
    int last() const { return last_; }

  private:
    int code_ = 0;
    int last_ = 0;
    std::vector<std::function<void()>> releases_;
};

}  // namespace probekit
