// The session exports through CoreLink's C interface: a signed-in user without a player sees
// every command fail, leaves the queue, takes the free-resource offer the push channel brought,
// lists the services in use and has the running machine repaired.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CoreLinkFixture.h"

namespace {

using namespace std::chrono_literals;
using testbed::kDefaultUser;

// Paths of this family's requests; SessionPaths keeps only these from the record.
constexpr char kJudge[] = "/api/apk/get_allList.php";
constexpr char kConnect[] = "/api/index.php/service/connect_service_choice";
constexpr char kRepair[] = "/api/index.php/serverMange/repair_server_connect";
constexpr char kQueueDelete[] = "/api/index.php/queue/delete";
constexpr char kInUse[] = "/api/index.php/service/list_inuse_service";
constexpr char kEnter[] = "/v1/ovsite/services/enter_by_idc_push";

// g_offers is written by the event callback and read by WaitForOffers; g_mutex guards it and
// g_changed signals each increase.
std::mutex g_mutex;
std::condition_variable g_changed;
int g_offers = 0;

// Counts free-resource-offer events and wakes waiters. It returns 1 for every event, whether
// counted or not.
int CountOffers(int code, const void*, int, int, int) {
    if (code == EVENT_CODE_FREE_RESOURCE_OFFER) {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_offers;
        g_changed.notify_all();
    }
    return 1;
}

// Waits up to 10 s for the count to reach the given number. It returns false on timeout, so
// callers can ASSERT on it.
bool WaitForOffers(int count) {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, 10s, [&] { return g_offers >= count; });
}

// Renders category/code/message on one line, e.g. "2/40010/..." for a service refusal, so one
// comparison covers all three.
std::string Seen(const LastErrorSeen& e) {
    return std::to_string(e.category) + "/" + std::to_string(e.code) + "/" + e.message;
}

class SessionCommandsEndToEndTest : public CoreLinkTest {
  protected:
    void SetUp() override {
        CoreLinkTest::SetUp();
        std::lock_guard<std::mutex> lock(g_mutex);
        // Resets the counter because it is a global shared across tests.
        g_offers = 0;
    }

    // The paths of this family's requests, in the order the test bed received them; CoreLink's
    // own threads send others meanwhile.
    std::vector<std::string> SessionPaths() const {
        const std::set<std::string> ours = {kJudge, kConnect, kRepair, kQueueDelete, kInUse, kEnter};
        std::vector<std::string> paths;
        for (const testbed::RecordedRequest& request : api_->Requests()) {
            if (ours.count(request.path)) paths.push_back(request.path);
        }
        return paths;
    }
};

// Without a player, each command returns -2 with error 5/1 (category 5, code 1).
TEST_F(SessionCommandsEndToEndTest, CommandsWithoutAPlayerFail) {
    StartAndSignIn(CountOffers);
    const char* token = token_.c_str();
    struct Case {
        const char* label;
        std::function<int()> call;
    } cases[] = {
        {"bitrate", [&] { return ChangeBitrate(token, 1); }},
        {"display", [&] { return ChangeDisplayMode(token, 2); }},
        {"game mode", [&] { return ChangeGameMode(token, 2); }},
        {"close", [&] { return CloseServer(token); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), -2) << c.label;
        EXPECT_EQ(Seen(LastError()), "5/1/模块通信失败") << c.label;
    }
    // Game mode 4 gives -3 with code 4100 rather than the -2 that mode 2 gives.
    EXPECT_EQ(ChangeGameMode(token, 4), -3);
    EXPECT_EQ(Seen(LastError()), "5/4100/内存申请失败");
    // A token that is not the session's gives -1 and the token error, as with the other exports.
    EXPECT_EQ(ChangeBitrate("0123", 1), -1);
    EXPECT_EQ(LastError().code, CORELINK_ERR_TOKEN);
}

