// The partner API's data: partner accounts, what the API did for each, and the figures the
// partner exports read.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "testbed/WebApiRecords.h"

namespace testbed {

// Each public method holds the one mutex for its whole body, and a lookup of an unknown key
// returns a default value instead of failing.
class PartnerData {
  public:
    struct ConnectStatus {
        // A user never given a status reads back as status 100 with an empty message.
        int status = 100;
        std::string msg;
    };

    // All four maps are cleared under a single lock, so no reader sees them partly cleared.
    void Reset() {
        std::lock_guard lock(mutex_);
        accounts_.clear();
        activity_.clear();
        statuses_.clear();
        useTimes_.clear();
    }

    void Add(const PartnerAccount& account) {
        std::lock_guard lock(mutex_);
        // An account with the same key replaces the stored one.
        accounts_[account.account] = account;
    }

    std::optional<PartnerAccount> Account(const std::string& account) const {
        std::lock_guard lock(mutex_);
        const auto found = accounts_.find(account);
        if (found == accounts_.end()) return std::nullopt;
        return found->second;
    }

    // The change runs with the lock held, on the account's record, which is created default if
    // missing; since std::mutex is not recursive, the change must not call back into this object.
    template <class Change>
    void Record(const std::string& account, Change change) {
        std::lock_guard lock(mutex_);
        change(activity_[account]);
    }

    PartnerRecord Activity(const std::string& account) const {
        std::lock_guard lock(mutex_);
        const auto found = activity_.find(account);
        // Unlike Record, an unknown account yields a default PartnerRecord and adds no entry.
        return found == activity_.end() ? PartnerRecord{} : found->second;
    }

    void SetConnectStatus(const std::string& user, int status, const std::string& msg) {
        std::lock_guard lock(mutex_);
        statuses_[user] = ConnectStatus{status, msg};
    }

    ConnectStatus ConnectStatusOf(const std::string& user) const {
        std::lock_guard lock(mutex_);
        const auto found = statuses_.find(user);
        return found == statuses_.end() ? ConnectStatus{} : found->second;
    }

    void SetUseTime(const std::string& user, int seconds) {
        std::lock_guard lock(mutex_);
        useTimes_[user] = seconds;
    }

    int UseTime(const std::string& user) const {
        std::lock_guard lock(mutex_);
        const auto found = useTimes_.find(user);
        // A user with no time set reads as 0 seconds.
        return found == useTimes_.end() ? 0 : found->second;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, PartnerAccount> accounts_;
    std::map<std::string, PartnerRecord> activity_;
    std::map<std::string, ConnectStatus> statuses_;
    std::map<std::string, int> useTimes_;
};

}  // namespace testbed
