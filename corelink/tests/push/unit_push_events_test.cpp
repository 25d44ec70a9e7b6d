// The pushes that complete a connection, against the test bed: the queue's places and its
// ready machine after ConnectServer queued the user, the machine-ready and restart-finished
// questions, the notices, and the free-resource offer that is kept for later.
#include <functional>
#include <regex>
#include <thread>

#include "ConnectOnTestBed.h"
#include "core/RapidJsonHelper.h"
#include "push/PushChannel.h"
#include "push/PushDispatcher.h"
#include "push/PushEvents.h"
#include "signin/SignIn.h"
#include "testbed/Eventually.h"

namespace {

using namespace std::chrono_literals;
using corelink::kCategoryPlayer;
using corelink::kCategoryService;
using corelink::kCategoryTransport;
using testbed::kDefaultUser;
using testbed::ScriptedReply;

// These are the test-bed service paths whose recorded requests the tests inspect, spelled as the
// service defines them.
constexpr char kByQueuePath[] = "/api/index.php/service/connect_service_by_queue";
constexpr char kAssistPath[] = "/api/index.php/service/conncet_service_by_assist";
constexpr char kCancelPath[] = "/api/index.php/service/cancel_use_status";
constexpr char kEnterPath[] = "/v1/ovsite/services/enter_by_idc_push";
// This is the text the player-start-failed event carries when the player file cannot be found.
constexpr char kFileError[] = "文件错误";

class PushEventsTest : public ConnectOnTestBed {
  protected:
    void SetUp() override {
        ConnectOnTestBed::SetUp();
        // The queue-order thread is started before the push channel connects, so queue places
        // pushed during a test are reported.
        ASSERT_TRUE(corelink::StartQueueOrderThread());
        ASSERT_EQ(corelink::ConnectWebppServer(std::string("token=") + testbed::kDefaultWssToken), 0);
        // Waiting until the test bed sees the user's connection ensures that pushes it sends
        // afterwards reach the dispatcher.
        ASSERT_TRUE(api_->Push().WaitForConnections(kDefaultUser, 1, 5s));
    }

    void TearDown() override {
        // The push channel is closed before the base teardown so that no push arrives while the
        // test bed is being taken down.
        corelink::ClosePushChannel();
        ConnectOnTestBed::TearDown();
    }

    // Each case of a table starts with no player, a fresh service and no events.
    void FreshCase() {
        // A player of the last case is let connect first, so that the shut-down closes it at
        // once instead of leaving it waiting for pipes that are gone.
        if (PlayerStarted()) Record("player", "connected");
        // Shutting the launch down between the two records lets a started player of the last case
        // be marked connected and then exited, in that order.
        corelink::ShutdownPlayerLaunch();
        if (PlayerStarted()) Record("player", "exit");
        ClearRecords();
        // The store reset drops the user too, so it is copied and re-added with kUserToken, giving
        // each case the same token.
        api_->ResetStore();
        api_->ClearScripts();
        api_->ClearRecord();
        testbed::TestUser user = *api_->User(kDefaultUser);
        user.userToken = kUserToken;
        api_->AddUser(user);
        EventLog::Instance().Reset();
        Asker().Reset();
        // Resetting the event log, the asker and the last error keeps one case's questions, events
        // and errors from reaching the next case's checks.
        corelink::ResetLastErrorForTesting();
    }

    // ConnectServer queues the user, whose queue then runs as planned.
    void Queue(testbed::QueuePlan queue) {
        // A 30ms interval makes the planned places arrive quickly, and close enough together that
        // some may be coalesced.
        queue.interval = 30ms;
        api_->SetQueuePlan(kDefaultUser, queue);
        Plan(Statuses({105}));
        ASSERT_EQ(Connect(), 0);
        // With status 105 planned, ConnectServer must return 0 and have asked codes 6 and 7 before
        // the queue's pushes start.
        ASSERT_EQ(Asker().Codes(), (std::vector<int>{6, 7}));
    }

    bool LogHas(const std::string& line) const {
        // Handlers log on worker threads, so the check polls through Eventually instead of reading
        // the log once.
        return testbed::Eventually([&] { return LogText().find(line) != std::string::npos; });
    }

