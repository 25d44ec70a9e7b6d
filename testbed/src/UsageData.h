// The service's data behind the in-session panel, the recharge page and the update check.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testbed/WebApiRecords.h"

namespace testbed {

// These are the tiers that Reset restores; SetTiers replaces them as a whole.
inline std::vector<RechargeTier> DefaultRechargeTiers() {
    return {{10, 10, "10星贝", "", "", 0},
            {50, 48, "50星贝", "赠送2星贝", "hot", 0},
            {200, 188, "200星贝", "赠送会员7天", "vip", 1}};
}

class UsageData {
  public:
    UsageData() { Reset(); }

    // Everything is cleared under a single lock, so a reader never sees a half-reset store.
    void Reset() {
        std::lock_guard lock(mutex_);
        figures_.clear();
        // The "" entry holds the default figures that FiguresOf falls back to, so at("") finds an
        // entry after every Reset.
        figures_[""] = UsageFigures{};
        schedules_.clear();
        tiers_ = DefaultRechargeTiers();
        statuses_.clear();
        latest_ = LatestClient{};
    }

    void SetFigures(const std::string& cid, const UsageFigures& figures) {
        std::lock_guard lock(mutex_);
        figures_[cid] = figures;
    }

    UsageFigures FiguresOf(const std::string& cid) const {
        std::lock_guard lock(mutex_);
        const auto found = figures_.find(cid);
        // An unknown cid gets the default figures. Calling SetFigures with "" changes that default
        // for every machine without its own entry.
        return found == figures_.end() ? figures_.at("") : found->second;
    }

    // A machine has one schedule; a new one replaces it.
    void Schedule(const ShutdownSchedule& schedule) {
        std::lock_guard lock(mutex_);
        schedules_[schedule.cid] = schedule;
    }

    // Returns nullopt for a machine that was never scheduled.
    std::optional<ShutdownSchedule> ScheduleOf(const std::string& cid) const {
        std::lock_guard lock(mutex_);
        const auto found = schedules_.find(cid);
        if (found == schedules_.end()) return std::nullopt;
        return found->second;
    }

    void SetTiers(std::vector<RechargeTier> tiers) {
        std::lock_guard lock(mutex_);
        tiers_ = std::move(tiers);
    }

    std::vector<RechargeTier> Tiers() const {
        std::lock_guard lock(mutex_);
        return tiers_;
    }

    void SetStatus(const std::string& user, const std::string& product,
                   std::vector<ServiceStatusEntry> entries) {
        std::lock_guard lock(mutex_);
        // Entries are keyed by the (user, product) pair, and each call replaces the whole list.
        statuses_[{user, product}] = std::move(entries);
    }

    // nullopt means "never set", which differs from a list that was set empty.
    std::optional<std::vector<ServiceStatusEntry>> StatusOf(const std::string& user,
                                                            const std::string& product) const {
        std::lock_guard lock(mutex_);
        const auto found = statuses_.find({user, product});
        if (found == statuses_.end()) return std::nullopt;
        return found->second;
    }

    void SetLatest(const LatestClient& latest) {
        std::lock_guard lock(mutex_);
        latest_ = latest;
    }

    LatestClient Latest() const {
        std::lock_guard lock(mutex_);
        return latest_;
    }

  private:
    // The mutex is mutable so that the const getters can lock it; every getter returns a copy
    // taken under the lock.
    mutable std::mutex mutex_;
    std::map<std::string, UsageFigures> figures_;        // cid -> figures; "" the default
    std::map<std::string, ShutdownSchedule> schedules_;  // cid -> schedule
    std::vector<RechargeTier> tiers_;
    std::map<std::pair<std::string, std::string>, std::vector<ServiceStatusEntry>> statuses_;
    LatestClient latest_;
};

}  // namespace testbed
