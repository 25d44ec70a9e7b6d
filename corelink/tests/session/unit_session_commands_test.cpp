// The session exports against the test bed and the fake player: what each returns, the last
// error it leaves, what reached the player and which requests went out, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ConnectOnTestBed.h"
#include "push/PushChannel.h"
#include "push/PushEvents.h"
#include "session/Repair.h"
#include "session/SessionCommands.h"

namespace {

using namespace std::chrono_literals;
using testbed::kDefaultUser;
using testbed::ScriptedReply;

constexpr char kJudge[] = "/api/apk/get_allList.php";
constexpr char kConnect[] = "/api/index.php/service/connect_service_choice";
constexpr char kRepair[] = "/api/index.php/serverMange/repair_server_connect";
constexpr char kQueueDelete[] = "/api/index.php/queue/delete";
constexpr char kInUse[] = "/api/index.php/service/list_inuse_service";
constexpr char kEnter[] = "/v1/ovsite/services/enter_by_idc_push";
// Category-2 errors carry this code when the test bed drops a request without answering.
constexpr int kGotNothing = 52;  // libcurl's code for a connection closed without a reply

// An expected last error. Cases compare it through Seen, so a mismatch prints all three parts side
// by side.
struct Error {
    int category;
    int code;
    std::string message;
};

// The category, code and message of the last error, for comparing whole.
std::string Seen(const Error& e) {
    return std::to_string(e.category) + "/" + std::to_string(e.code) + "/" + e.message;
}

// Reads the process-wide last error. Each case resets it first, so the value seen comes from the
// call under test.
std::string SeenLastError() {
    const corelink::LastErrorRecord e = corelink::ReadLastError();
    return Seen({e.category, e.code, e.message});
}

// What the last error reads after ResetLastErrorForTesting when the call under test saves no error
// of its own.
const Error kUntouched{0, 0, ""};
// Every export here that gets a session token other than kSessionToken is expected to leave this
// error, together with result -1.
const Error kTokenRefused{4, 4097, "SDK令牌校验失败"};

class SessionCommandsTest : public ConnectOnTestBed {
  protected:
    // Clears any kept offer so that an offer from an earlier test cannot make
    // ChangeToUsingFreeResource succeed here.
    void SetUp() override {
        ConnectOnTestBed::SetUp();
        corelink::ClearFreeResourceOffer();
    }

    void TearDown() override {
        // Closes the channel KeepOffer may have opened, then drops the offer, so the next test
        // starts with neither.
        corelink::ClosePushChannel();
        corelink::ClearFreeResourceOffer();
        ConnectOnTestBed::TearDown();
    }

    // The paths of every request the test bed received, in order.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const testbed::RecordedRequest& request : api_->Requests()) paths.push_back(request.path);
        return paths;
    }

    // A fresh case: no requests recorded, no scripts, the last error untouched.
    void FreshCase() {
        // Scripts left from the previous case would otherwise answer this case's requests.
        api_->ClearScripts();
        api_->ClearRecord();
        corelink::ResetLastErrorForTesting();
    }

    // The offer pushed to the user and kept by CoreLink, as the push channel delivers it.
    void KeepOffer(const testbed::FreeResourceOffer& offer) {
        // The channel is opened once per test. The test bed must count the user's connection
        // before the first push, or the offer could reach no one.
        if (!channelOpen_) {
            ASSERT_EQ(corelink::ConnectWebppServer(std::string("token=") + testbed::kDefaultWssToken), 0);
            ASSERT_TRUE(api_->Push().WaitForConnections(kDefaultUser, 1, 5s));
            channelOpen_ = true;
        }
        // A wait for zero events returns the events logged so far. Counting them first lets the
        // next wait demand exactly one new offer: for example, before = 2 waits for 3.
        const size_t before = EventLog::Instance().WaitFor(EVENT_CODE_FREE_RESOURCE_OFFER, 0).size();
        ASSERT_TRUE(api_->PushFreeResource(kDefaultUser, offer));
        ASSERT_EQ(EventLog::Instance().WaitFor(EVENT_CODE_FREE_RESOURCE_OFFER, before + 1).size(),
                  before + 1);
    }

