// Log-out, restart, system reset and billing-mode switch of the user's remote machine against the
// test bed, with the fake player connected: what each export returns and files as its last error,
// what it asks the user, whether the player was told to close, and the requests sent in order.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ConnectOnTestBed.h"
#include "connection/ConnectionRequests.h"
#include "connection/PipeServer.h"
#include "session/BillingMode.h"
#include "session/MachineExit.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"

namespace {

using namespace std::chrono_literals;
using corelink::kCategoryLocal;
using corelink::kCategoryService;
using corelink::kCategoryToken;
using corelink::kCategoryTransport;
using testbed::kDefaultUser;
using testbed::ScriptedReply;

// The paths the test bed serves. Paths lists every recorded request, so each row names all of them
// in order.
constexpr char kJudge[] = "/api/apk/get_allList.php";
constexpr char kConnect[] = "/api/index.php/service/connect_service_choice";
constexpr char kServiceStatus[] = "/api/index.php/serverMange/user_service_status";
constexpr char kExitText[] = "/api/index.php/serverMange/exit_server_txt";
constexpr char kExit[] = "/api/index.php/serverMange/exit_server";
constexpr char kRestart[] = "/api/index.php/serverMange/restart";
constexpr char kResetText[] = "/api/index.php/serverMange/switchSystemText";
constexpr char kReset[] = "/api/index.php/serverMange/switchSystem";
constexpr char kSwitch[] = "/api/index.php/service/switchStatus";
constexpr char kExitLog[] = "/api/v1/delaylog";

constexpr int kGotNothing = 52;  // libcurl's code for a connection closed without a reply
// The restart question is a fixed text; the events must carry exactly these bytes.
constexpr char kRestartQuestion[] = "确认重启？重启服务将需要1~2分钟左右。";

// The last error a row expects. The defaults (0, 0, empty) are what a success leaves, because
// FreshCase resets the last error.
struct Expected {
    int category = 0;
    int code = 0;
    std::string message;
};

using Export = int (*)(const char*, const char*);
using Arrange = std::function<void(testbed::WebApi&)>;

// One row: the export, what the service is set to answer, the user's answer to the question.
struct Case {
    // The row's label, used as the scoped trace when a row fails.
    const char* name;
    Export run;
    Arrange arrange;
    // Queued as the user's answer to the asked code. 0 accepts and 1 declines.
    int answer;
    int result;
    Expected error;
    int askedCode;  // 0: nothing asked
    std::string askedText;
    // Whether the player must have received the close.
    bool playerClosed;
    // Every path requested, in order, after CoreLink's threads are joined.
    std::vector<std::string> requests;
};

// Scripts one reply for a path. The path is a pointer to one of the string constants above, so
// capturing it is enough.
Arrange Answering(const char* path, ScriptedReply reply) {
    return [path, reply](testbed::WebApi& api) { api.Script(path, reply); };
}

// Sets the connect plan for D2001 to a single status. sendMachine false produces a status 100
// answer that carries no machine.
Arrange ConnectAnswers(int status, bool sendMachine = true) {
    return [=](testbed::WebApi& api) {
        testbed::ConnectPlan plan;
        plan.statuses = {status};
        plan.sendMachine = sendMachine;
        api.SetConnectPlan(kDefaultUser, "D2001", plan);
    };
}

class MachineExitTest : public ConnectOnTestBed {
  protected:
    void SetUp() override {
        ConnectOnTestBed::SetUp();
        FreshCase();
    }