    // The player was started, in a new session, for the machine the service handed out last.
    void ExpectPlayerOnLastMachine() {
        ASSERT_TRUE(testbed::Eventually([&] {
            const testbed::ConnectionRecord record = Connections();
            const std::optional<corelink::ServerData> current = corelink::CurrentServerData();
            // The player counts as on the last machine once the current server data's cid equals
            // the cid of the last machine the service handed out.
            return current && !record.handedOut.empty() && current->cid == record.handedOut.back().cid;
        }));
        EXPECT_EQ(LaunchedAppMode(), "1");
    }

    // With a zero wait, this returns the events already raised instead of waiting for one.
    static std::vector<RaisedEvent> Events(int code) { return EventLog::Instance().WaitFor(code, 1, 0ms); }
};

TEST_F(PushEventsTest, QueuedUserIsToldThePlacesAndOfferedTheMachine) {
    const struct {
        const char* name;
        int timeSlotIn;
        int answer;
        const char* prompt;
    } cases[] = {
        {"accepted", 0, 0, "排队完成，是否连接？"},
        {"accepted on a time slot", 1, 0, "包时段排队完成，是否连接？"},
        {"declined", 2, 1, "排队完成，是否连接？"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCase();
        // The answer is set before queueing so that the question is answered as soon as it is
        // raised.
        EventLog::Instance().Answer(EVENT_CODE_QUEUE_READY, c.answer);
        testbed::QueuePlan queue;
        queue.places = {3, 2, 1};
        queue.timeSlotIn = c.timeSlotIn;
        Queue(queue);

        const std::vector<RaisedEvent> ready = EventLog::Instance().WaitFor(EVENT_CODE_QUEUE_READY);
        ASSERT_EQ(ready.size(), 1u);
        // timeSlotIn selects the prompt. 1 gives the time-slot wording, while 0 and 2 give the
        // plain one.
        EXPECT_EQ(ready[0].data, c.prompt);
        EXPECT_EQ(ready[0].length, static_cast<int>(std::string(c.prompt).size()));
        EXPECT_EQ(ready[0].value1, 60);

        // Places come without a text; two that arrive close together are told once.
        const std::vector<RaisedEvent> places = Events(EVENT_CODE_QUEUE_PLACE);
        ASSERT_FALSE(places.empty());
        for (size_t i = 0; i < places.size(); ++i) {
            EXPECT_EQ(places[i].length, 0);
            // Each place's value2 is its value1 times 30, so place 3 gives 90.
            EXPECT_EQ(places[i].value2, places[i].value1 * 30);
            if (i > 0) {
                // Places only fall, so a coalesced pair leaves fewer events but never an
                // out-of-order one. The last event is always place 1.
                EXPECT_LT(places[i].value1, places[i - 1].value1);
            }
        }
        EXPECT_EQ(places.back().value1, 1);

        if (c.answer == 0) {
            ExpectPlayerOnLastMachine();
            const std::optional<testbed::RecordedRequest> taken = api_->WaitForRequest(kByQueuePath, 5s);
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->authVerdict, "ok");
            // When the user accepts, the by-queue request must pass the service's auth check. Its
            // body must end with the user name and a 32-hex-digit auth value, and nothing may be
            // cancelled.
            EXPECT_TRUE(std::regex_search(taken->body, std::regex("&uname=ovuser&auth=[0-9a-f]{32}$")))
                << taken->body;
            EXPECT_TRUE(Connections().cancelled.empty());
        } else {
            // A declined offer cancels the queue without setting the machine aside, and neither
            // the by-queue request nor the player follows.
            ASSERT_TRUE(testbed::Eventually([&] { return !Connections().cancelled.empty(); }));
            EXPECT_TRUE(Connections().setAside.empty());
            EXPECT_TRUE(api_->RequestsTo(kByQueuePath).empty());
            EXPECT_FALSE(PlayerStarted());
        }
    }
}

// A machine the queue offered and the user wanted, which the service then refuses or cannot
// be asked for, is given back.
TEST_F(PushEventsTest, QueuedMachineThatCannotBeTakenIsGivenBack) {
    const struct {
        const char* name;
        ScriptedReply reply;
        bool failedStartTold;
        int category;
        const char* message;
    } cases[] = {
        {"refused", ScriptedReply::Json(R"({"success":false,"msg":"资源已失效"})"), true, kCategoryService,
         "资源已失效"},
        {"refused without a word", ScriptedReply::Json(R"({"success":false})"), true, kCategoryService,
         "服务数据异常"},
        {"transport", ScriptedReply::Drop(), false, kCategoryTransport, "排队连接HTTP请求失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCase();
        EventLog::Instance().Answer(EVENT_CODE_QUEUE_READY, 0);
        // The scripted reply replaces the service's normal answer to the by-queue request, after
        // the user has already accepted the machine.
        api_->Script(kByQueuePath, c.reply);
        testbed::QueuePlan queue;
        queue.places = {1};
        Queue(queue);

        ASSERT_TRUE(testbed::Eventually([&] { return !Connections().cancelled.empty(); }));
        ASSERT_TRUE(testbed::Eventually([&] { return corelink::ReadLastError().category == c.category; }));
        // A refusal without a msg leaves the service category with a fixed fallback text, while a
        // dropped connection is reported as a transport error.
        EXPECT_EQ(corelink::ReadLastError().message, c.message);
        if (c.failedStartTold) {
            const std::vector<RaisedEvent> told =
                EventLog::Instance().WaitFor(EVENT_CODE_PLAYER_START_FAILED);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].data, kFileError);
        } else {
            // In the transport case, no event must be raised. The workers are joined first so that
            // a late one could not raise it after the check.
            corelink::Workers::Instance().StopAndJoinAll();
            EXPECT_TRUE(Events(EVENT_CODE_PLAYER_START_FAILED).empty());
        }
        EXPECT_FALSE(PlayerStarted());
    }
}