    // Gtest builds a new fixture for each test, so every test opens its own channel.
    bool channelOpen_ = false;
};

TEST_F(SessionCommandsTest, PlayerCommandsReachThePlayerOrFailVisibly) {
    struct Case {
        const char* label;
        std::function<int()> call;
        int result;
        Error error;
    };
    // Any token other than kSessionToken. Calls made with it are expected to return -1.
    const char* wrong = "fedcba9876543210fedcba9876543210";
    // With no player, sends fail with -2 and this error. "game mode 4" still gets -3 and badMode,
    // so a rejected mode is reported rather than the missing player.
    const Error noPlayer{5, 1, "模块通信失败"};
    const Error badMode{5, 4100, "内存申请失败"};

    // Before any player: nothing can be sent, and none of them says it was.
    const Case before[] = {
        {"bitrate", [] { return ChangeBitrate(kSessionToken, 2); }, -2, noPlayer},
        {"display", [] { return ChangeDisplayMode(kSessionToken, 1); }, -2, noPlayer},
        {"close", [] { return CloseServer(kSessionToken); }, -2, noPlayer},
        {"game mode", [] { return ChangeGameMode(kSessionToken, 3); }, -2, noPlayer},
        {"game mode 4", [] { return ChangeGameMode(kSessionToken, 4); }, -3, badMode},
        {"wrong token", [&] { return ChangeBitrate(wrong, 2); }, -1, kTokenRefused},
    };
    // The reset before each call keeps the previous case's error from satisfying this one.
    for (const Case& c : before) {
        corelink::ResetLastErrorForTesting();
        EXPECT_EQ(c.call(), c.result) << c.label;
        EXPECT_EQ(SeenLastError(), Seen(c.error)) << c.label;
    }

    // Starts the player. From here, the calls in `during` are expected to reach it.
    LaunchConnected();
    // Bitrate 77 is passed through unchanged, as the first recv line shows. Mode 1 is rejected
    // here and mode 2 is accepted, while mode 3 is accepted both times.
    const Case during[] = {
        {"any bitrate unchanged", [] { return ChangeBitrate(kSessionToken, 77); }, 0, kUntouched},
        {"display", [] { return ChangeDisplayMode(kSessionToken, 2); }, 0, kUntouched},
        {"game mode 2", [] { return ChangeGameMode(kSessionToken, 2); }, 0, kUntouched},
        {"game mode 1", [] { return ChangeGameMode(kSessionToken, 1); }, -3, badMode},
        {"wrong token", [&] { return CloseServer(wrong); }, -1, kTokenRefused},
        {"game mode 3", [] { return ChangeGameMode(kSessionToken, 3); }, 0, kUntouched},
        {"close", [] { return CloseServer(kSessionToken); }, 0, kUntouched},
    };
    for (const Case& c : during) {
        corelink::ResetLastErrorForTesting();
        EXPECT_EQ(c.call(), c.result) << c.label;
        EXPECT_EQ(SeenLastError(), Seen(c.error)) << c.label;
    }

    std::vector<std::string> received;
    // rfind at position 0 is a prefix test, so only the lines the player logged on receiving a
    // command are kept.
    for (const std::string& line : Record("player", "close")) {
        if (line.rfind("recv ", 0) == 0) received.push_back(line);
    }
    // One line for each call in `during` that returned 0, in call order. The rejected mode 1 and
    // the wrong-token close add nothing.
    EXPECT_EQ(received, (std::vector<std::string>{"recv 3 77 0", "recv 22 2 0", "recv 16 2 1", "recv 16 3 1",
                                                  "recv 13 0 0"}));
    // The log must show the successful bitrate change and both kinds of failure seen above.
    const std::string log = LogText();
    EXPECT_NE(log.find("changebitrate"), std::string::npos);
    EXPECT_NE(log.find("commu server send failed "), std::string::npos);
    EXPECT_NE(log.find("memory allocate failed "), std::string::npos);
}

