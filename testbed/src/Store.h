#pragma once

#include <map>
#include <mutex>
#include <string>

namespace testbed {

// What the service knows about its partners (later: users, products, data centres).
class Store {
  public:
    void RegisterPartner(const std::string& partner, const std::string& appKey) {
        std::lock_guard lock(mutex_);
        partners_[partner] = appKey;
    }

    bool IsPartner(const std::string& partner, const std::string& appKey) const {
        std::lock_guard lock(mutex_);
        const auto found = partners_.find(partner);
        return found != partners_.end() && found->second == appKey;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> partners_;  // partner code -> app key
};

}  // namespace testbed
