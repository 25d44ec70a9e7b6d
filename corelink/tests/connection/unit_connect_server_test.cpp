// ConnectServer against the test bed's connection service: every status with its questions
// answered and declined, the failing steps and their last errors, the queue with another queue
// in the way, the speed test the service asks for, intelligent selection's prerequisite, and
// the callback's texts.
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include "ConnectOnTestBed.h"
#include "datacentres/SpeedProbe.h"
#include "datacentres/SpeedTest.h"
#include "testbed/ProbeServer.h"

namespace {

using namespace std::chrono_literals;
using corelink::kCategoryLocal;
using corelink::kCategoryPlayer;
using corelink::kCategoryService;
using corelink::kCategoryToken;
using corelink::kCategoryTransport;
using testbed::ConnectPlan;
using testbed::kDefaultUser;

// The paths of the test bed's endpoints, by which replies are scripted and recorded requests are
// looked up.
constexpr char kJudgePath[] = "/api/apk/get_allList.php";
constexpr char kConnectPath[] = "/api/index.php/service/connect_service_choice";
constexpr char kInsertPath[] = "/api/index.php/queue/insert";
constexpr char kDeletePath[] = "/api/index.php/queue/delete";
constexpr char kDelayListPath[] = "/v1/ovsite/services/submit_idc_list_delay";
constexpr char kSetIdcPath[] = "/api/index.php/user/list_idc_set";

// Table-driven cases share one test, and so one test bed, which is why FreshCase resets everything
// between cases.
class ConnectServerTest : public ConnectOnTestBed {
  protected:
    // Each case of a table starts from a fresh service, player and callback.
    void FreshCase() {
        // A player of the last case is let connect first, so that the shut-down closes it at
        // once instead of leaving it waiting for pipes that are gone.
        if (PlayerStarted()) Record("player", "connected");
        // Launching is stopped and the workers are joined before the records are cleared, so no
        // thread left over from the last case can write into the next case's records.
        corelink::ShutdownPlayerLaunch();
        corelink::Workers::Instance().StopAndJoinAll();
        if (PlayerStarted()) Record("player", "exit");  // the last case's player writes until it leaves
        ClearRecords();
        // Scripts go too: a drop scripted on one path for a failing case would otherwise break the
        // next case's call.
        api_->ResetStore();
        api_->ClearScripts();
        api_->ClearRecord();
        // ResetStore removes the added user, so the default user is copied and added again with
        // the token and VIP grade the calls need.
        testbed::TestUser user = *api_->User(kDefaultUser);
        user.userToken = kUserToken;
        user.vipGrade = 3;
        api_->AddUser(user);
        testbed::QueuePlan queue;
        queue.readyAtEnd = false;  // the user stays queued while the case looks
        api_->SetQueuePlan(kDefaultUser, queue);
        // Clears the asker's answers and recorded questions and the last error, so ExpectError and
        // Codes see only what this case produced.
        Asker().Reset();
        corelink::ResetLastErrorForTesting();
    }