TEST_F(SessionCommandsTest, QueueLeave) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
        const char* token;
        int result;
        Error error;
        // The number of queue-delete requests expected. The wrong-token case expects 0, so the
        // token is refused before anything is sent.
        size_t requests;
    } cases[] = {
        {"waiting in a queue", [] { api_->SetInOtherQueue(kDefaultUser, true); }, kSessionToken, 0,
         kUntouched, 1},
        {"in no queue", [] {}, kSessionToken, -3, {2, 40010, "当前不在队列中"}, 1},
        {"dropped",
         [] { api_->Script(kQueueDelete, ScriptedReply::Drop()); },
         kSessionToken,
         -2,
         {2, kGotNothing, "退出队列HTTP请求失败"},
         1},
        {"refusal with nulls",
         [] {
             // The status arrives as the string "7" and ends up as error code 7. The null msg
             // leaves the message empty.
             api_->Script(kQueueDelete, ScriptedReply::Json(R"({"success":null,"status":"7","msg":null})"));
         },
         kSessionToken,
         -3,
         {2, 7, ""},
         1},
        {"wrong token", [] { api_->SetInOtherQueue(kDefaultUser, true); }, "x", -1, kTokenRefused, 0},
    };
    for (const Case& c : cases) {
        FreshCase();
        c.arrange();
        EXPECT_EQ(DeQueue(c.token), c.result) << c.label;
        EXPECT_EQ(SeenLastError(), Seen(c.error)) << c.label;
        const std::vector<testbed::RecordedRequest> sent = api_->RequestsTo(kQueueDelete);
        ASSERT_EQ(sent.size(), c.requests) << c.label;
        if (!sent.empty()) {
            EXPECT_EQ(sent[0].authVerdict, "ok") << c.label;
        }
        // Clears the queue flag so the next case starts in no queue, which "in no queue" depends
        // on.
        api_->SetInOtherQueue(kDefaultUser, false);
    }
}

TEST_F(SessionCommandsTest, ServicesInUseAreHandedOutAsTheServiceWroteThem) {
    const char* text = nullptr;
    unsigned int length = 0;
    // text and length are output parameters. On success the pair holds the service's reply byte
    // for byte.
    ASSERT_EQ(GetProductInUseService(kSessionToken, &text, &length), 0);
    EXPECT_EQ(std::string(text, length), R"({"success":true,"status":1,"msg":"ok","data":[]})");
    // Signed over the sorted map, auth at its sorted place; the user token stays out of the log.
    const std::vector<testbed::RecordedRequest> sent = api_->RequestsTo(kInUse);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].authVerdict, "ok");
    std::vector<std::string> names;
    for (const auto& field : sent[0].form) names.push_back(field.first);
    // The form fields arrive sorted by name, with auth at its sorted place rather than first or
    // last.
    EXPECT_EQ(names, (std::vector<std::string>{"auth", "mark", "token", "uname", "version"}));
    // The user token must not appear anywhere in the log.
    EXPECT_EQ(LogText().find(kUserToken), std::string::npos);

    struct Case {
        const char* label;
        ScriptedReply reply;
        int result;
        Error error;
        // The expected length after a failure. The loop presets 7, so 7 means the call left length
        // untouched. "one byte too long" expects 131072: the reply's size is reported while text
        // stays null.
        size_t length;
    } cases[] = {
        {"a refusal is still the service's text", ScriptedReply::Refuse(40003, "登录已失效"), 0, kUntouched,
         0},
        {"nulls and all", ScriptedReply::Json(R"({"success":null,"data":"null"})"), 0, kUntouched, 0},
        {"just fits", ScriptedReply::Raw(200, "application/json", std::string(131071, 'a')), 0, kUntouched,
         131071},
        {"one byte too long",
         ScriptedReply::Raw(200, "application/json", std::string(131072, 'a')),
         -4,
         {5, 4100, "内存申请失败"},
         131072},
        {"dropped", ScriptedReply::Drop(), -2, {2, kGotNothing, "获取服务使用状态HTTP请求失败"}, 7},
    };
    for (const Case& c : cases) {
        FreshCase();
        api_->Script(kInUse, c.reply);
        // Sentinels: a failing call must leave text null, and a succeeding one must overwrite
        // both.
        text = nullptr;
        length = 7;
        EXPECT_EQ(GetProductInUseService(kSessionToken, &text, &length), c.result) << c.label;
        EXPECT_EQ(SeenLastError(), Seen(c.error)) << c.label;
        if (c.result == 0) {
            ASSERT_NE(text, nullptr) << c.label;
            EXPECT_EQ(std::string(text, length), c.reply.body) << c.label;
        } else {
            EXPECT_EQ(text, nullptr) << c.label;
            EXPECT_EQ(length, c.length) << c.label;
        }
    }
}