TEST_F(SessionCommandsEndToEndTest, QueueLeaveAndTheFreeResourceOffer) {
    StartAndSignIn(CountOffers);
    const char* token = token_.c_str();
    const char* text = nullptr;
    unsigned int length = 0;

    // With the user in another queue, the first leave succeeds. The second returns -3 with service
    // error 40010 because the user is no longer queued.
    api_->SetInOtherQueue(kDefaultUser, true);
    EXPECT_EQ(DeQueue(token), 0);
    EXPECT_EQ(DeQueue(token), -3);
    EXPECT_EQ(Seen(LastError()), "2/40010/当前不在队列中");

    // No offer has arrived yet, so the call returns 1 with CORELINK_ERR_NO_OFFER.
    EXPECT_EQ(ChangeToUsingFreeResource(token, &text, &length), 1);
    EXPECT_EQ(LastError().code, CORELINK_ERR_NO_OFFER);

    testbed::FreeResourceOffer offer;
    // The resid's space and '&' must pass unchanged into the kept JSON and into the test bed's
    // taken offers.
    offer.resid = "R7 & co";
    offer.idc_id = 15;
    ASSERT_TRUE(api_->PushFreeResource(kDefaultUser, offer));
    // The offer arrives over the push channel, so the test waits for the event before taking it.
    ASSERT_TRUE(WaitForOffers(1));
    ASSERT_EQ(ChangeToUsingFreeResource(token, &text, &length), 0) << LastError().message;
    const std::string taken(text, length);
    // The returned text starts with the kept offer, written in key order with idc_id as a number.
    EXPECT_EQ(taken.rfind(R"({"type":"push_idc_by_queue","resid":"R7 & co","idc_id":15,)", 0), 0u) << taken;
    EXPECT_EQ(api_->Connections(kDefaultUser).takenOffers, std::vector<std::string>{"R7 & co"});

    // The list of services in use shares the buffer of the taken offer.
    const char* listed = nullptr;
    // GetProductInUseService must return the same pointer as the taken offer's text.
    ASSERT_EQ(GetProductInUseService(token, &listed, &length), 0);
    EXPECT_EQ(listed, text);
    EXPECT_EQ(std::string(listed, length), R"({"success":true,"status":1,"msg":"ok","data":[]})");

    // Two queue leaves, one enter for the taken offer and one list. The refused take with no offer
    // sent nothing.
    EXPECT_EQ(SessionPaths(), (std::vector<std::string>{kQueueDelete, kQueueDelete, kEnter, kInUse}));
}

TEST_F(SessionCommandsEndToEndTest, RepairOfTheRunningMachine) {
    StartAndSignIn(CountOffers);
    const char* token = token_.c_str();
    testbed::ConnectPlan plan;
    // The first connect answer is 104 and the second is 100.
    plan.statuses = {104, 100};
    api_->SetConnectPlan(kDefaultUser, "D2001", plan);

    // Nothing runs yet: no text, and the reason.
    EXPECT_STREQ(RepairServer(token, "D2001", 0), "");
    EXPECT_EQ(Seen(LastError()), "1/104/当前服务暂不可用");

    // With status 100, RepairServer returns the connect answer's text itself.
    const std::string answer = RepairServer(token, "D2001", 0);
    EXPECT_EQ(answer.rfind(R"({"status":100,"msg":"您有正在使用的服务","data":{"ser_data":[{"cid":"c-)", 0),
              0u)
        << answer;
    EXPECT_EQ(RepairRemoteServer(token, "D2001"), 0) << LastError().message;

    // Each "continue your last service" names the one machine the user holds.
    const testbed::ConnectionRecord held = api_->Connections(kDefaultUser);
    ASSERT_EQ(held.handedOut.size(), 1u);
    const std::vector<testbed::RecordedRequest> repairs = api_->RequestsTo(kRepair);
    ASSERT_EQ(repairs.size(), 1u);
    // The repair body starts with the handed-out cid and then auth.
    EXPECT_EQ(repairs[0].body.rfind("cid=" + held.handedOut[0].cid + "&auth=", 0), 0u);

    const char* text = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(GetProductInUseService(token, &text, &length), 0);
    const std::string listed(text, length);
    // Each handed-out machine must appear by cid in the in-use list.
    for (const testbed::Machine& machine : held.handedOut) {
        EXPECT_NE(listed.find(R"("cid":")" + machine.cid + '"'), std::string::npos) << listed;
    }
    // Each RepairServer sends one connect. RepairRemoteServer sends the account check, a connect
    // and the repair; the list follows.
    EXPECT_EQ(SessionPaths(),
              (std::vector<std::string>{kConnect, kConnect, kJudge, kConnect, kRepair, kInUse}));
}

}  // namespace
