// The connection service's side of the store: how each user's connect requests are answered,
// the connect data it issued, the machines it handed out or set aside, the queue (whose places
// and ready machine it pushes over the push channel on threads of its own) and the offers it
// made. Thread-safe; no lock is held while a push is sent.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testbed/PushServer.h"
#include "testbed/WebApiRecords.h"

namespace testbed {

class ConnectionService {
  public:
    ConnectionService() = default;
    ~ConnectionService() { StopQueues(); }
    ConnectionService(const ConnectionService&) = delete;
    ConnectionService& operator=(const ConnectionService&) = delete;

    void UsePushServer(PushServer* push) {
        std::lock_guard lock(mutex_);
        push_ = push;
    }

    // Ends every queue's pushes and joins their threads.
    void StopQueues() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (std::thread& thread : threads) thread.join();
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }

    // A service that never answered anyone.
    void Reset() {
        StopQueues();
        std::lock_guard lock(mutex_);
        users_.clear();
        issued_ = 0;
    }

    // ---- What tests set and read

    // Runs on every machine handed out, after its defaults are made, so that a test can point
    // it at a simulated remote machine that really streams. Empty: the defaults stay.
    void SetMachineFiller(std::function<void(Machine&)> fill) {
        std::lock_guard lock(mutex_);
        fill_ = std::move(fill);
    }

    void SetAccountStatus(const std::string& user, int status, const std::string& msg) {
        std::lock_guard lock(mutex_);
        users_[user].accountStatus = status;
        users_[user].accountMsg = msg;
    }

    std::pair<int, std::string> AccountStatus(const std::string& user) const {
        std::lock_guard lock(mutex_);
        const auto found = users_.find(user);
        if (found == users_.end()) return {100, ""};
        return {found->second.accountStatus, found->second.accountMsg};
    }

    void SetPlan(const std::string& user, const std::string& product, ConnectPlan plan) {
        std::lock_guard lock(mutex_);
        users_[user].plans[product] = Planned{std::move(plan), 0};
    }

    void SetInOtherQueue(const std::string& user, bool waiting) {
        std::lock_guard lock(mutex_);
        users_[user].inOtherQueue = waiting;
    }

    void SetQueuePlan(const std::string& user, QueuePlan plan) {
        std::lock_guard lock(mutex_);
        users_[user].queuePlan = std::move(plan);
    }

    void StepQueue(const std::string& user) {
        std::lock_guard lock(mutex_);
        ++users_[user].queueSteps;
        wake_.notify_all();
    }

    // A log-out gave the machine back: it is no longer in use, and asking about it is refused.
    void Release(const std::string& cid) {
        std::lock_guard lock(mutex_);
        for (auto& [name, state] : users_) {
            for (const Machine& machine : state.record.handedOut) {
                if (machine.cid == cid && !IsReleasedLocked(state.record, cid)) state.record.released.push_back(cid);
            }
        }
    }

    bool IsReleased(const std::string& cid) const {
        std::lock_guard lock(mutex_);
        return std::any_of(users_.begin(), users_.end(),
                           [&](const auto& user) { return IsReleasedLocked(user.second.record, cid); });
    }

    // The machines the user holds now: handed out, not given back, not run out.
    std::vector<Machine> InUse(const std::string& user) const {
        std::lock_guard lock(mutex_);
        std::vector<Machine> held;
        const auto found = users_.find(user);
        if (found == users_.end()) return held;
        for (const Machine& machine : found->second.record.handedOut) {
            if (!IsReleasedLocked(found->second.record, machine.cid)) held.push_back(machine);
        }
        return held;
    }

    // The user's machines ran out: the service lists none of them in use any more.
    void ExpireMachines(const std::string& user) {
        std::lock_guard lock(mutex_);
        users_[user].record.handedOut.clear();
    }

    ConnectionRecord Record(const std::string& user) const {
        std::lock_guard lock(mutex_);
        const auto found = users_.find(user);
        if (found == users_.end()) return {};
        const UserState& state = found->second;
        ConnectionRecord record = state.record;
        record.queued = state.queuedFor.has_value();
        for (const auto& [resourceId, aside] : state.setAside) record.setAside.push_back(resourceId);
        return record;
    }