TEST_F(SessionCommandsTest, FreeResourceOfferIsTakenOnlyWhenOneIsKept) {
    const char* text = nullptr;
    unsigned int length = 0;
    // No offer: nothing is sent, and the failure says why.
    EXPECT_EQ(ChangeToUsingFreeResource(kSessionToken, &text, &length), 1);
    EXPECT_EQ(SeenLastError(), Seen({5, 4126, corelink::kNoOfferMessage}));
    EXPECT_TRUE(api_->RequestsTo(kEnter).empty());
    EXPECT_EQ(ChangeToUsingFreeResource("x", &text, &length), -1);

    testbed::FreeResourceOffer offer;
    offer.resid = "a1";
    offer.idc_id = 5;
    KeepOffer(offer);
    // Clears the record and error left by opening the channel and pushing, so only the take itself
    // is checked.
    FreshCase();
    ASSERT_EQ(ChangeToUsingFreeResource(kSessionToken, &text, &length), 0) << SeenLastError();
    // The text handed out is the kept offer itself, not the enter reply.
    EXPECT_EQ(std::string(text, length), corelink::KeptFreeResourceOffer());
    const std::vector<testbed::RecordedRequest> sent = api_->RequestsTo(kEnter);
    ASSERT_EQ(sent.size(), 1u);
    // The percent-encoded selection, in the key order SelectionOf produces: resid first, then
    // select_idc.
    EXPECT_EQ(sent[0].body, "select_idc=%7B%22resid%22%3A%22a1%22%2C%22select_idc%22%3A5%7D");
    // The enter request authenticates with the push channel's token, not the session token.
    EXPECT_EQ(sent[0].headers.at("token"), testbed::kDefaultWssToken);
    EXPECT_EQ(api_->Connections(kDefaultUser).takenOffers, std::vector<std::string>{"a1"});

    struct Case {
        const char* label;
        ScriptedReply reply;
        Error error;
    } refused[] = {
        {"code 500", ScriptedReply::Json(R"({"code":500,"msg":"资源已分配"})"), {1, 500, "资源已分配"}},
        {"code 0", ScriptedReply::Json(R"({"code":0,"msg":"失败"})"), {1, 0, "失败"}},
        {"not JSON", ScriptedReply::NonJson(), {1, 0, ""}},
        {"dropped", ScriptedReply::Drop(), {2, kGotNothing, "获取服务使用状态HTTP请求失败"}},
    };
    // Every refusal returns 1. A code of 0 still counts as a refusal, and a non-JSON reply leaves
    // category 1, code 0 and an empty message.
    for (const Case& c : refused) {
        FreshCase();
        api_->Script(kEnter, c.reply);
        EXPECT_EQ(ChangeToUsingFreeResource(kSessionToken, &text, &length), 1) << c.label;
        EXPECT_EQ(SeenLastError(), Seen(c.error)) << c.label;
    }
}