    // A fresh service whose user holds one machine of the product, with its player running and,
    // unless told otherwise, connected.
    void FreshCase(bool linked = true) {
        // The library's close ends a player that has not connected, and the link of one that has.
        corelink::ShutdownPlayerLaunch();
        corelink::Workers::Instance().StopAndJoinAll();
        if (PlayerStarted()) Record("player", "exit");
        ClearRecords();
        // The store and scripts are wiped, then the default user is added back with the session's
        // user token and VIP grade 3.
        api_->ResetStore();
        api_->ClearScripts();
        testbed::TestUser user = *api_->User(kDefaultUser);
        user.userToken = kUserToken;
        user.vipGrade = 3;
        api_->AddUser(user);
        ConnectAnswers(100)(*api_);
        // Own-app mode 1 is the baseline; the partner rows change these session fields in their
        // arrange step.
        corelink::Session().mode = 1;
        corelink::Session().ownApp = true;
        EventLog::Instance().Reset();

        std::string reply;
        // A direct connect gives the user a machine; the last handed-out one becomes held_.
        ASSERT_EQ(corelink::HttpReqConnectService(kProduct, 0, reply), 0);
        held_ = Connections().handedOut.back();
        corelink::ServerData server = Machine();
        server.cid = held_.cid;
        server.c_type = held_.c_type;
        // The delay must be set before launch so the player process inherits it. 60000 ms keeps an
        // unlinked player from opening the pipes during the row.
        if (linked) {
            unsetenv("OV_FAKE_PLAYER_LINK_DELAY_MS");
        } else {
            setenv("OV_FAKE_PLAYER_LINK_DELAY_MS", "60000", 1);
        }
        ASSERT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, server, kProduct), 0);
        ASSERT_TRUE(FakePlayerRuns());
        if (linked) {
            ASSERT_TRUE(Has(Record("player", "connected"), "connected"));
            // Polls every 10 ms, for up to 10 s, until the pipe link is running, so closes sent by
            // the export can reach the player.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!corelink::PipeLinkRunning() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
            ASSERT_TRUE(corelink::PipeLinkRunning());
        }
        // Clears the launch's requests and error, so the row sees only what the export does.
        api_->ClearRecord();
        corelink::ResetLastErrorForTesting();
    }

    static void ExpectError(const Expected& e) {
        const corelink::LastErrorRecord error = corelink::ReadLastError();
        EXPECT_EQ(error.category, e.category);
        EXPECT_EQ(error.code, e.code);
        EXPECT_EQ(error.message, e.message);
    }

    // Whether the player was told to close. A marker sent after the export returned shows that
    // nothing came before it, since the pipe keeps the order.
    void ExpectPlayerClosed(bool closed) {
        if (closed) {
            EXPECT_TRUE(Has(Record("player", "close"), "recv 13 0 0"));
            return;
        }
        ASSERT_EQ(corelink::CommuServerSend(corelink::NewPipeMessage(protocol::COMMU_DISMODE, 4242, 0)), 0);
        const std::vector<std::string> lines = Record("player", "recv 22 4242");
        EXPECT_TRUE(Has(lines, "recv 22 4242 0"));
        EXPECT_FALSE(Has(lines, "recv 13 0 0"));
    }

    // The paths requested, in order, once every thread CoreLink started has ended.
    static std::vector<std::string> Paths() {
        // Joining first makes sure the exit statistics and other thread requests are recorded
        // before the list is read.
        corelink::Workers::Instance().StopAndJoinAll();
        std::vector<std::string> paths;
        for (const testbed::RecordedRequest& r : api_->Requests()) paths.push_back(r.path);
        return paths;
    }

    void RunTable(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            FreshCase();
            if (c.arrange) c.arrange(*api_);
            // The answer is queued before the run, since the export asks during the call.
            if (c.askedCode) EventLog::Instance().Answer(c.askedCode, c.answer);

            EXPECT_EQ(c.run(kSessionToken, kProduct), c.result);
            ExpectError(c.error);
            const std::vector<RaisedEvent> events = EventLog::Instance().All();
            if (c.askedCode) {
                ASSERT_EQ(events.size(), 1u);
                EXPECT_EQ(events[0].code, c.askedCode);
                EXPECT_EQ(events[0].data, c.askedText);
                // The event length must equal the text's byte count, not its character count.
                EXPECT_EQ(events[0].length, static_cast<int>(c.askedText.size()));
            } else {
                EXPECT_TRUE(events.empty());
            }
            // The exit statistics follow an accepted log-out on a thread of their own.
            if (c.result == 1) {
                EXPECT_TRUE(api_->WaitForRequest(kExitLog, 5s));
            }
            EXPECT_EQ(Paths(), c.requests);
            ExpectPlayerClosed(c.playerClosed);
        }
    }

    // The machine FreshCase handed out; tests compare cids in requests and releases against it.
    testbed::Machine held_;
};