    // ---- What the endpoints ask

    // The status a connect request is answered with, its plan, the queue place a status 103
    // shows, and the connect data issued with it.
    struct Answer {
        int status = 0;
        ConnectPlan plan;
        QueuePlan queue;
        std::string connectData;
    };

    Answer AnswerConnect(const std::string& user, const std::string& product) {
        std::lock_guard lock(mutex_);
        UserState& state = users_[user];
        ++state.record.connectRequests;
        Planned& planned = state.plans[product];
        const std::vector<int>& statuses = planned.plan.statuses;
        Answer answer;
        if (planned.plan.offersHeld && HeldLocked(state.record, product)) {
            answer.status = 100;
        } else {
            answer.status = statuses.empty() ? 105 : statuses[std::min(planned.answered, statuses.size() - 1)];
            ++planned.answered;
        }
        answer.plan = planned.plan;
        answer.queue = state.queuePlan;
        answer.connectData = IssueLocked(state, product);
        return answer;
    }

    // Connect data for a follow-up request, e.g. the queue data of a multi-open answer.
    std::string IssueConnectData(const std::string& user, const std::string& product) {
        std::lock_guard lock(mutex_);
        return IssueLocked(users_[user], product);
    }

    // The product of connect data issued to the user; nothing for data the service never issued.
    std::optional<std::string> ProductOf(const std::string& user, const std::string& connectData) const {
        std::lock_guard lock(mutex_);
        const auto found = users_.find(user);
        if (found == users_.end()) return std::nullopt;
        const auto data = found->second.connectData.find(connectData);
        if (data == found->second.connectData.end()) return std::nullopt;
        return data->second;
    }

    ConnectPlan PlanOf(const std::string& user, const std::string& product) {
        std::lock_guard lock(mutex_);
        return users_[user].plans[product].plan;
    }

    Machine HandOut(const std::string& user, const std::string& product) {
        std::lock_guard lock(mutex_);
        Machine machine = NewMachineLocked(product);
        users_[user].record.handedOut.push_back(machine);
        return machine;
    }

    // What "continue your last service" names: the machine the user still holds for the
    // product (handed out and not given back), else a new one.
    Machine HeldOrHandOut(const std::string& user, const std::string& product) {
        {
            std::lock_guard lock(mutex_);
            if (const std::optional<Machine> held = HeldLocked(users_[user].record, product)) return *held;
        }
        return HandOut(user, product);
    }

    // The running machine of that connection, whoever holds it.
    std::optional<Machine> MachineOf(const std::string& cid) const {
        std::lock_guard lock(mutex_);
        for (const auto& [name, state] : users_) {
            for (const Machine& machine : state.record.handedOut) {
                if (machine.cid == cid) return machine;
            }
        }
        return std::nullopt;
    }

    // The user a machine was handed out to.
    std::optional<std::string> HolderOf(const std::string& cid) const {
        std::lock_guard lock(mutex_);
        for (const auto& [name, state] : users_) {
            for (const Machine& machine : state.record.handedOut) {
                if (machine.cid == cid) return name;
            }
        }
        return std::nullopt;
    }

    // False while the user still waits in another queue. Joining starts the queue's pushes.
    bool Join(const std::string& user, const std::string& product) {
        std::lock_guard lock(mutex_);
        UserState& state = users_[user];
        if (state.inOtherQueue) return false;
        state.queuedFor = product;
        state.queueSteps = 0;
        const unsigned ticket = ++state.queueTicket;
        threads_.emplace_back(
            [this, user, product, plan = state.queuePlan, ticket] { RunQueue(user, product, plan, ticket); });
        return true;
    }

    QueuePlan QueueOf(const std::string& user) {
        std::lock_guard lock(mutex_);
        return users_[user].queuePlan;
    }

