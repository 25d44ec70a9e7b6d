// The service's side of giving machines back and resetting their systems: the texts it answers
// with, and the machines given back.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "testbed/WebApiRecords.h"

namespace testbed {

class MachineExitData {
  public:
    void Reset() {
        std::lock_guard lock(mutex_);
        texts_ = MachineExitTexts{};
        released_.clear();
    }

    void SetTexts(const MachineExitTexts& texts) {
        std::lock_guard lock(mutex_);
        texts_ = texts;
    }

    MachineExitTexts Texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

    void Release(const std::string& cid) {
        std::lock_guard lock(mutex_);
        if (!IsReleasedLocked(cid)) released_.push_back(cid);
    }

    bool IsReleased(const std::string& cid) const {
        std::lock_guard lock(mutex_);
        return IsReleasedLocked(cid);
    }

    // Released cids in the order of their release.
    std::vector<std::string> Released() const {
        std::lock_guard lock(mutex_);
        return released_;
    }

  private:
    bool IsReleasedLocked(const std::string& cid) const {
        return std::find(released_.begin(), released_.end(), cid) != released_.end();
    }

    mutable std::mutex mutex_;
    MachineExitTexts texts_;
    std::vector<std::string> released_;
};

}  // namespace testbed
