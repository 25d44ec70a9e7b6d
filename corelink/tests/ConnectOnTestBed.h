// White-box tests of the connection flow and the pushes that complete it: a signed-in user of
// the test bed, the launch pointed at the fake player, a ConnectCallback that records every
// code and text and answers as told, and the events recorded by EventLog.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FakePlayer.h"
#include "connection/ConnectServer.h"
#include "core/LastError.h"
#include "core/Workers.h"
#include "corelink.h"

struct Asked {
    int code = 0;
    std::string text;
    int length = 0;
    bool nullText = false;
};

constexpr int kAnyCode = -1;  // a transport failure: whatever libcurl's code was

// What the last error should be after a case; category 0 means none was set.
struct Expected {
    int category = 0;
    int code = 0;
    std::string message;
};

inline void ExpectError(const Expected& e) {
    const corelink::LastErrorRecord error = corelink::ReadLastError();
    EXPECT_EQ(error.category, e.category);
    if (e.code == kAnyCode) {
        EXPECT_NE(error.code, 0);
    } else {
        EXPECT_EQ(error.code, e.code);
    }
    EXPECT_EQ(error.message, e.message);
}

// The ConnectCallback of the tests: records, and answers 0 (go ahead) unless told otherwise.
class ConnectAsker {
  public:
    static ConnectAsker& Instance() {
        static ConnectAsker asker;
        return asker;
    }

    static int Callback(int code, const char* text, int length) {
        ConnectAsker& self = Instance();
        Asked asked{code, text ? std::string(text, static_cast<size_t>(std::max(length, 0))) : "", length,
                    !text};
        self.asked_.push_back(asked);
        if (self.during_) self.during_(code, text);
        const auto answer = self.answers_.find(code);
        return answer == self.answers_.end() ? 0 : answer->second;
    }

    void Reset() {
        asked_.clear();
        answers_.clear();
        during_ = nullptr;
    }
    void Answer(int code, int answer) { answers_[code] = answer; }
    // Runs inside the callback, while its text is handed out.
    void During(std::function<void(int, const char*)> during) { during_ = std::move(during); }

    const std::vector<Asked>& All() const { return asked_; }
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const Asked& a : asked_) codes.push_back(a.code);
        return codes;
    }
    // The text of the first question of a code; empty when it was not asked.
    std::string TextOf(int code) const {
        for (const Asked& a : asked_) {
            if (a.code == code) return a.text;
        }
        return {};
    }

  private:
    std::vector<Asked> asked_;
    std::map<int, int> answers_;
    std::function<void(int, const char*)> during_;
};

class ConnectOnTestBed : public FakePlayerTest {
  protected:
    static constexpr char kProduct[] = "D2001";

    void SetUp() override {
        FakePlayerTest::SetUp();
        testbed::TestUser user = *api_->User(testbed::kDefaultUser);
        user.userToken = kUserToken;
        user.vipGrade = 3;
        api_->AddUser(user);
        ConnectAsker::Instance().Reset();
        corelink::ResetLastErrorForTesting();
    }

    void TearDown() override {
        corelink::Workers::Instance().StopAndJoinAll();
        corelink::SetSpeedEngineWaitsForTesting(std::nullopt);
        FakePlayerTest::TearDown();
    }

    static ConnectAsker& Asker() { return ConnectAsker::Instance(); }

    int Connect(int timeSlot = 0, const char* product = kProduct) {
        return ConnectServer(kSessionToken, product, &ConnectAsker::Callback, "", timeSlot);
    }

    void Plan(const testbed::ConnectPlan& plan, const std::string& product = kProduct) {
        api_->SetConnectPlan(testbed::kDefaultUser, product, plan);
    }

    static testbed::ConnectPlan Statuses(std::vector<int> statuses,
                                         const std::function<void(testbed::ConnectPlan&)>& edit = {}) {
        testbed::ConnectPlan plan;
        plan.statuses = std::move(statuses);
        plan.msg = "服务提示";
        if (edit) edit(plan);
        return plan;
    }

    testbed::ConnectionRecord Connections() const { return api_->Connections(testbed::kDefaultUser); }

    static void ExpectLastError(int category, int code, const std::string& message) {
        const corelink::LastErrorRecord error = corelink::ReadLastError();
        EXPECT_EQ(error.category, category);
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.message, message);
    }

    // The application mode the fake player was started with (its field 16).
    std::string LaunchedAppMode() const {
        const std::vector<std::string> entries = EntriesOf("player");
        return entries.size() > 16 ? entries[16] : "(none)";
    }

    bool PlayerStarted() const { return std::filesystem::exists(records_ + "/player.txt"); }
};
