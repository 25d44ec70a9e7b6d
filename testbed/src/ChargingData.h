// Recharge orders, which stay unpaid until the test pays them, and the gifts offered to users.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testbed/WebApiRecords.h"

namespace testbed {

class ChargingData {
  public:
    void Reset() {
        std::lock_guard lock(mutex_);
        orders_.clear();
        gifts_.clear();
        next_ = 1;
    }

    // Files a new unpaid order under a fresh pay code and returns it.
    ChargeOrder Place(ChargeOrder order) {
        std::lock_guard lock(mutex_);
        order.paycode = "PC" + std::to_string(100000 + next_++);
        order.paid = false;
        orders_.push_back(order);
        return order;
    }

    std::optional<ChargeOrder> Order(const std::string& paycode) const {
        std::lock_guard lock(mutex_);
        for (const ChargeOrder& order : orders_) {
            if (order.paycode == paycode) return order;
        }
        return std::nullopt;
    }

    std::vector<ChargeOrder> Orders() const {
        std::lock_guard lock(mutex_);
        return orders_;
    }

    // Marks the order paid; the order, or none for an unknown pay code. `newlyPaid` tells
    // whether this payment is the one that paid it.
    std::optional<ChargeOrder> Pay(const std::string& paycode, bool* newlyPaid = nullptr) {
        std::lock_guard lock(mutex_);
        for (ChargeOrder& order : orders_) {
            if (order.paycode != paycode) continue;
            if (newlyPaid) *newlyPaid = !order.paid;
            order.paid = true;
            return order;
        }
        return std::nullopt;
    }

    void SetGift(const std::string& user, std::optional<GiftOffer> gift) {
        std::lock_guard lock(mutex_);
        if (gift) {
            gifts_[user] = *gift;
        } else {
            gifts_.erase(user);
        }
    }

    std::optional<GiftOffer> GiftOf(const std::string& user) const {
        std::lock_guard lock(mutex_);
        const auto found = gifts_.find(user);
        if (found == gifts_.end()) return std::nullopt;
        return found->second;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<ChargeOrder> orders_;
    std::map<std::string, GiftOffer> gifts_;
    int next_ = 1;
};

}  // namespace testbed
