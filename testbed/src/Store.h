#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CatalogueData.h"
#include "ChargingData.h"
#include "ConnectionService.h"
#include "MachineExitData.h"
#include "MobileSignInData.h"
#include "SettingsData.h"
#include "PartnerData.h"
#include "UsageData.h"
#include "testbed/Codec.h"
#include "testbed/WebApiRecords.h"

namespace testbed {

// What the service knows: partners, users, data centres, and what clients submitted.
class Store {
  public:
    Store() { Reset(); }

    // Back to a fresh service: the default partner and user, no data centres.
    void Reset() {
        std::lock_guard lock(mutex_);
        partners_ = {{kDefaultPartner, kDefaultAppKey}};
        users_.clear();
        TestUser user;
        user.name = kDefaultUser;
        user.password = kDefaultPassword;
        user.wssToken = kDefaultWssToken;
        user.profile.avatar = AvatarAddressOf(user.name);
        // One balance and a name for every screen that shows them.
        user.profile.ext = "120";
        user.profile.nickname = "云端旅人";
        users_[user.name] = user;
        modules_.clear();
        extra_ = DataCentreExtra{};
        submissions_.clear();
        delayLists_.clear();
        catalogue_ = DefaultCatalogue();
        connection_.Reset();
        machineExit_.Reset();
        usage_.Reset();
        mobile_.Reset();
        settings_.Reset();
        charging_.Reset();
        partnerData_.Reset();
    }

    void RegisterPartner(const std::string& partner, const std::string& appKey) {
        std::lock_guard lock(mutex_);
        partners_[partner] = appKey;
    }

    bool IsPartner(const std::string& partner, const std::string& appKey) const {
        std::lock_guard lock(mutex_);
        const auto found = partners_.find(partner);
        return found != partners_.end() && found->second == appKey;
    }

    // A request token: the scrambled "appKey,partner" of a registered partner.
    bool IsRequestToken(const std::string& token) const {
        const std::string plain = Unscramble(token);
        const size_t comma = plain.find(',');
        return comma != std::string::npos && IsPartner(plain.substr(comma + 1), plain.substr(0, comma));
    }

    void AddUser(const TestUser& user) {
        std::lock_guard lock(mutex_);
        users_[user.name] = user;
    }

    std::optional<TestUser> User(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return Find(users_, name);
    }

    // Applies change to the named user; false when there is none.
    template <class Change>
    bool UpdateUser(const std::string& name, Change change) {
        std::lock_guard lock(mutex_);
        const auto found = users_.find(name);
        if (found == users_.end()) return false;
        change(found->second);
        return true;
    }

    // The user whose push-channel token this is; none for an empty token.
    std::optional<TestUser> UserOfWssToken(const std::string& token) const {
        std::lock_guard lock(mutex_);
        for (const auto& [name, user] : users_) {
            if (!token.empty() && user.wssToken == token) return user;
        }
        return std::nullopt;
    }

    // The first user, in name order, that match accepts.
    template <class Match>
    std::optional<TestUser> FindUser(Match match) const {
        std::lock_guard lock(mutex_);
        for (const auto& [name, user] : users_) {
            if (match(user)) return user;
        }
        return std::nullopt;
    }

    void SetDataCentres(std::vector<DataCentreModule> modules) {
        std::lock_guard lock(mutex_);
        modules_ = std::move(modules);
    }

    std::vector<DataCentreModule> DataCentres() const {
        std::lock_guard lock(mutex_);
        return modules_;
    }

    void SetExtra(const DataCentreExtra& extra) {
        std::lock_guard lock(mutex_);
        extra_ = extra;
    }

    DataCentreExtra Extra() const {
        std::lock_guard lock(mutex_);
        return extra_;
    }

    void KeepSubmission(const std::string& user, IdcSubmission submission) {
        std::lock_guard lock(mutex_);
        submissions_[user] = std::move(submission);
    }

    std::optional<IdcSubmission> LastSubmission(const std::string& user) const {
        std::lock_guard lock(mutex_);
        return Find(submissions_, user);
    }

    void KeepDelayList(const std::string& user, DelaySubmission list) {
        std::lock_guard lock(mutex_);
        delayLists_[user] = std::move(list);
    }

    std::optional<DelaySubmission> LastDelayList(const std::string& user) const {
        std::lock_guard lock(mutex_);
        return Find(delayLists_, user);
    }

    void SetCatalogue(Catalogue catalogue) {
        std::lock_guard lock(mutex_);
        catalogue_ = std::move(catalogue);
    }

    Catalogue CurrentCatalogue() const {
        std::lock_guard lock(mutex_);
        return catalogue_;
    }

    // The address a client is handed for one of the service's pictures: on the picture host's
    // stand-in when one serves them, else as it is. Kept by Reset.
    void ServePicturesFrom(std::function<std::string(const std::string&)> locate) {
        std::lock_guard lock(mutex_);
        locatePicture_ = std::move(locate);
    }
    std::string Picture(const std::string& address) const {
        std::lock_guard lock(mutex_);
        const bool hosted = address.rfind(kPictureHost, 0) == 0;
        return hosted && locatePicture_ ? locatePicture_(address) : address;
    }

    // Guarded by its own lock.
    ConnectionService& Connection() { return connection_; }

    // Guarded by its own lock.
    UsageData& Usage() { return usage_; }
    // Guarded by its own lock.
    MachineExitData& MachineExit() { return machineExit_; }
    // Guarded by its own lock.
    MobileSignInData& Mobile() { return mobile_; }
    // Guarded by their own locks.
    SettingsData& Settings() { return settings_; }
    ChargingData& Charging() { return charging_; }
    // Guarded by its own lock.
    PartnerData& Partners() { return partnerData_; }

  private:
    template <class Value>
    static std::optional<Value> Find(const std::map<std::string, Value>& map, const std::string& key) {
        const auto found = map.find(key);
        if (found == map.end()) return std::nullopt;
        return found->second;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> partners_;  // partner code -> app key
    std::map<std::string, TestUser> users_;
    std::vector<DataCentreModule> modules_;
    DataCentreExtra extra_;
    std::map<std::string, IdcSubmission> submissions_;
    std::map<std::string, DelaySubmission> delayLists_;
    Catalogue catalogue_;
    std::function<std::string(const std::string&)> locatePicture_;
    ConnectionService connection_;
    MachineExitData machineExit_;
    UsageData usage_;
    MobileSignInData mobile_;
    SettingsData settings_;
    ChargingData charging_;
    PartnerData partnerData_;
};

}  // namespace testbed
