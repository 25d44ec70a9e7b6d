// The service's side of giving machines back and resetting their systems: the texts it answers
// with (the connection service keeps which machines were given back).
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
    }

    void SetTexts(const MachineExitTexts& texts) {
        std::lock_guard lock(mutex_);
        texts_ = texts;
    }

    MachineExitTexts Texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

  private:
    mutable std::mutex mutex_;
    MachineExitTexts texts_;
};

}  // namespace testbed