// Default-constructed, so these are the test bed's default texts, which the rows expect unless a
// row sets its own.
const testbed::MachineExitTexts kTexts;

class SwitchBeforeAnySessionTest : public SessionOnTestBed {};

// Before the first player start the running machine record is empty: the switch names no
// machine, and the service's answer decides.
TEST_F(SwitchBeforeAnySessionTest, NamesNoMachineAndFollowsTheReply) {
    // The running machine record persists across tests in the process. After any launch it is no
    // longer empty, so the case cannot be shown.
    if (corelink::CurrentServerData()) GTEST_SKIP() << "a launch in this process already named a machine";
    const struct {
        const char* name;
        std::optional<ScriptedReply> reply;  // none: the test bed's own answer
        int result;
        Expected error;
    } cases[] = {
        {"no such connection", std::nullopt, -3, {kCategoryService, 40013, "连接不存在"}},
        {"transport", ScriptedReply::Drop(), -2, {kCategoryTransport, kGotNothing, "包时段切换HTTP请求失败"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        corelink::ResetLastErrorForTesting();
        api_->ClearRecord();
        if (c.reply) api_->Script(kSwitch, *c.reply, 1);
        EXPECT_EQ(SwitchTimeslotMode(kSessionToken, 1), c.result);
        const corelink::LastErrorRecord error = corelink::ReadLastError();
        EXPECT_EQ(error.category, c.error.category);
        EXPECT_EQ(error.code, c.error.code);
        EXPECT_EQ(error.message, c.error.message);
        const std::vector<testbed::RecordedRequest> sent = api_->RequestsTo(kSwitch);
        ASSERT_EQ(sent.size(), 1u);
        // The form order is cid, partner_data, switch_type, auth. auth is compared against itself
        // because its signature is checked through authVerdict instead.
        EXPECT_EQ(sent[0].form, (testbed::FormFields{{"cid", ""},
                                                     {"partner_data", "ovchannel"},
                                                     {"switch_type", "1"},
                                                     {"auth", sent[0].form.back().second}}));
        EXPECT_EQ(sent[0].authVerdict, "ok");
    }
}

TEST_F(MachineExitTest, LogoutServer) {
    // Partner mode is set on CoreLink's session, not the test bed. The question then carries the
    // refund figures as JSON instead of the text.
    const Arrange partner = [](testbed::WebApi&) { corelink::Session().mode = 2; };
    // LogoutServer's return ladder: -2 account-check transport, -3 account refused, -4 connect
    // transport, -5 status 105, -6 no usable machine (including 104), -7/-8 text
    // transport/refused, -9/-10 log-out transport/refused. The result is 1 when accepted and 0
    // when declined.
    RunTable({
        {"accepted",
         LogoutServer,
         {},
         0,
         1,
         {},
         11,
         kTexts.logoutTxt,
         true,
         {kJudge, kConnect, kExitText, kExit, kExitLog}},
        {"declined", LogoutServer, {}, 1, 0, {}, 11, kTexts.logoutTxt, false, {kJudge, kConnect, kExitText}},
        {"partner host sees the figures",
         LogoutServer,
         partner,
         1,
         0,
         {},
         11,
         R"({"type":1,"leftTime":3600,"refundMoney":0})",
         false,
         {kJudge, kConnect, kExitText}},
        {"account refused",
         LogoutServer,
         [](testbed::WebApi& api) { api.SetAccountStatus(kDefaultUser, 102, "余额不足"); },
         0,
         -3,
         {kCategoryTransport, 102, "余额不足"},
         0,
         "",
         false,
         {kJudge}},
        {"account check transport",
         LogoutServer,
         Answering(kJudge, ScriptedReply::Drop()),
         0,
         -2,
         {kCategoryTransport, kGotNothing, "连接服务鉴权HTTP请求失败"},
         0,
         "",
         false,
         {kJudge}},
        {"connect transport",
         LogoutServer,
         Answering(kConnect, ScriptedReply::Drop()),
         0,
         -4,
         {kCategoryTransport, kGotNothing, "连接服务HTTP请求超时"},
         0,
         "",
         false,
         {kJudge, kConnect}},
        {"status 104 goes on to the machine",
         LogoutServer,
         ConnectAnswers(104),
         0,
         -6,
         {kCategoryLocal, corelink::kErrBadData, "服务数据异常"},
         0,
         "",
         false,
         {kJudge, kConnect}},
        {"status 105",
         LogoutServer,
         ConnectAnswers(105),
         0,
         -5,
         {kCategoryService, 105, "暂无空闲机器，是否排队？"},
         0,
         "",
         false,
         {kJudge, kConnect}},
        {"status 100 without a machine",
         LogoutServer,
         ConnectAnswers(100, false),
         0,
         -6,
         {kCategoryLocal, corelink::kErrBadData, "服务数据异常"},
         0,
         "",
         false,
         {kJudge, kConnect}},
        {"text refused",
         LogoutServer,
         Answering(kExitText, ScriptedReply::Refuse(40021, "当前不可注销")),
         0,
         -8,
         {kCategoryTransport, 40021, "当前不可注销"},
         0,
         "",
         false,
         {kJudge, kConnect, kExitText}},
        {"text transport",
         LogoutServer,
         Answering(kExitText, ScriptedReply::Drop()),
         0,
         -7,
         {kCategoryTransport, kGotNothing, "注销申请HTTP请求失败"},
         0,
         "",
         false,
         {kJudge, kConnect, kExitText}},
        {"a success with a message still shows the text",
         LogoutServer,
         Answering(kExitText, ScriptedReply::Json(R"({"success":true,"status":7,"msg":"提示","txt":"请确认",)"
                                                  R"("data":null})")),
         1,
         0,
         {},
         11,
         "请确认",
         false,
         {kJudge, kConnect, kExitText}},
        {"log-out refused keeps the player",
         LogoutServer,
         Answering(kExit, ScriptedReply::Refuse(40022, "注销失败")),
         0,
         -10,
         {kCategoryTransport, corelink::kErrLogoutRefused, "注销失败"},
         11,
         kTexts.logoutTxt,
         false,
         {kJudge, kConnect, kExitText, kExit}},
        {"log-out transport keeps the player",
         LogoutServer,
         Answering(kExit, ScriptedReply::Drop()),
         0,
         -9,
         {kCategoryTransport, kGotNothing, "注销HTTP请求失败"},
         11,
         kTexts.logoutTxt,
         false,
         {kJudge, kConnect, kExitText, kExit}},
    });
}

TEST_F(MachineExitTest, LogoutServer2) {
    // An empty status for D2001 leaves the service status without an entry, so the export stops
    // after that one request.
    const Arrange noEntry = [](testbed::WebApi& api) { api.SetServiceStatus(kDefaultUser, "D2001", {}); };
    // A partner host that is not its own app gets the token error before any request.
    const Arrange partner = [](testbed::WebApi&) {
        corelink::Session().mode = 2;
        corelink::Session().ownApp = false;
    };
    // LogoutServer2's ladder: -2 no service or token, -3/-4 text transport/refused, -5/-6 log-out
    // transport/refused. A text refusal files the service category here, where LogoutServer files
    // transport.
    RunTable({
        {"accepted",
         LogoutServer2,
         {},
         0,
         1,
         {},
         11,
         kTexts.logoutTxt,
         true,
         {kServiceStatus, kExitText, kExit, kExitLog}},
        {"declined", LogoutServer2, {}, 1, 0, {}, 11, kTexts.logoutTxt, false, {kServiceStatus, kExitText}},
        {"partner host",
         LogoutServer2,
         partner,
         0,
         -2,
         {kCategoryToken, corelink::kErrToken, "SDK令牌校验失败"},
         0,
         "",
         false,
         {}},
        {"no service",
         LogoutServer2,
         noEntry,
         0,
         -2,
         {kCategoryService, 0, "获取用户服务状态数据错误"},
         0,
         "",
         false,
         {kServiceStatus}},
        {"text refused",
         LogoutServer2,
         Answering(kExitText, ScriptedReply::Refuse(40021, "当前不可注销")),
         0,
         -4,
         {kCategoryService, 40021, "当前不可注销"},
         0,
         "",
         false,
         {kServiceStatus, kExitText}},
        {"text transport",
         LogoutServer2,
         Answering(kExitText, ScriptedReply::Drop()),
         0,
         -3,
         {kCategoryTransport, kGotNothing, "注销申请HTTP请求失败"},
         0,
         "",
         false,
         {kServiceStatus, kExitText}},
        {"log-out refused keeps the player",
         LogoutServer2,
         Answering(kExit, ScriptedReply::Refuse(40022, "注销失败")),
         0,
         -6,
         {kCategoryService, corelink::kErrLogoutRefused, "注销失败"},
         11,
         kTexts.logoutTxt,
         false,
         {kServiceStatus, kExitText, kExit}},
        {"log-out transport keeps the player",
         LogoutServer2,
         Answering(kExit, ScriptedReply::Drop()),
         0,
         -5,
         {kCategoryTransport, kGotNothing, "注销HTTP请求失败"},
         11,
         kTexts.logoutTxt,
         false,
         {kServiceStatus, kExitText, kExit}},
    });
}

TEST_F(MachineExitTest, RestartServer) {
    // An accepted restart returns 0 and closes the player, with no exit log. Status 104 is a
    // service error (-5) here, whereas LogoutServer turns it into -6. A refused restart files
    // transport code 0.
    RunTable({
        {"accepted", RestartServer, {}, 0, 0, {}, 10, kRestartQuestion, true, {kJudge, kConnect, kRestart}},
        {"declined", RestartServer, {}, 1, 0, {}, 10, kRestartQuestion, false, {kJudge, kConnect}},
        {"account refused",
         RestartServer,
         [](testbed::WebApi& api) { api.SetAccountStatus(kDefaultUser, 103, "账户受限"); },
         0,
         -3,
         {kCategoryService, 103, "账户受限"},
         0,
         "",
         false,
         {kJudge}},
        {"status 104",
         RestartServer,
         ConnectAnswers(104),
         0,
         -5,
         {kCategoryService, 104, "当前服务暂不可用"},
         0,
         "",
         false,
         {kJudge, kConnect}},
        {"status 100 without a machine",
         RestartServer,
         ConnectAnswers(100, false),
         0,
         -6,
         {kCategoryLocal, corelink::kErrBadData, "服务数据异常"},
         0,
         "",
         false,
         {kJudge, kConnect}},
        {"restart refused keeps the player",
         RestartServer,
         Answering(kRestart, ScriptedReply::Refuse(40030, "重启失败")),
         0,
         -8,
         {kCategoryTransport, 0, "重启失败"},
         10,
         kRestartQuestion,
         false,
         {kJudge, kConnect, kRestart}},
        {"restart transport keeps the player",
         RestartServer,
         Answering(kRestart, ScriptedReply::Drop()),
         0,
         -7,
         {kCategoryTransport, kGotNothing, "重启服务HTTP请求失败"},
         10,
         kRestartQuestion,
         false,
         {kJudge, kConnect, kRestart}},
    });
}

TEST_F(MachineExitTest, ResetTimeslotServer) {
    // The percent signs, "%s" and "%d" must appear verbatim, never treated as a format.
    const std::string percent = "重置将清除100%的数据 %s %d";
    std::string wide;
    for (int i = 0; i < 700; ++i) wide += "重";  // 2100 bytes: cut to 341 characters
    // Builds an arrange step that sets only the reset text, leaving the other texts at their
    // defaults.
    const auto texts = [](std::string txt) {
        return [txt](testbed::WebApi& api) {
            testbed::MachineExitTexts t;
            t.resetTxt = txt;
            api.SetMachineExitTexts(t);
        };
    };
    // 341 three-byte characters make 1023 bytes; a 342nd would make 1026. The cut keeps only whole
    // characters.
    std::string cut;
    for (int i = 0; i < 341; ++i) cut += "重";
    // Reset's ladder: -5 status 104, -6 no machine, -7 text transport, -8 reset transport, -9 text
    // or reset refused. Even an accepted reset leaves the player running.
    RunTable({
        {"accepted",
         ResetTimeslotServer,
         {},
         0,
         0,
         {},
         13,
         kTexts.resetTxt,
         false,
         {kJudge, kConnect, kResetText, kReset}},
        {"declined",
         ResetTimeslotServer,
         {},
         1,
         0,
         {},
         13,
         kTexts.resetTxt,
         false,
         {kJudge, kConnect, kResetText}},
        {"a text with per cent signs is shown as sent",
         ResetTimeslotServer,
         texts(percent),
         1,
         0,
         {},
         13,
         percent,
         false,
         {kJudge, kConnect, kResetText}},
        {"a long text is cut at a character",
         ResetTimeslotServer,
         texts(wide),
         1,
         0,
         {},
         13,
         cut,
         false,
         {kJudge, kConnect, kResetText}},
        {"status 104",
         ResetTimeslotServer,
         ConnectAnswers(104),
         0,
         -5,
         {kCategoryService, 104, "当前服务暂不可用"},
         0,
         "",
         false,
         {kJudge, kConnect}},
        {"status 100 without a machine",
         ResetTimeslotServer,
         ConnectAnswers(100, false),
         0,
         -6,
         {kCategoryLocal, corelink::kErrBadData, "服务数据异常"},
         0,
         "",
         false,
         {kJudge, kConnect}},
        {"text refused",
         ResetTimeslotServer,
         Answering(kResetText, ScriptedReply::Refuse(40031, "不可重置")),
         0,
         -9,
         {kCategoryService, 40031, "不可重置"},
         0,
         "",
         false,
         {kJudge, kConnect, kResetText}},
        {"text transport",
         ResetTimeslotServer,
         Answering(kResetText, ScriptedReply::Drop()),
         0,
         -7,
         {kCategoryTransport, kGotNothing, "重置服务HTTP请求失败"},
         0,
         "",
         false,
         {kJudge, kConnect, kResetText}},
        {"reset refused",
         ResetTimeslotServer,
         Answering(kReset, ScriptedReply::Refuse(40032, "重置失败")),
         0,
         -9,
         {kCategoryService, 40032, "重置失败"},
         13,
         kTexts.resetTxt,
         false,
         {kJudge, kConnect, kResetText, kReset}},
        {"reset transport",
         ResetTimeslotServer,
         Answering(kReset, ScriptedReply::Drop()),
         0,
         -8,
         {kCategoryTransport, kGotNothing, "重置服务HTTP请求失败"},
         13,
         kTexts.resetTxt,
         false,
         {kJudge, kConnect, kResetText, kReset}},
    });
}

TEST_F(MachineExitTest, ResetTimeslotServer2) {
    std::string wide;
    for (int i = 0; i < 700; ++i) wide += "重";  // fits the larger buffer whole
    const Arrange wideText = [wide](testbed::WebApi& api) {
        testbed::MachineExitTexts t;
        t.resetTxt = wide;
        api.SetMachineExitTexts(t);
    };
    // ResetTimeslotServer2's ladder: -3/-4 text transport/refused, -5/-6 reset transport/refused.
    // The 2100-byte text that ResetTimeslotServer cut arrives whole here.
    RunTable({
        {"accepted",
         ResetTimeslotServer2,
         {},
         0,
         0,
         {},
         13,
         kTexts.resetTxt,
         false,
         {kServiceStatus, kResetText, kReset}},
        {"declined",
         ResetTimeslotServer2,
         {},
         1,
         0,
         {},
         13,
         kTexts.resetTxt,
         false,
         {kServiceStatus, kResetText}},
        {"a long text is shown whole",
         ResetTimeslotServer2,
         wideText,
         1,
         0,
         {},
         13,
         wide,
         false,
         {kServiceStatus, kResetText}},
        {"text refused",
         ResetTimeslotServer2,
         Answering(kResetText, ScriptedReply::Refuse(40031, "不可重置")),
         0,
         -4,
         {kCategoryService, 40031, "不可重置"},
         0,
         "",
         false,
         {kServiceStatus, kResetText}},
        {"text transport",
         ResetTimeslotServer2,
         Answering(kResetText, ScriptedReply::Drop()),
         0,
         -3,
         {kCategoryTransport, kGotNothing, "重置服务HTTP请求失败"},
         0,
         "",
         false,
         {kServiceStatus, kResetText}},
        {"reset refused",
         ResetTimeslotServer2,
         Answering(kReset, ScriptedReply::Refuse(40032, "重置失败")),
         0,
         -6,
         {kCategoryService, 40032, "重置失败"},
         13,
         kTexts.resetTxt,
         false,
         {kServiceStatus, kResetText, kReset}},
        {"reset transport",
         ResetTimeslotServer2,
         Answering(kReset, ScriptedReply::Drop()),
         0,
         -5,
         {kCategoryTransport, kGotNothing, "重置服务HTTP请求失败"},
         13,
         kTexts.resetTxt,
         false,
         {kServiceStatus, kResetText, kReset}},
    });
}

// Once the service took the step, a player that has not opened the pipes, which the close cannot
// reach, is ended by its process: the machine it shows is gone.
TEST_F(MachineExitTest, AnAcceptedStepEndsAPlayerThatHasNotLinkedByItsProcess) {
    const struct {
        const char* name;
        Export run;
        int question;
        int result;
    } steps[] = {
        {"LogoutServer", LogoutServer, EVENT_CODE_CONFIRM_LOGOUT, 1},
        {"LogoutServer2", LogoutServer2, EVENT_CODE_CONFIRM_LOGOUT, 1},
        {"RestartServer", RestartServer, EVENT_CODE_CONFIRM_RESTART, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The player is launched unlinked, and 0 accepts each step. ExpectEndedBeforeItLinked then
        // checks that its process ended, since the pipe close cannot reach it.
        FreshCase(false);
        EventLog::Instance().Answer(step.question, 0);
        EXPECT_EQ(step.run(kSessionToken, kProduct), step.result) << corelink::ReadLastError().message;
        ExpectEndedBeforeItLinked();
    }
}

// The test bed gives the machine back only on the accepted log-out, and refuses to talk about it
// afterwards.
TEST_F(MachineExitTest, AnAcceptedLogOutReleasesTheMachineItNamed) {
    EventLog::Instance().Answer(EVENT_CODE_CONFIRM_LOGOUT, 0);
    // An accepted LogoutServer2 returns 1.
    ASSERT_EQ(LogoutServer2(kSessionToken, kProduct), 1);
    const std::vector<testbed::RecordedRequest> exits = api_->RequestsTo(kExit);
    ASSERT_EQ(exits.size(), 1u);
    // The second form field is the cid as the service status gives it: only the number, without
    // the "c-" prefix.
    const std::string cid = exits[0].form[1].second;
    EXPECT_EQ(held_.cid, "c-" + cid);  // the service status names the machine by its number
    EXPECT_EQ(Connections().released, std::vector<std::string>{held_.cid});

    // Once the machine is released, a second log-out fails at the text request with service error
    // 40013.
    EXPECT_EQ(LogoutServer2(kSessionToken, kProduct), -4);
    ExpectError({kCategoryService, 40013, "连接不存在"});
}

TEST_F(MachineExitTest, RequestsCarryTheMachineSignedAndTheExitStatisticsTheUser) {
    EventLog::Instance().Answer(EVENT_CODE_CONFIRM_LOGOUT, 0);
    ASSERT_EQ(LogoutServer(kSessionToken, kProduct), 1);
    ASSERT_TRUE(api_->WaitForRequest(kExitLog, 5s));
    // LogoutServer takes its machine from the connect answer, so its forms carry the full
    // handed-out cid.
    const std::string cid = Connections().handedOut.back().cid;
    for (const char* path : {kExitText, kExit}) {
        SCOPED_TRACE(path);
        const testbed::RecordedRequest r = api_->RequestsTo(path).at(0);
        EXPECT_EQ(r.authVerdict, "ok");
        EXPECT_EQ(r.form,
                  (testbed::FormFields{{"c_type", "1"}, {"cid", cid}, {"auth", r.form.back().second}}));
    }
    const testbed::RecordedRequest log = api_->RequestsTo(kExitLog).at(0);
    EXPECT_EQ(log.host, "productionStatistics");
    EXPECT_EQ(log.authVerdict, "ok");
    // The statistics go to the productionStatistics host. They carry the action, a delay of
    // "10ms", an empty service IP and the user name, and are signed like the other requests.
    EXPECT_EQ(log.form, (testbed::FormFields{{"actionSign", "exit_server"},
                                             {"delayTime", "10ms"},
                                             {"deviceSign", "flow"},
                                             {"serviceIp", ""},
                                             {"uname", kDefaultUser},
                                             {"auth", log.form.back().second}}));
}

TEST_F(MachineExitTest, SwitchTimeslotMode) {
    const struct {
        const char* name;
        int switchType;
        std::optional<ScriptedReply> reply;
        int result;
        Expected error;
    } cases[] = {
        {"to the time-slot package", 1, std::nullopt, 0, {}},
        {"to paying by usage", 0, std::nullopt, 0, {}},
        {"refused", 1, ScriptedReply::Refuse(40040, "切换失败"), -3, {kCategoryService, 40040, "切换失败"}},
        {"transport",
         1,
         ScriptedReply::Drop(),
         -2,
         {kCategoryTransport, kGotNothing, "包时段切换HTTP请求失败"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCase();
        if (c.reply) api_->Script(kSwitch, *c.reply);
        EXPECT_EQ(SwitchTimeslotMode(kSessionToken, c.switchType), c.result);
        ExpectError(c.error);
        const std::vector<testbed::RecordedRequest> sent = api_->RequestsTo(kSwitch);
        ASSERT_EQ(sent.size(), 1u);
        // After a launch, the switch names the held machine's cid, unlike the empty cid before any
        // session.
        EXPECT_EQ(sent[0].form, (testbed::FormFields{{"cid", held_.cid},
                                                     {"partner_data", "ovchannel"},
                                                     {"switch_type", std::to_string(c.switchType)},
                                                     {"auth", sent[0].form.back().second}}));
        EXPECT_EQ(sent[0].authVerdict, "ok");
        // No outcome of the switch, whether success, refusal or transport failure, may close the
        // player.
        ExpectPlayerClosed(false);
    }
}

// The time-slot messages of the player reach the service through the same export.
TEST_F(MachineExitTest, TheTimeSlotThreadSwitchesThroughTheExport) {
    // The time-slot event is answered 0, the end-of-time-slot message is fed in, and the switch to
    // usage billing should follow.
    EventLog::Instance().Answer(EVENT_CODE_TIME_SLOT, 0);
    corelink::TimeSlotPushProc(R"({"type":"push_endtimeslot","data":{"msg":"包时段已结束"}})");
    // The switch runs on the time-slot thread, so the test waits for the usage notice instead of
    // reading it at once.
    const std::vector<RaisedEvent> notices = EventLog::Instance().WaitFor(EVENT_CODE_USAGE_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].data, "转换到按量消费成功！");
    const std::vector<testbed::RecordedRequest> sent = api_->RequestsTo(kSwitch);
    ASSERT_EQ(sent.size(), 1u);
    // The third form field, switch_type, is "0": the ended package falls back to paying by usage.
    EXPECT_EQ(sent[0].form[2].second, "0");
}

}  // namespace