TEST_F(PushEventsTest, ReadyMachineIsTakenWhenTheUserWantsIt) {
    corelink::LaunchTestSettings noPlayer;
    noPlayer.playerPath = folder_.Path() + "/no-such-player";
    // Only the player path is missing, since the id keeper points at the fake player. This makes
    // the launch fail with file-not-found.
    noPlayer.idKeeperPath = FakePlayerPath();
    noPlayer.settleMs = 0;
    const struct {
        const char* name;
        const char* kind;
        int answer;
        std::optional<ScriptedReply> assist;
        bool playerMissing;
        const char* endsWith;  // the handler's last log line; null: the player starts
    } cases[] = {
        {"accepted", "server_is_ready", 0, std::nullopt, false, nullptr},
        {"accepted, second kind", "server_is_ready2", 0, std::nullopt, false, nullptr},
        {"declined", "server_is_ready", 1, std::nullopt, false, "ServerReadyProc:1"},
        {"assist transport", "server_is_ready", 0, ScriptedReply::Drop(), false,
         "HttpReqQueueAssist failed["},
        {"assist refused", "server_is_ready", 0, ScriptedReply::Json(""), false, "QueueAssist error "},
        {"no player", "server_is_ready", 0, std::nullopt, true, "fail error[2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCase();
        // The missing-player settings are applied only for that case and cleared at the end of
        // each iteration.
        if (c.playerMissing) corelink::SetLaunchSettingsForTesting(noPlayer);
        if (c.assist) api_->Script(kAssistPath, *c.assist);
        EventLog::Instance().Answer(EVENT_CODE_MACHINE_READY, c.answer);
        ASSERT_TRUE(api_->PushMachineReady(kDefaultUser, kProduct, c.kind));

        const std::vector<RaisedEvent> asked = EventLog::Instance().WaitFor(EVENT_CODE_MACHINE_READY);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].data, "机器已就绪，是否连接？");
        // Cases without an ending line must start the player, so the remaining checks do not apply
        // to them.
        if (!c.endsWith) {
            ExpectPlayerOnLastMachine();
            continue;
        }
        // The handler's last line marks the point where it finished. Joining afterwards makes the
        // request and event counts final.
        ASSERT_TRUE(LogHas(c.endsWith));
        corelink::Workers::Instance().StopAndJoinAll();
        // The assist request is made only when the user accepts, including when it then fails or
        // the player is missing.
        EXPECT_EQ(api_->RequestsTo(kAssistPath).size(), c.answer == 0 ? 1u : 0u);
        EXPECT_FALSE(PlayerStarted());
        if (c.playerMissing) {
            const std::vector<RaisedEvent> told = Events(EVENT_CODE_PLAYER_START_FAILED);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].data, kFileError);
            ExpectLastError(kCategoryPlayer, corelink::kLaunchFileNotFound, kFileError);
        } else {
            EXPECT_TRUE(Events(EVENT_CODE_PLAYER_START_FAILED).empty());
            // Declining, or an assist that fails or is refused, leaves no last error behind.
            EXPECT_EQ(corelink::ReadLastError().category, 0);
        }
        corelink::SetLaunchSettingsForTesting(std::nullopt);
    }
}