    // The machine the player was started for is the last one the service handed out.
    void ExpectStartedOnLastMachine(const std::string& appMode) {
        // Each ASSERT stops before the next line dereferences an empty record or a null server
        // data.
        EXPECT_EQ(LaunchedAppMode(), appMode);
        const testbed::ConnectionRecord record = Connections();
        ASSERT_FALSE(record.handedOut.empty());
        ASSERT_TRUE(corelink::CurrentServerData());
        EXPECT_EQ(corelink::CurrentServerData()->cid, record.handedOut.back().cid);
    }
};

// One connect outcome: codes is the sequence of callback codes the asker saw, result what Connect
// returns, and error the last error expected afterwards.
struct StatusCase {
    const char* name;
    ConnectPlan plan;
    // In these tables answer 1 declines; a question not listed keeps the asker's default, which
    // the accepted cases rely on to go on.
    std::map<int, int> answers;  // the questions declined (or answered otherwise)
    std::vector<int> codes;
    int result;
    Expected error;
    const char* appMode;  // the player's application mode; null: no player
};

// statuses are returned to successive connect requests in order, so {108, 100} answers a first
// request with 108 and a second with 100; multiOpenStatus is the reply to the another-machine
// step, 104 unless given.
ConnectPlan Answering(std::vector<int> statuses, bool sendMachine = true, int multiOpen = 104) {
    ConnectPlan plan;
    plan.statuses = std::move(statuses);
    plan.msg = "服务提示";
    plan.sendMachine = sendMachine;
    plan.multiOpenStatus = multiOpen;
    return plan;
}

// Traced for 100: accepted, the asker sees 2 then 20 and a player starts in mode "0"; declined,
// only 2 and no player; with no machine sent, -6 with service code 0. Statuses 111 and 99 ask
// nothing and return -34.
TEST_F(ConnectServerTest, EveryStatusAskedAnsweredAndDeclined) {
    const Expected none;
    const StatusCase cases[] = {
        {"running session resumed", Answering({100}), {}, {2, 20}, 0, none, "0"},
        {"running session declined", Answering({100}), {{2, 1}}, {2}, 0, none, nullptr},
        {"running session without machine",
         Answering({100}, false),
         {},
         {2},
         -6,
         {kCategoryService, 0, "服务数据异常"},
         nullptr},
        {"101 refused", Answering({101}), {}, {5}, -6, {kCategoryService, 101, "服务提示"}, nullptr},
        {"102 refused", Answering({102}), {}, {5}, -6, {kCategoryService, 102, "服务提示"}, nullptr},
        {"already queued", Answering({103}), {}, {3}, 0, none, nullptr},
        {"not allowed", Answering({104}), {}, {4}, 0, none, nullptr},
        {"queue joined", Answering({105}), {}, {6, 7}, 0, none, nullptr},
        {"queue declined", Answering({105}), {{6, 1}}, {6}, 0, none, nullptr},
        {"pay by usage", Answering({106}), {}, {10, 20}, 0, none, "1"},
        {"pay by usage declined", Answering({106}), {{10, 1}}, {10}, 0, none, nullptr},
        {"confirmed, no code 20", Answering({107}), {}, {11}, 0, none, "1"},
        {"confirm declined", Answering({107}), {{11, 1}}, {11}, 0, none, nullptr},
        {"notice", Answering({109}), {}, {13}, 0, none, nullptr},
        {"another machine", Answering({110}), {}, {17, 20}, 0, none, "1"},
        {"another machine declined", Answering({110}), {{17, 1}}, {17}, 0, none, nullptr},
        {"another machine refused 101", Answering({110}, true, 101), {}, {17, 4}, 0, none, nullptr},
        {"another machine refused 105", Answering({110}, true, 105), {}, {17, 4}, 0, none, nullptr},
        {"another machine queued", Answering({110}, true, 103), {}, {17, 6, 7}, 0, none, nullptr},
        {"another machine unknown answer",
         Answering({110}, true, 102),
         {},
         {17},
         -34,
         {kCategoryService, 102, "暂不能多开"},
         nullptr},
        {"111 is no success", Answering({111}), {}, {}, -34, {kCategoryService, 111, "服务提示"}, nullptr},
        {"unknown status is no success",
         Answering({99}),
         {},
         {},
         -34,
         {kCategoryService, 99, "服务提示"},
         nullptr},
        {"112", Answering({112}), {}, {1}, 0, none, nullptr},
        {"time slot", Answering({113}), {}, {18, 20}, 0, none, "1"},
        {"time slot declined", Answering({113}), {{18, 1}}, {18}, 0, none, nullptr},
        {"switch to time slot", Answering({114}), {}, {19, 20}, 0, none, "0"},
        {"switch declined", Answering({114}), {{19, 1}}, {19}, 0, none, nullptr},
        {"switch without machine",
         Answering({114}, false),
         {},
         {19},
         -33,
         {kCategoryService, corelink::kErrBadData, "服务数据异常"},
         nullptr},
    };
    // Cases run in order in one test; SCOPED_TRACE names the failing one.
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCase();
        api_->SetConnectPlan(kDefaultUser, kProduct, c.plan);
        // Answers are registered before Connect, because the questions are asked while Connect
        // runs.
        for (const auto& [code, answer] : c.answers) Asker().Answer(code, answer);

        EXPECT_EQ(Connect(), c.result);
        EXPECT_EQ(Asker().Codes(), c.codes);
        ExpectError(c.error);
        // A null appMode means the case expects no player at all.
        if (c.appMode) {
            ExpectStartedOnLastMachine(c.appMode);
        } else {
            EXPECT_FALSE(PlayerStarted());
        }
    }
}