// A resid full of quotes, a comma and an ampersand must stay one JSON string inside one form
// field. It must not add a select_idc of 9 or a form field y.
TEST_F(SessionCommandsTest, OfferResidTravelsAsOneJsonString) {
    testbed::FreeResourceOffer offer;
    offer.resid = R"(a1","select_idc":9,"x":"&y=1)";
    offer.idc_id = 12;
    KeepOffer(offer);
    FreshCase();
    const char* text = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(ChangeToUsingFreeResource(kSessionToken, &text, &length), 0) << SeenLastError();
    const std::vector<testbed::RecordedRequest> sent = api_->RequestsTo(kEnter);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].form.size(), 1u);
    // The quotes in resid are escaped, and select_idc keeps the offer's 12.
    EXPECT_EQ(sent[0].form[0].second, R"({"resid":"a1\",\"select_idc\":9,\"x\":\"&y=1","select_idc":12})");
    EXPECT_EQ(api_->Connections(kDefaultUser).takenOffers, std::vector<std::string>{offer.resid});
}

TEST_F(SessionCommandsTest, RepairServerHandsOutTheConnectAnswerOrSaysWhyNot) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
        const char* token;
        bool text;
        Error error;
    } cases[] = {
        {"a machine runs", [this] { Plan(Statuses({100})); }, kSessionToken, true, kUntouched},
        {"queued", [this] { Plan(Statuses({103})); }, kSessionToken, false, {1, 103, "服务提示"}},
        {"dropped",
         [] { api_->Script(kConnect, ScriptedReply::Drop()); },
         kSessionToken,
         false,
         {2, kGotNothing, "连接服务HTTP请求超时"}},
        {"longer than the buffer",
         [] {
             api_->Script(kConnect, ScriptedReply::Json(R"({"status":100,"msg":")" + std::string(16400, 'm') +
                                                        R"("})"));
         },
         kSessionToken,
         false,
         {5, 4100, "内存申请失败"}},
        {"wrong token", [this] { Plan(Statuses({100})); }, "x", false, kTokenRefused},
    };
    for (const Case& c : cases) {
        FreshCase();
        // A failure of before must never pass for this one's.
        corelink::SaveLastError(5, 999, "earlier");
        if (c.error.category == 0) corelink::ResetLastErrorForTesting();
        c.arrange();
        // Failure is reported as an empty text, with the reason in the last error.
        const std::string text = RepairServer(c.token, kProduct, 0);
        EXPECT_EQ(!text.empty(), c.text) << c.label;
        EXPECT_EQ(SeenLastError(), Seen(c.error)) << c.label;
        // The connect request is made only for the right token.
        EXPECT_EQ(api_->RequestsTo(kConnect).size(), c.token == kSessionToken ? 1u : 0u) << c.label;
        if (c.text) {
            // The answer starts with status 100 and the first ser_data entry.
            EXPECT_EQ(text.rfind(R"({"status":100,"msg":"服务提示","data":{"ser_data":[{"cid":"c-)", 0), 0u)
                << text;
        }
    }

    // JSON nulls become empty texts; everything else comes back as the service sent it.
    FreshCase();
    // A JSON null in msg becomes "". The string "null" and the percent sign in "50%" come back
    // untouched.
    api_->Script(kConnect,
                 ScriptedReply::Json(R"({"status":100,"msg":null,"data":{"c_data":"null","x":"50%"}})"));
    EXPECT_STREQ(RepairServer(kSessionToken, kProduct, 1),
                 R"({"status":100,"msg":"","data":{"c_data":"null","x":"50%"}})");
    // The form's second field carries RepairServer's third argument, here 1.
    EXPECT_EQ(api_->RequestsTo(kConnect).at(0).form.at(1).second, "1");
    // Left by the wrong-token case above.
    EXPECT_NE(LogText().find("start repair check sdktoken failed "), std::string::npos);
}