TEST_F(PushEventsTest, RestartedMachineIsReadOnlyWhenTheUserReconnects) {
    const std::string question = "服务重启完成，请重新连接服务!";

    // Answering 1 means the user does not reconnect. The handler then logs that the client did not
    // enter the game, and never logs the machine.
    EventLog::Instance().Answer(EVENT_CODE_RESTART_FINISHED, 1);
    ASSERT_TRUE(api_->PushRestartFinished(kDefaultUser, kProduct));
    ASSERT_TRUE(LogHas("client didnot enter game"));
    EXPECT_EQ(LogText().find("reboot msg:"), std::string::npos);
    EXPECT_FALSE(PlayerStarted());

    FreshCase();
    EventLog::Instance().Answer(EVENT_CODE_RESTART_FINISHED, 0);
    ASSERT_TRUE(api_->PushRestartFinished(kDefaultUser, kProduct));
    const std::vector<RaisedEvent> asked = EventLog::Instance().WaitFor(EVENT_CODE_RESTART_FINISHED);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].data, question);
    // The event's length is the question's size in bytes, not in characters.
    EXPECT_EQ(asked[0].length, static_cast<int>(question.size()));
    ExpectPlayerOnLastMachine();
}

TEST_F(PushEventsTest, NoticesReachTheFrontEndWithTheirTextBounded) {
    std::string longText;
    // Each é is two bytes in UTF-8. The expected text is therefore the first 1022 bytes, which is
    // 511 whole characters.
    for (int i = 0; i < 700; ++i) longText += "é";  // 1400 bytes: cut to 511 characters
    const struct {
        const char* name;
        std::string push;
        int code;
        std::string text;
    } cases[] = {
        {"deduction failed", testbed::pushes::DeductFailed("扣费失败，请充值"), EVENT_CODE_DEDUCT_FAILED,
         "扣费失败，请充值"},
        {"machine invalid", testbed::pushes::ServerInvalid("机器已失效 %d %s"), EVENT_CODE_MACHINE_INVALID,
         "机器已失效 %d %s"},
        {"cancellation", testbed::pushes::CancellationNotice("服务已取消"), EVENT_CODE_CANCELLATION_NOTICE,
         "服务已取消"},
        {"cancellation without text",
         testbed::pushes::OfKind("push_single_cancellation_notice", R"({"txt":null})"),
         EVENT_CODE_CANCELLATION_NOTICE, ""},
        {"long notice", testbed::pushes::DeductFailed(longText), EVENT_CODE_DEDUCT_FAILED,
         longText.substr(0, 1022)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog::Instance().Reset();
        ASSERT_TRUE(api_->Push().Push(kDefaultUser, c.push));
        const std::vector<RaisedEvent> told = EventLog::Instance().WaitFor(c.code);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].data, c.text);
        // The event's length must equal the text's byte count, including for the cut notice.
        EXPECT_EQ(told[0].length, static_cast<int>(c.text.size()));
    }
}

// The offer as it is kept: the pushed package written again in its own key order.
std::string KeptText(const testbed::FreeResourceOffer& o) {
    // String fields are quoted and idc_id is written as a bare number, matching how the offer is
    // kept.
    return R"({"type":"push_idc_by_queue","resid":")" + o.resid + R"(","idc_id":)" +
           std::to_string(o.idc_id) + R"(,"idc_name":")" + o.idc_name + R"(","productcode":")" +
           o.productcode + R"(","current_idc_id":")" + o.current_idc_id + R"(","current_idc_name":")" +
           o.current_idc_name + R"(","time_slot_in":")" + o.time_slot_in + R"(","is_rent_account":")" +
           o.is_rent_account + R"(","msg":")" + o.msg + R"("})";
}