    // False when the user waits in no queue.
    bool Leave(const std::string& user) {
        std::lock_guard lock(mutex_);
        UserState& state = users_[user];
        const bool waiting = state.inOtherQueue || state.queuedFor;
        if (waiting) ++state.record.queueLeaves;
        state.inOtherQueue = false;
        state.queuedFor.reset();
        ++state.queueTicket;  // the queue's pushes end
        wake_.notify_all();
        return waiting;
    }

    // A machine the queue set aside for the user, taken when every detail of its offer matches.
    struct SetAside {
        Machine machine;
        int timeSlotIn = 0;
    };
    std::optional<SetAside> TakeSetAside(const std::string& user, const std::string& resourceId) {
        std::lock_guard lock(mutex_);
        UserState& state = users_[user];
        const auto found = state.setAside.find(resourceId);
        if (found == state.setAside.end()) return std::nullopt;
        SetAside aside = found->second;
        state.setAside.erase(found);
        state.record.handedOut.push_back(aside.machine);
        return aside;
    }

    std::optional<SetAside> PeekSetAside(const std::string& user, const std::string& resourceId) const {
        std::lock_guard lock(mutex_);
        const auto found = users_.find(user);
        if (found == users_.end()) return std::nullopt;
        const auto aside = found->second.setAside.find(resourceId);
        if (aside == found->second.setAside.end()) return std::nullopt;
        return aside->second;
    }

    // Gives a set-aside machine back; false when no user has one under that id.
    bool Cancel(const std::string& resourceId) {
        std::lock_guard lock(mutex_);
        for (auto& [name, state] : users_) {
            if (state.setAside.erase(resourceId) > 0) {
                state.record.cancelled.push_back(resourceId);
                return true;
            }
        }
        return false;
    }

    // A machine made ready for the user, taken by the assist request.
    Machine MakeReady(const std::string& user, const std::string& product) {
        std::lock_guard lock(mutex_);
        Machine machine = NewMachineLocked(product);
        users_[user].ready = machine;
        return machine;
    }

    std::optional<Machine> TakeReady(const std::string& user, const std::string& product,
                                     const std::string& loginName) {
        std::lock_guard lock(mutex_);
        UserState& state = users_[user];
        if (!state.ready || state.ready->productcode != product || state.ready->login_name != loginName) {
            return std::nullopt;
        }
        Machine machine = *state.ready;
        state.ready.reset();
        state.record.handedOut.push_back(machine);
        return machine;
    }

    void KeepOffer(const std::string& user, const FreeResourceOffer& offer) {
        std::lock_guard lock(mutex_);
        users_[user].offer = offer;
    }

    // True when the selection names the latest offer made to the user.
    bool TakeOffer(const std::string& user, const std::string& resid, int idcId) {
        std::lock_guard lock(mutex_);
        UserState& state = users_[user];
        if (!state.offer || state.offer->resid != resid || state.offer->idc_id != idcId) return false;
        state.record.takenOffers.push_back(resid);
        return true;
    }

  private:
    static bool IsReleasedLocked(const ConnectionRecord& record, const std::string& cid) {
        return std::find(record.released.begin(), record.released.end(), cid) != record.released.end();
    }

    // The latest machine of the product the user still holds.
    static std::optional<Machine> HeldLocked(const ConnectionRecord& record, const std::string& product) {
        for (auto machine = record.handedOut.rbegin(); machine != record.handedOut.rend(); ++machine) {
            if (machine->productcode == product && !IsReleasedLocked(record, machine->cid)) return *machine;
        }
        return std::nullopt;
    }

    struct Planned {
        ConnectPlan plan;
        size_t answered = 0;
    };

    struct UserState {
        int accountStatus = 100;
        std::string accountMsg;
        std::map<std::string, Planned> plans;            // product -> plan
        std::map<std::string, std::string> connectData;  // issued connect data -> product
        bool inOtherQueue = false;
        std::optional<std::string> queuedFor;  // product
        unsigned queueTicket = 0;              // a join's pushes run while it holds
        int queueSteps = 0;                    // pushes a stepped queue may send
        QueuePlan queuePlan;
        std::map<std::string, SetAside> setAside;  // resource id -> machine
        std::optional<Machine> ready;
        std::optional<FreeResourceOffer> offer;
        ConnectionRecord record;
    };