TEST_F(SessionCommandsTest, RepairRemoteServerStepByStep) {
    struct Case {
        const char* label;
        std::function<void()> arrange;
        int result;
        Error error;
        // Every request path in order. Each failing step ends the sequence, and the result numbers
        // its step from -2 to -9.
        std::vector<std::string> paths;
    } cases[] = {
        {"repaired", [this] { Plan(Statuses({100})); }, 0, kUntouched, {kJudge, kConnect, kRepair}},
        {"account refused",
         [] { api_->SetAccountStatus(kDefaultUser, 102); },
         -3,
         {1, 102, "账户余额不足，请充值"},
         {kJudge}},
        {"account check dropped",
         [] { api_->Script(kJudge, ScriptedReply::Drop()); },
         -2,
         {2, kGotNothing, "连接服务鉴权HTTP请求失败"},
         {kJudge}},
        {"connect dropped",
         [] { api_->Script(kConnect, ScriptedReply::Drop()); },
         -4,
         {2, kGotNothing, "连接服务HTTP请求超时"},
         {kJudge, kConnect}},
        {"no machine running",
         [this] { Plan(Statuses({104})); },
         -7,
         {1, 104, "服务提示"},
         {kJudge, kConnect}},
        {"running without machine data",
         [this] { Plan(Statuses({100}, [](testbed::ConnectPlan& p) { p.sendMachine = false; })); },
         -6,
         {5, 4114, "服务数据异常"},
         {kJudge, kConnect}},
        {"repair dropped",
         [this] {
             Plan(Statuses({100}));
             api_->Script(kRepair, ScriptedReply::Drop());
         },
         -8,
         {2, kGotNothing, "修复服务器失败"},
         {kJudge, kConnect, kRepair}},
        {"repair refused",
         [this] {
             Plan(Statuses({100}));
             api_->Script(kRepair, ScriptedReply::Refuse(40013, "连接不存在"));
         },
         -9,
         {1, 40013, "连接不存在"},
         {kJudge, kConnect, kRepair}},
    };
    for (const Case& c : cases) {
        FreshCase();
        // Each case gets a fresh store holding the default user with kUserToken. This undoes the
        // account status that "account refused" sets.
        api_->ResetStore();
        testbed::TestUser user = *api_->User(kDefaultUser);
        user.userToken = kUserToken;
        api_->AddUser(user);
        c.arrange();
        EXPECT_EQ(RepairRemoteServer(kSessionToken, kProduct), c.result) << c.label;
        EXPECT_EQ(SeenLastError(), Seen(c.error)) << c.label;
        EXPECT_EQ(Paths(), c.paths) << c.label;
    }

    // The repair names the machine the connect answer gave.
    const std::vector<testbed::RecordedRequest> repairs = api_->RequestsTo(kRepair);
    ASSERT_EQ(repairs.size(), 1u);
    // The repair's first form field is the cid the connect answer handed out.
    EXPECT_EQ(repairs[0].form.at(0).second, Connections().handedOut.at(0).cid);
    EXPECT_EQ(repairs[0].authVerdict, "ok");

    FreshCase();
    // The wrong token is refused before any request, not even the account check.
    EXPECT_EQ(RepairRemoteServer("x", kProduct), -1);
    EXPECT_TRUE(Paths().empty());
}

TEST(FreeResourceSelectionTest, IsTheOffersResidAndDataCentre) {
    corelink::FreeResource1 offer;
    offer.resid = "R1";
    offer.idc_id = 12;
    // resid comes first, then the data centre under the key select_idc.
    EXPECT_EQ(corelink::SelectionOf(offer), R"({"resid":"R1","select_idc":12})");
}

}  // namespace