TEST_F(PushEventsTest, FreeResourceOfferIsKeptUntilTheNextOneOrTheSignOut) {
    testbed::FreeResourceOffer first;
    ASSERT_TRUE(api_->PushFreeResource(kDefaultUser, first));
    // The first offer uses the default field values. Its event data is the offer's msg.
    ASSERT_EQ(EventLog::Instance().WaitFor(EVENT_CODE_FREE_RESOURCE_OFFER).size(), 1u);
    EXPECT_EQ(Events(EVENT_CODE_FREE_RESOURCE_OFFER)[0].data, first.msg);
    EXPECT_EQ(corelink::KeptFreeResourceOffer(), KeptText(first));

    testbed::FreeResourceOffer second;
    second.resid = "R1";
    second.idc_id = 5;
    second.msg = "华北一区有空闲机器";
    ASSERT_TRUE(api_->PushFreeResource(kDefaultUser, second));
    // The event log is not reset between the two offers, so two events are awaited. The kept text
    // must now be the second offer's.
    ASSERT_EQ(EventLog::Instance().WaitFor(EVENT_CODE_FREE_RESOURCE_OFFER, 2).size(), 2u);
    EXPECT_EQ(corelink::KeptFreeResourceOffer(), KeptText(second));

    // The gateway takes the latest offer from the user its push token names.
    std::string reply;
    // The enter request uses the session's push token, and the test bed answers with its success
    // reply.
    ASSERT_EQ(corelink::HttpReqEnterByIdcPush(corelink::Session().wssToken,
                                              R"({"resid":"R1","select_idc":5})", reply),
              0);
    EXPECT_EQ(reply, R"({"code":200,"msg":"切换成功"})");
    const std::vector<testbed::RecordedRequest> entered = api_->RequestsTo(kEnterPath);
    ASSERT_EQ(entered.size(), 1u);
    EXPECT_EQ(entered[0].form.at(0),
              (std::pair<std::string, std::string>{"select_idc", R"({"resid":"R1","select_idc":5})"}));
    EXPECT_EQ(entered[0].headers.at("token"), testbed::kDefaultWssToken);
    EXPECT_EQ(Connections().takenOffers, (std::vector<std::string>{"R1"}));
    // The push token sent in the header must not appear anywhere in the log.
    EXPECT_EQ(LogText().find(testbed::kDefaultWssToken), std::string::npos);

    corelink::ClearSignIn();
    // Signing out drops the kept offer, leaving an empty text.
    EXPECT_EQ(corelink::KeptFreeResourceOffer(), "");
}

TEST_F(PushEventsTest, OfferThatDoesNotFitTheStoreIsDroppedUnannounced) {
    // The handler is called directly: the channel hands on no message of this size.
    // An offer whose kept text is length bytes long, and the push that carries it.
    const auto offerOfLength = [](size_t length) {
        using corelink::RapidJsonHelper::ToJsonText;
        corelink::FreeResource1 offer;
        offer.type = "push_idc_by_queue";
        offer.resid = "R" + std::to_string(length);
        offer.idc_id = 12;
        // msg is filled with x's, which need no escaping, so each one adds one byte and the kept
        // text comes out exactly length bytes long.
        offer.msg.assign(length - ToJsonText(offer).size(), 'x');
        const std::string kept = ToJsonText(offer);
        return std::pair{kept, R"({"cmd":"push","data":{"package":)" + kept + R"(},"ext":{"msgId":1}})"};
    };
    // kKeptOfferBytes - 2 is the longest kept text that is stored, while one byte more is refused.
    const auto [fits, fitting] = offerOfLength(corelink::kKeptOfferBytes - 2);
    corelink::FreeResouceProc(fitting);
    EXPECT_EQ(corelink::KeptFreeResourceOffer(), fits);
    EXPECT_EQ(Events(EVENT_CODE_FREE_RESOURCE_OFFER).size(), 1u);

    const auto [tooLong, overlong] = offerOfLength(corelink::kKeptOfferBytes - 1);
    corelink::FreeResouceProc(overlong);
    // A refused offer leaves the earlier one kept and raises no second event, so it is visible
    // only in the log.
    EXPECT_EQ(corelink::KeptFreeResourceOffer(), fits);
    EXPECT_EQ(Events(EVENT_CODE_FREE_RESOURCE_OFFER).size(), 1u);
    EXPECT_NE(LogText().find("machineMsg data:8191"), std::string::npos);

    // A data centre sent as numeric text is kept as a number.
    corelink::FreeResouceProc(
        R"({"cmd":"push","data":{"package":{"type":"push_idc_by_queue","resid":"R3","idc_id":"14"}},"ext":{}})");
    // The kept text must start with idc_id as the bare number 14. rfind from position 0 serves as
    // a prefix check.
    EXPECT_EQ(corelink::KeptFreeResourceOffer().rfind(
                  R"({"type":"push_idc_by_queue","resid":"R3","idc_id":14,)", 0),
              0u);
}

}  // namespace
