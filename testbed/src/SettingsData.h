// The users' stored settings: the data-centre selection mode and queue assist.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "testbed/WebApiRecords.h"

namespace testbed {

class SettingsData {
  public:
    void Reset() {
        std::lock_guard lock(mutex_);
        settings_.clear();
    }

    // A user without stored settings has the defaults.
    UserSettings Of(const std::string& user) const {
        std::lock_guard lock(mutex_);
        const auto found = settings_.find(user);
        return found == settings_.end() ? UserSettings{} : found->second;
    }

    void Set(const std::string& user, const UserSettings& settings) {
        std::lock_guard lock(mutex_);
        settings_[user] = settings;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, UserSettings> settings_;
};

}  // namespace testbed