// Each row declines its question with 1, then checks the exact text the callback was given; the
// texts of codes 3 and 7 differ in whitespace, so they are compared byte for byte.
TEST_F(ConnectServerTest, TextsOfTheQuestions) {
    const struct {
        ConnectPlan plan;
        int code;
        std::string text;
    } cases[] = {
        {Answering({100}), 2, "是否继续上次的服务？"},
        {Answering({103}), 3, R"({"order":3,"time":90})"},
        {Answering({105}), 7, R"({"order":3, "time": 90})"},
        {Answering({106}), 10, "服务提示"},
        {Answering({109}), 13, "服务提示"},
    };
    for (const auto& c : cases) {
        FreshCase();
        api_->SetConnectPlan(kDefaultUser, kProduct, c.plan);
        Asker().Answer(c.code, 1);  // no player to wait for
        Connect();
        EXPECT_EQ(Asker().TextOf(c.code), c.text) << c.code;
    }

    // Hosts other than the front end are offered the service's own text for pay by usage.
    FreshCase();
    // With mode 2 the offered text for code 10 is the default plan's mouldData rather than the
    // plan's msg shown to the front end.
    corelink::Session().mode = 2;
    api_->SetConnectPlan(kDefaultUser, kProduct, Answering({106}));
    Asker().Answer(10, 1);
    Connect();
    EXPECT_EQ(Asker().TextOf(10), ConnectPlan{}.mouldData);
}

// reply is scripted on path before Connect; codes lists the questions asked before the failing
// step.
struct FailureCase {
    const char* name;
    ConnectPlan plan;
    const char* path;  // scripted with reply; null: none
    testbed::ScriptedReply reply;
    std::vector<int> codes;
    int result;
    Expected error;
};

