// The service's side of SMS codes and open-platform accounts: the validation values the code
// request hands out, the codes "sent" by SMS (kept so tests can type them), and the WeChat/QQ
// accounts bound to users.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testbed/WebApiRecords.h"

namespace testbed {

class MobileSignInData {
  public:
    void Reset() {
        std::lock_guard lock(mutex_);
        validations_.clear();
        issued_.clear();
        sent_.clear();
        openAccounts_.clear();
        resetKeys_.clear();
        reports_.clear();
    }

    // A reset key for the number, good for one reset.
    std::string IssueResetKey(const std::string& mobile) {
        std::lock_guard lock(mutex_);
        const std::string key = "rk" + Digits(30);
        resetKeys_[key] = mobile;
        return key;
    }

    bool TakeResetKey(const std::string& key, const std::string& mobile) {
        std::lock_guard lock(mutex_);
        const auto found = resetKeys_.find(key);
        if (found == resetKeys_.end() || found->second != mobile) return false;
        resetKeys_.erase(found);
        return true;
    }

    void AddReport(FeedbackReport report) {
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
    }

    std::vector<FeedbackReport> Reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    // A fresh validation value for the phone number; the SMS request must bring it back.
    // `repeated` tells whether the number had one within the last minute, which the service
    // answers with status 10001 (the caller may still go on).
    std::string IssueValidation(const std::string& mobile, bool* repeated = nullptr) {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        const auto last = issued_.find(mobile);
        if (repeated) *repeated = last != issued_.end() && now - last->second < std::chrono::seconds(60);
        issued_[mobile] = now;
        return validations_[mobile] = "v" + Digits(12);
    }

    // Sends a code when validation is the one last issued for the number; each is used once.
    std::optional<SentSms> Send(const std::string& mobile, const std::string& validation,
                                const std::string& type) {
        std::lock_guard lock(mutex_);
        const auto found = validations_.find(mobile);
        if (found == validations_.end() || validation.empty() || found->second != validation)
            return std::nullopt;
        validations_.erase(found);
        SentSms sms{mobile, type, Digits(6)};
        sent_[mobile] = sms;
        return sms;
    }

    std::optional<SentSms> LastSms(const std::string& mobile) const {
        std::lock_guard lock(mutex_);
        const auto found = sent_.find(mobile);
        if (found == sent_.end()) return std::nullopt;
        return found->second;
    }

    // True when code is the one last sent to the number for type; a code signs in once.
    bool TakeCode(const std::string& mobile, const std::string& type, const std::string& code) {
        std::lock_guard lock(mutex_);
        const auto found = sent_.find(mobile);
        if (found == sent_.end() || code.empty() || found->second.code != code ||
            found->second.type != type) {
            return false;
        }
        sent_.erase(found);
        return true;
    }

    void BindOpenAccount(const std::string& unionId, const std::string& user) {
        std::lock_guard lock(mutex_);
        openAccounts_[unionId] = user;
    }

    // Whether an open account other than `except` is bound to the user.
    bool HasOpenAccount(const std::string& user, const std::string& except) const {
        std::lock_guard lock(mutex_);
        for (const auto& [id, name] : openAccounts_) {
            if (name == user && id != except) return true;
        }
        return false;
    }

    std::optional<std::string> OpenAccountUser(const std::string& unionId) const {
        std::lock_guard lock(mutex_);
        const auto found = openAccounts_.find(unionId);
        if (found == openAccounts_.end()) return std::nullopt;
        return found->second;
    }

  private:
    std::string Digits(size_t count) {
        std::uniform_int_distribution<int> digit(0, 9);
        std::string text;
        for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + digit(random_));
        return text;
    }

    mutable std::mutex mutex_;
    std::mt19937 random_{std::random_device{}()};
    std::map<std::string, std::string> validations_;   // phone number -> validation value
    std::map<std::string, std::chrono::steady_clock::time_point> issued_;  // phone number -> last issue
    std::map<std::string, SentSms> sent_;              // phone number -> the last code sent
    std::map<std::string, std::string> openAccounts_;  // union id -> user name
    std::map<std::string, std::string> resetKeys_;     // reset key -> phone number
    std::vector<FeedbackReport> reports_;
};

}  // namespace testbed