    std::string IssueLocked(UserState& state, const std::string& product) {
        const std::string data = "cd" + std::to_string(++issued_) + "|" + product;
        state.connectData[data] = product;
        return data;
    }

    Machine NewMachineLocked(const std::string& product) {
        const unsigned n = ++issued_;
        const std::string id = std::to_string(n);
        Machine m;
        m.cid = "c-" + id;
        m.pwd = "mpw-" + id + "-x9";
        m.login_name = "ovremote" + id;
        m.session_key = "sk" + id + "a7f3c2e9b0d14658";
        const int base = 20000 + static_cast<int>(n % 1000) * 16;
        m.centport = base;
        m.videoport = base + 1;
        m.audioport = base + 2;
        m.speed_port = base + 3;
        m.cursorport = base + 4;
        m.operport = base + 5;
        m.tcpcentport = base + 6;
        m.tcpvideoport = base + 7;
        m.toolport = base + 8;
        m.spare_port = base + 9;
        m.pcode = "P" + product;
        m.productcode = product;
        if (fill_) fill_(m);
        return m;
    }

    // Pushes the places, then sets a machine aside and offers it, unless the user left the
    // queue or the service stops first.
    void RunQueue(const std::string& user, const std::string& product, const QueuePlan& plan,
                  unsigned ticket) {
        for (int place : plan.places) {
            if (!Pause(user, ticket, plan)) return;
            Send(user, pushes::QueueOrder(place, place * plan.secondsPerPlace, user));
        }
        if (plan.offerAtEnd) {
            if (!Pause(user, ticket, plan)) return;
            KeepOffer(user, *plan.offerAtEnd);
            Send(user, pushes::FreeResource(*plan.offerAtEnd));
        }
        if (!plan.readyAtEnd || !Pause(user, ticket, plan)) return;
        QueueReadyPush ready;
        {
            std::lock_guard lock(mutex_);
            UserState& state = users_[user];
            const Machine machine = NewMachineLocked(product);
            ready.resourceid = "R" + std::to_string(++issued_);
            state.setAside[ready.resourceid] = SetAside{machine, plan.timeSlotIn};
            state.queuedFor.reset();
            ready.uname = user;
            ready.product_vip = std::to_string(machine.product_vip);
            ready.pcode = machine.pcode;
            ready.login_name = machine.login_name;
            ready.productcode = product;
            ready.msgid = "q-" + ready.resourceid;
            ready.time_slot_in = plan.timeSlotIn;
            ready.txt = plan.txt;
            ready.time_slot_txt = plan.timeSlotTxt;
        }
        Send(user, pushes::QueueReady(ready));
    }

    // False when the wait was cut short: the service stops, or the user's queue ended.
    bool Pause(const std::string& user, unsigned ticket, const QueuePlan& plan) {
        std::unique_lock lock(mutex_);
        UserState& state = users_[user];
        const auto current = [&] { return !stopping_ && state.queueTicket == ticket; };
        if (!plan.stepped) {
            wake_.wait_for(lock, plan.interval, [&] { return !current(); });
            return current();
        }
        wake_.wait(lock, [&] { return !current() || state.queueSteps > 0; });
        if (!current()) return false;
        --state.queueSteps;
        return true;
    }

    void Send(const std::string& user, const std::string& message) {
        PushServer* push = nullptr;
        {
            std::lock_guard lock(mutex_);
            push = push_;
        }
        if (push) push->Push(user, message);
    }

    mutable std::mutex mutex_;
    std::function<void(Machine&)> fill_;
    std::condition_variable wake_;
    PushServer* push_ = nullptr;
    std::map<std::string, UserState> users_;
    unsigned issued_ = 0;  // numbers connect data, machines and resource ids apart
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace testbed