TEST_F(ConnectServerTest, FailingStepsAndTheirLastErrors) {
    using testbed::ScriptedReply;
    // A dropped reply stands for a failed request: every such row expects the transport category
    // with any code.
    const ScriptedReply drop = ScriptedReply::Drop();
    // Each step has its own result: a transport failure and a refusal return different numbers,
    // e.g. joining the queue gives -7 and -8; refusals carry the service's code, or a library
    // constant when the reply is only success false with a msg.
    const FailureCase cases[] = {
        {"account check transport",
         Answering({104}),
         kJudgePath,
         drop,
         {},
         -2,
         {kCategoryTransport, kAnyCode, "连接服务鉴权HTTP请求失败"}},
        {"connect transport",
         Answering({104}),
         kConnectPath,
         drop,
         {},
         -4,
         {kCategoryTransport, kAnyCode, "连接服务HTTP请求超时"}},
        {"connect reply unreadable",
         Answering({104}),
         kConnectPath,
         ScriptedReply::NonJson(),
         {},
         -34,
         {kCategoryService, 0, "服务数据异常"}},
        {"queue transport",
         Answering({105}),
         kInsertPath,
         drop,
         {6},
         -7,
         {kCategoryTransport, kAnyCode, "加入队列HTTP请求失败"}},
        {"queue refused",
         Answering({105}),
         kInsertPath,
         ScriptedReply::Refuse(40022, "队列已满"),
         {6},
         -8,
         {kCategoryService, 40022, "队列已满"}},
        {"pay by usage transport",
         Answering({106}),
         "/api/index.php/service/connect_service_by_anliang",
         drop,
         {10},
         -12,
         {kCategoryTransport, kAnyCode, "按量消费HTTP请求失败"}},
        {"pay by usage refused",
         Answering({106}),
         "/api/index.php/service/connect_service_by_anliang",
         ScriptedReply::Json(R"({"success":false,"msg":"余额不足"})"),
         {10},
         -13,
         {kCategoryService, corelink::kErrAnliangRefused, "余额不足"}},
        {"confirm transport",
         Answering({107}),
         "/api/index.php/service/connect_service_by_confirm",
         drop,
         {11},
         -15,
         {kCategoryTransport, kAnyCode, "确认连接HTTP请求失败"}},
        {"confirm refused",
         Answering({107}),
         "/api/index.php/service/connect_service_by_confirm",
         ScriptedReply::Json(R"({"success":false,"msg":"确认失败"})"),
         {11},
         -16,
         {kCategoryService, corelink::kErrConfirmRefused, "确认失败"}},
        {"another machine transport",
         Answering({110}),
         "/api/index.php/service/anliang_confirm",
         drop,
         {17},
         -21,
         {kCategoryTransport, kAnyCode, "多开HTTP请求失败"}},
        {"another machine queue transport",
         Answering({110}, true, 103),
         kInsertPath,
         drop,
         {17, 6},
         -22,
         {kCategoryTransport, kAnyCode, "多开加入队列HTTP请求失败"}},
        {"another machine queue refused",
         Answering({110}, true, 103),
         kInsertPath,
         ScriptedReply::Refuse(40022, "队列已满"),
         {17, 6},
         -25,
         {kCategoryService, 40022, "队列已满"}},
        {"time slot transport",
         Answering({113}),
         "/api/index.php/service/connect_service_by_timeInterval",
         drop,
         {18},
         -27,
         {kCategoryTransport, kAnyCode, "包时段HTTP请求失败"}},
        {"time slot refused",
         Answering({113}),
         "/api/index.php/service/connect_service_by_timeInterval",
         ScriptedReply::Refuse(40020, "包时段已用完"),
         {18},
         -28,
         {kCategoryService, 40020, "包时段已用完"}},
        {"switch transport",
         Answering({114}),
         "/api/index.php/service/switchStatus",
         drop,
         {19},
         -30,
         {kCategoryTransport, kAnyCode, "包时段切换HTTP请求失败"}},
        {"switch refused",
         Answering({114}),
         "/api/index.php/service/switchStatus",
         ScriptedReply::Refuse(40021, "切换失败"),
         {19},
         -31,
         {kCategoryService, 40021, "切换失败"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCase();
        api_->SetConnectPlan(kDefaultUser, kProduct, c.plan);
        // Only the row's one path is scripted; every other step gets the test bed's normal answer.
        api_->Script(c.path, c.reply);
        EXPECT_EQ(Connect(), c.result);
        EXPECT_EQ(Asker().Codes(), c.codes);
        ExpectError(c.error);
        // No failing step may start a player.
        EXPECT_FALSE(PlayerStarted());
    }
}

// The account check runs before the connect request: 102 and 103 raise code 1 with the account
// text and go on to return 0, 101 returns -3 without asking anything.
TEST_F(ConnectServerTest, AccountCheckDecidesBeforeAnythingIsAsked) {
    const struct {
        int status;
        std::vector<int> codes;
        int result;
        Expected error;
    } cases[] = {
        {102, {1}, 0, {}},
        {103, {1}, 0, {}},
        {101, {}, -3, {kCategoryService, 101, "账户受限"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        FreshCase();
        api_->SetAccountStatus(kDefaultUser, c.status, "账户受限");
        EXPECT_EQ(Connect(), c.result);
        EXPECT_EQ(Asker().Codes(), c.codes);
        if (!c.codes.empty()) {
            EXPECT_EQ(Asker().TextOf(1), "账户受限");
        }
        ExpectError(c.error);
        // In every row the connect endpoint is never requested.
        EXPECT_TRUE(api_->RequestsTo(kConnectPath).empty());
    }
}

// A player path that does not exist makes each status that would start a player fail: 100 gives
// -5, 106 -14, 107 -17, 110 -26, 113 -29 and 114 -32, all filed as kLaunchFileNotFound in the
// player category.
TEST_F(ConnectServerTest, FailedPlayerStartsAreFiledAsPlayerErrors) {
    corelink::LaunchTestSettings settings;
    settings.playerPath = folder_.Path() + "/no-such-player";
    settings.idKeeperPath = FakePlayerPath();
    settings.settleMs = 0;
    const struct {
        ConnectPlan plan;
        std::vector<int> codes;
        int result;
    } cases[] = {
        {Answering({100}), {2}, -5},   {Answering({106}), {10}, -14}, {Answering({107}), {11}, -17},
        {Answering({110}), {17}, -26}, {Answering({113}), {18}, -29}, {Answering({114}), {19}, -32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        FreshCase();
        // Applied in each case after FreshCase, so every case launches with these settings.
        corelink::SetLaunchSettingsForTesting(settings);
        api_->SetConnectPlan(kDefaultUser, kProduct, c.plan);
        EXPECT_EQ(Connect(), c.result);
        EXPECT_EQ(Asker().Codes(), c.codes);
        ExpectError({kCategoryPlayer, corelink::kLaunchFileNotFound, "文件错误"});
    }
}

// Another queue in the way: the user may leave it and join again, or stay. Only a single
// queue starts the speed test the service wants while the user waits.
TEST_F(ConnectServerTest, AnotherQueueLeftAndJoinedAgainOrKept) {
    using testbed::ScriptedReply;
    // With another queue in the way, code 8 asks about leaving it, 9 reports leaving, and 7 the
    // joining that follows.
    const struct {
        const char* name;
        ConnectPlan plan;
        bool declineLeaving;
        const char* deletePath;  // scripted refusal or drop of leaving; null: none
        ScriptedReply deleteReply;
        std::vector<int> codes;
        int result;
        Expected error;
        bool speedTestWhileQueued;
    } cases[] = {
        {"single, left and joined", Answering({105}), false, nullptr, {}, {6, 8, 9, 7}, 0, {}, true},
        {"single, stays", Answering({105}), true, nullptr, {}, {6, 8}, 0, {}, true},
        {"another machine, left and joined",
         Answering({110}, true, 103),
         false,
         nullptr,
         {},
         {17, 6, 8, 9, 7},
         0,
         {},
         false},
        {"single, leaving refused",
         Answering({105}),
         false,
         kDeletePath,
         ScriptedReply::Refuse(40010, "退出失败"),
         {6, 8},
         -10,
         {kCategoryService, 40010, "退出失败"},
         false},
        {"another machine, leaving refused",
         Answering({110}, true, 103),
         false,
         kDeletePath,
         ScriptedReply::Refuse(40010, "退出失败"),
         {17, 6, 8},
         -24,
         {kCategoryService, 40010, "退出失败"},
         false},
        {"single, leaving transport",
         Answering({105}),
         false,
         kDeletePath,
         ScriptedReply::Drop(),
         {6, 8},
         -9,
         {kCategoryTransport, kAnyCode, "退出队列HTTP请求失败"},
         false},
        {"another machine, leaving transport",
         Answering({110}, true, 103),
         false,
         kDeletePath,
         ScriptedReply::Drop(),
         {17, 6, 8},
         -23,
         {kCategoryTransport, kAnyCode, "多开退出队列HTTP请求失败"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCase();
        api_->SetConnectPlan(kDefaultUser, kProduct, c.plan);
        // The user is already in another queue, so the first insert runs into it.
        api_->SetInOtherQueue(kDefaultUser, true);
        // Declining code 8 ends the call with 0 after {6, 8}, and the user is left unqueued.
        if (c.declineLeaving) Asker().Answer(8, 1);
        if (c.deletePath) api_->Script(c.deletePath, c.deleteReply);

        EXPECT_EQ(Connect(), c.result);
        EXPECT_EQ(Asker().Codes(), c.codes);
        ExpectError(c.error);
        // The user ends up queued only when the call succeeded and leaving was not declined.
        EXPECT_EQ(Connections().queued, c.result == 0 && !c.declineLeaving);
        if (c.result == 0 && !c.declineLeaving) {
            EXPECT_EQ(Asker().TextOf(9), "退出队列成功");
        }
        // A single queue must bring a delay-list request within ten seconds; otherwise the workers
        // are joined first, so any request they made is recorded before the list is checked for
        // being empty.
        if (c.speedTestWhileQueued) {
            EXPECT_TRUE(api_->WaitForRequest(kDelayListPath, 10s));
        } else {
            corelink::Workers::Instance().StopAndJoinAll();
            EXPECT_TRUE(api_->RequestsTo(kDelayListPath).empty());
        }
    }

    // Joining again after leaving can still be refused.
    FreshCase();
    api_->SetConnectPlan(kDefaultUser, kProduct, Answering({105}));
    api_->SetInOtherQueue(kDefaultUser, true);
    // Two one-use scripts: the first insert meets the other queue, and the insert after leaving is
    // refused; Connect then returns -8, as for a plain queue refusal, after exactly two inserts
    // and one delete.
    api_->Script(kInsertPath, ScriptedReply::Refuse(103, "您正在其他队列中"), 1);
    api_->Script(kInsertPath, ScriptedReply::Refuse(40022, "队列已满"), 1);
    EXPECT_EQ(Connect(), -8);
    EXPECT_EQ(Asker().Codes(), (std::vector<int>{6, 8, 9}));
    ExpectError({kCategoryService, 40022, "队列已满"});
    EXPECT_EQ(api_->RequestsTo(kInsertPath).size(), 2u);
    EXPECT_EQ(api_->RequestsTo(kDeletePath).size(), 1u);
}

// The speed tests of the service's offers run against real probe servers; the pause between
// probes is taken out so that a test takes milliseconds.
class ConnectSpeedTestTest : public ConnectServerTest {
  protected:
    // The probe pause is swapped for one that does nothing; TearDown puts the library's own back
    // by passing nullptr.
    void SetUp() override {
        ConnectServerTest::SetUp();
        corelink::SetProbePauseForTesting([](uint32_t) {});
    }
    void TearDown() override {
        corelink::SetProbePauseForTesting(nullptr);
        ConnectServerTest::TearDown();
    }

    // Data centres 7 and 12 of module 3, listed by the service and offered for the test.
    ConnectPlan OfferBoth(std::vector<int> statuses) {
        // The service offers both centres for module 3, and the same two are listed as that
        // module's entries, so whichever is measured fastest can be made the default.
        ConnectPlan plan = Answering(std::move(statuses));
        plan.offeredCentres = {testbed::ProbedCentre("7", "华东一区", farm_.Ports()[0]),
                               testbed::ProbedCentre("12", "华南一区", farm_.Ports()[1])};
        plan.offeredResid = "3";
        testbed::DataCentreModule module = OneModule();
        module.entries = plan.offeredCentres;
        api_->SetDataCentres({module});
        return plan;
    }

    // Two probe servers, one per delay; OfferBoth points centre 7 at the first port and centre 12
    // at the second.
    testbed::ProbeFarm farm_{{0ms, 5ms}};
};

TEST_F(ConnectSpeedTestTest, TestedCentreIsSetAndTheServiceAskedAgain) {
    // The first connect answer 108 asks for a speed test, and the second, 100, resumes a running
    // session.
    Plan(OfferBoth({108, 100}));
    EXPECT_EQ(Connect(), 0);
    // 12, 23 and 22 belong to the speed test, and 2 and 20 to the resumed session.
    EXPECT_EQ(Asker().Codes(), (std::vector<int>{12, 23, 22, 2, 20}));
    // The second question, code 23, is given a null text with length 0.
    const Asked done = Asker().All()[1];
    EXPECT_TRUE(done.nullText);
    EXPECT_EQ(done.length, 0);

    rapidjson::Document chosen;
    chosen.Parse(Asker().TextOf(22).c_str());
    ASSERT_TRUE(chosen.IsObject());
    const std::string id = chosen["id"].GetString();
    // The test pins only that the chosen id is one of the two offered centres, not which.
    EXPECT_TRUE(id == "7" || id == "12") << id;
    EXPECT_EQ(std::string(chosen["resid"].GetString()), "3");
    // The chosen centre reaches the callback as id and resid, without an ip member.
    EXPECT_FALSE(chosen.HasMember("ip"));

    EXPECT_EQ(api_->RequestsTo(kSetIdcPath).size(), 1u);
    EXPECT_EQ(api_->User(kDefaultUser)->moduleDefaults.at("3"), id);
    EXPECT_TRUE(api_->LastSubmission(kDefaultUser));  // the special test's results reach the service
    // Two connect requests: the one answered 108 and the one made again after the test.
    EXPECT_EQ(Connections().connectRequests, 2);
    ExpectStartedOnLastMachine("0");
}

TEST_F(ConnectSpeedTestTest, DeclinedOrEmptyOffersEndTheCall) {
    // Declining code 22 on status 115 ends the call with 0 after one connect request.
    Plan(OfferBoth({115}));
    Asker().Answer(22, 1);
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(Asker().Codes(), (std::vector<int>{12, 23, 22}));
    EXPECT_EQ(Connections().connectRequests, 1);

    FreshCase();
    // With no centres offered, the test times out: code 23 comes with length -1 and the call
    // returns -18.
    Plan(Answering({108}));
    EXPECT_EQ(Connect(), -18);
    EXPECT_EQ(Asker().Codes(), (std::vector<int>{12, 23}));
    EXPECT_EQ(Asker().All()[1].length, -1);
    ExpectError({kCategoryLocal, corelink::kErrSpeedTimeout, "测速超时"});

    // A centre the service does not list cannot be made the default.
    FreshCase();
    ConnectPlan unlisted = OfferBoth({108});
    api_->SetDataCentres({});
    Plan(unlisted);
    // Setting an unlisted centre as default is refused with 40005, and the call returns -20.
    EXPECT_EQ(Connect(), -20);
    ExpectError({kCategoryService, 40005, "机房不存在"});
}

// Every connect request answered 108: after kMaxConnectRounds requests the call gives up with -35,
// and only the first kMaxConnectRounds minus one answers are followed by a test, so with five
// rounds there are four triples of questions.
TEST_F(ConnectSpeedTestTest, ServiceThatKeepsAskingForTestsIsGivenUpOn) {
    Plan(OfferBoth({108}));
    EXPECT_EQ(Connect(), -35);
    std::vector<int> rounds;
    for (int i = 1; i < corelink::kMaxConnectRounds; ++i) rounds.insert(rounds.end(), {12, 23, 22});
    EXPECT_EQ(Asker().Codes(), rounds);
    EXPECT_EQ(Connections().connectRequests, corelink::kMaxConnectRounds);
    ExpectError({kCategoryLocal, corelink::kErrConnectRounds, "服务数据异常"});
}

TEST_F(ConnectSpeedTestTest, IntelligentSelectionSubmitsTheStartUpResultsFirst) {
    // speedMode 2 is intelligent selection; with no start-up results kept, Connect must measure
    // and submit them itself before connecting.
    ASSERT_EQ(corelink::SpeedOnStart2(), 0);  // nothing kept: the call must run the test itself
    corelink::Session().speedMode = 2;
    testbed::DataCentreModule module = OneModule();
    module.entries = {testbed::ProbedCentre("7", "华东一区", farm_.Ports()[0])};
    api_->SetDataCentres({module});
    Plan(Answering({104}));
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(Asker().Codes(), (std::vector<int>{4}));
    const std::optional<testbed::IdcSubmission> submitted = api_->LastSubmission(kDefaultUser);
    ASSERT_TRUE(submitted);
    // The submission is marked automatic and its idcData includes centre 7.
    EXPECT_EQ(submitted->isAuto, "1");
    EXPECT_NE(submitted->idcData.find("\"id\":\"7\""), std::string::npos);
}

TEST_F(ConnectServerTest, IntelligentSelectionWithoutResultsFails) {
    corelink::Session().speedMode = 2;
    // Waiting for the speed engine is cut to three tries, so a held engine fails fast.
    corelink::SetSpeedEngineWaitsForTesting(3);
    Plan(Answering({104}));

    // A test that keeps the engine.
    ASSERT_TRUE(corelink::AcquireSpeedEngine(1));
    // Holding the engine makes the call give up with -100 and a speed timeout.
    EXPECT_EQ(Connect(), -100);
    corelink::ReleaseSpeedEngine();
    ExpectError({kCategoryLocal, corelink::kErrSpeedTimeout, "测速超时"});

    // No data centre to measure: the start-up test keeps nothing, and neither does this one.
    ASSERT_EQ(corelink::SpeedOnStart2(), 0);
    // Clears the first part's error, so the next ExpectError sees only the second call's.
    corelink::ResetLastErrorForTesting();
    EXPECT_EQ(Connect(), -100);
    ExpectError({kCategoryLocal, corelink::kErrSpeedTimeout, "测速超时"});
    // Both failures happen before any question or connect request.
    EXPECT_TRUE(Asker().Codes().empty());
    EXPECT_TRUE(api_->RequestsTo(kConnectPath).empty());
}

TEST_F(ConnectServerTest, RefusedCallersAskNothingOfTheService) {
    // A null callback is refused with -1 and a token error.
    EXPECT_EQ(ConnectServer(kSessionToken, kProduct, nullptr, "", 0), -1);
    ExpectError({kCategoryToken, corelink::kErrToken, "SDK令牌校验失败"});

    corelink::ResetLastErrorForTesting();
    EXPECT_EQ(ConnectServer("not-the-token", kProduct, &ConnectAsker::Callback, "", 0), -1);
    ExpectError({kCategoryToken, corelink::kErrToken, "SDK令牌校验失败"});
    // Neither refused call sent any request to the service.
    EXPECT_TRUE(api_->Requests().empty());
}

// Each question's text is its own: a second call made while the first one's question is open
// leaves that text alone. An over-long text is cut at a character.
TEST_F(ConnectServerTest, EveryQuestionHasATextOfItsOwn) {
    Plan(Answering({105}));
    // A second product, "D2002", with status 104 and a different msg, for the call made from
    // inside the first call's question.
    Plan(Statuses({104}, [](ConnectPlan& p) { p.msg = "另一个"; }), "D2002");
    std::string seenAfterNestedCall;
    Asker().During([&](int code, const char* text) {
        if (code != 6) return;
        // Called while the first call's code 6 text is still open; the text read afterwards must
        // still be the first call's.
        ConnectServer(kSessionToken, "D2002", &ConnectAsker::Callback, "", 0);
        seenAfterNestedCall = text;
    });
    // Declining code 6 lets the outer call return 0 without joining the queue.
    Asker().Answer(6, 1);
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(seenAfterNestedCall, "服务提示");

    FreshCase();
    std::string longText;
    for (int i = 0; i < 10000; ++i) longText += "é";  // two bytes each: 20000 bytes
    Plan(Statuses({104}, [&](ConnectPlan& p) { p.msg = longText; }));
    EXPECT_EQ(Connect(), 0);
    const Asked asked = Asker().All().at(0);
    // 20000 bytes are cut to 16382, which is 8191 whole two-byte characters, so no character is
    // split.
    EXPECT_EQ(asked.length, 16382);
    EXPECT_EQ(asked.text, longText.substr(0, 16382));
}

}  // namespace
