// Log-out, restart and system reset of the user's machine through CoreLink's C interface: a
// signed-in user holds a machine at the test bed, is asked through the event callback and
// answers; the service's side shows what was sent, in order, and which machine went back.
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "CoreLinkFixture.h"

namespace {

using namespace std::chrono_literals;
using testbed::kDefaultUser;
using testbed::ScriptedReply;

// The product code every export in this file is called with, matching the connect plan set in
// SetUp.
constexpr char kProduct[] = "D2001";
// Request paths on the test bed. Sent keeps only requests to these, so the rows can list the
// expected calls in order.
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

// One confirmation the event callback received: its event code and the text passed with it.
struct Asked {
    int code;
    std::string text;
};

// g_asked and g_answer are shared between the test body and the event callback, so every access
// takes g_mutex.
std::mutex g_mutex;
std::vector<Asked> g_asked;
// What Answer returns for a confirmation. Per the rows, 0 accepts and 1 declines. SetUp sets 1 and
// each table row sets its own value.
int g_answer = 1;

// Records the confirmations and answers them as the test says; declines everything else.
int Answer(int code, const void* data, int length, int, int) {
    // Events other than the three confirmations are neither recorded nor counted, and get 1.
    if (code != EVENT_CODE_CONFIRM_RESTART && code != EVENT_CODE_CONFIRM_LOGOUT &&
        code != EVENT_CODE_CONFIRM_RESET) {
        return 1;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // The text is copied from data using length, and is empty when there is no data or the length
    // is not positive.
    g_asked.push_back(
        Asked{code, data && length > 0 ? std::string(static_cast<const char*>(data), length) : ""});
    return g_answer;
}

// The user declines to resume the running session, so the service keeps the machine for them.
int DeclineResume(int code, const char*, int) { return code == CONNECT_CODE_RESUME_SESSION ? 1 : 0; }

class MachineExitEndToEndTest : public CoreLinkTest {
  protected:
    // Resets the shared answer state before signing in, so nothing from an earlier test leaks into
    // this one's callback.
    void SetUp() override {
        CoreLinkTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_asked.clear();
            g_answer = 1;
        }
        StartAndSignIn(Answer);
        testbed::ConnectPlan plan;
        // A single status 100 makes the connect hand out one machine, which the exports later act
        // on.
        plan.statuses = {100};
        api_->SetConnectPlan(kDefaultUser, kProduct, plan);
        // DeclineResume keeps the running session from being resumed, so the service holds the
        // machine for the user.
        ASSERT_EQ(ConnectServer(token_.c_str(), kProduct, DeclineResume, "", 0), 0) << LastError().message;
        // Exactly one machine is handed out; the released check at the end of each row compares
        // against it.
        ASSERT_EQ(api_->Connections(kDefaultUser).handedOut.size(), 1u);
        // Clears the record so that Sent sees only what the export under test sends.
        api_->ClearRecord();
    }

    // The requests of these exports, in the order they were sent.
    static std::vector<std::string> Sent() {
        // The set is built once and reused by every call.
        static const std::set<std::string> ours = {kJudge,   kConnect,   kServiceStatus, kExitText, kExit,
                                                   kRestart, kResetText, kReset,         kSwitch,   kExitLog};
        std::vector<std::string> paths;
        for (const testbed::RecordedRequest& r : api_->Requests()) {
            if (ours.count(r.path)) paths.push_back(r.path);
        }
        return paths;
    }

    // Returns a copy taken under the lock, so the caller can inspect it while the callback may
    // still append.
    static std::vector<Asked> AskedSoFar() {
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_asked;
    }
};

struct Row {
    const char* name;
    int (*run)(const char*, const char*);
    std::function<void(testbed::WebApi&)> arrange;
    // The value the event callback returns for this row's question.
    int answer;
    // The export's expected return value. Only an accepted log-out returns 1; an accepted restart
    // or reset returns 0.
    int result;
    LastErrorSeen error;  // category -1: not looked at
    // The confirmation expected to be raised; 0 means none is raised.
    int askedCode;
    std::vector<std::string> requests;
    bool released;  // the machine the export found went back to the service
};

// gtest prints a failing parameter through this, so a failure names the row, not its raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const std::vector<Row>& Rows() {
    // Builds an arrange step that scripts a refusal with the given status and message for one
    // path. It captures by copy so it outlives this call.
    const auto refuse = [](const char* path, int status, const char* msg) {
        return [=](testbed::WebApi& api) { api.Script(path, ScriptedReply::Refuse(status, msg)); };
    };
    // Exports ending in 2 start with the service status; the others first check the account and
    // connect. A declined question stops after the text request. Only the accepted log-outs send
    // the exit log and release the machine. When the text request is refused, no question is
    // raised.
    static const std::vector<Row> rows = {
        {"log-out accepted",
         LogoutServer2,
         {},
         0,
         1,
         {-1, 0, ""},
         EVENT_CODE_CONFIRM_LOGOUT,
         {kServiceStatus, kExitText, kExit, kExitLog},
         true},
        {"log-out declined",
         LogoutServer2,
         {},
         1,
         0,
         {-1, 0, ""},
         EVENT_CODE_CONFIRM_LOGOUT,
         {kServiceStatus, kExitText},
         false},
        {"log-out refused",
         LogoutServer2,
         refuse(kExit, 40022, "注销失败"),
         0,
         -6,
         {CORELINK_CAT_SERVICE, CORELINK_ERR_LOGOUT_REFUSED, "注销失败"},
         EVENT_CODE_CONFIRM_LOGOUT,
         {kServiceStatus, kExitText, kExit},
         false},
        {"log-out text refused",
         LogoutServer2,
         refuse(kExitText, 40021, "当前不可注销"),
         0,
         -4,
         {CORELINK_CAT_SERVICE, 40021, "当前不可注销"},
         0,
         {kServiceStatus, kExitText},
         false},
        {"log-out by the connect answer",
         LogoutServer,
         {},
         0,
         1,
         {-1, 0, ""},
         EVENT_CODE_CONFIRM_LOGOUT,
         {kJudge, kConnect, kExitText, kExit, kExitLog},
         true},
        {"restart accepted",
         RestartServer,
         {},
         0,
         0,
         {-1, 0, ""},
         EVENT_CODE_CONFIRM_RESTART,
         {kJudge, kConnect, kRestart},
         false},
        {"restart declined",
         RestartServer,
         {},
         1,
         0,
         {-1, 0, ""},
         EVENT_CODE_CONFIRM_RESTART,
         {kJudge, kConnect},
         false},
        {"restart refused",
         RestartServer,
         refuse(kRestart, 40030, "重启失败"),
         0,
         -8,
         {CORELINK_CAT_TRANSPORT, 0, "重启失败"},
         EVENT_CODE_CONFIRM_RESTART,
         {kJudge, kConnect, kRestart},
         false},
        {"reset accepted",
         ResetTimeslotServer2,
         {},
         0,
         0,
         {-1, 0, ""},
         EVENT_CODE_CONFIRM_RESET,
         {kServiceStatus, kResetText, kReset},
         false},
        {"reset declined",
         ResetTimeslotServer2,
         {},
         1,
         0,
         {-1, 0, ""},
         EVENT_CODE_CONFIRM_RESET,
         {kServiceStatus, kResetText},
         false},
        {"reset refused",
         ResetTimeslotServer,
         refuse(kReset, 40032, "重置失败"),
         0,
         -9,
         {CORELINK_CAT_SERVICE, 40032, "重置失败"},
         EVENT_CODE_CONFIRM_RESET,
         {kJudge, kConnect, kResetText, kReset},
         false},
    };
    return rows;
}

class MachineExitTableTest : public MachineExitEndToEndTest, public ::testing::WithParamInterface<Row> {};

// Each row arranges the service, sets the answer, runs the export, and then checks the last error,
// the question, the requests and the release.
TEST_P(MachineExitTableTest, ResultErrorQuestionAndRequests) {
    const Row& row = GetParam();
    // Arrange runs before the export, so scripted replies are in place for its first request.
    if (row.arrange) row.arrange(*api_);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Written under the lock because the callback reads g_answer.
        g_answer = row.answer;
    }
    EXPECT_EQ(row.run(token_.c_str(), kProduct), row.result);
    // A category of -1 marks a row whose last error is not checked.
    if (row.error.category != -1) {
        const LastErrorSeen error = LastError();
        EXPECT_EQ(error.category, row.error.category);
        EXPECT_EQ(error.code, row.error.code);
        EXPECT_EQ(error.message, row.error.message);
    }
    const std::vector<Asked> asked = AskedSoFar();
    // Exactly one question is allowed, and it must be the row's code.
    if (row.askedCode) {
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].code, row.askedCode);
    } else {
        EXPECT_TRUE(asked.empty());
    }
    // The exit statistics are sent on a thread of CoreLink's after an accepted log-out; CloseCoreLink
    // joins it, so nothing of the export arrives later.
    if (row.result == 1) {
        EXPECT_TRUE(api_->WaitForRequest(kExitLog, 5s));
    }
    // Closing before Sent means CoreLink's threads are joined, so the request list is complete.
    CloseCoreLink(token_.c_str());
    token_.clear();
    EXPECT_EQ(Sent(), row.requests);
    // The service status names the held machine; the connect answer hands out the one it names.
    const testbed::ConnectionRecord record = api_->Connections(kDefaultUser);
    // The cid of the last handed-out machine. It must be the only released machine when the row
    // releases one; otherwise released must be empty.
    const std::vector<std::string> expected{record.handedOut.back().cid};
    EXPECT_EQ(record.released, row.released ? expected : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Exports, MachineExitTableTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             // gtest needs identifier-like names, so each non-alphanumeric
                             // character becomes '_', e.g. "log-out accepted" turns into
                             // "log_out_accepted".
                             std::string name = row.param.name;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

// The answer stays 1 from SetUp, so each question is declined and each export returns 0.
TEST_F(MachineExitEndToEndTest, TheQuestionsCarryTheServicesTextsAndTheFixedRestartText) {
    testbed::MachineExitTexts texts;
    // The service texts contain '%' and "%s", and must reach the callback unformatted.
    texts.logoutTxt = "注销后将退还剩余时长 50%";
    texts.resetTxt = "重置将清除系统盘 %s";
    api_->SetMachineExitTexts(texts);
    EXPECT_EQ(LogoutServer2(token_.c_str(), kProduct), 0);
    EXPECT_EQ(RestartServer(token_.c_str(), kProduct), 0);
    EXPECT_EQ(ResetTimeslotServer2(token_.c_str(), kProduct), 0);
    const std::vector<Asked> asked = AskedSoFar();
    // One question per export, in call order: log-out, restart, reset.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].text, texts.logoutTxt);
    // The restart question is fixed text, not taken from the service.
    EXPECT_EQ(asked[1].text, "确认重启？重启服务将需要1~2分钟左右。");
    EXPECT_EQ(asked[2].text, texts.resetTxt);
}

// No player was started in this process: the switch names no machine, and the service refuses
// it although the user holds one.
TEST_F(MachineExitEndToEndTest, SwitchingTheBillingModeBeforeAnySessionNamesNoMachine) {
    // -3 comes with the service's own error: code 40013 in the service category.
    EXPECT_EQ(SwitchTimeslotMode(token_.c_str(), 1), -3);
    ExpectLastError("switch", CORELINK_CAT_SERVICE, 40013, "连接不存在");
    const std::vector<testbed::RecordedRequest> sent = api_->RequestsTo(kSwitch);
    ASSERT_EQ(sent.size(), 1u);
    // The first form field is cid, and it is empty because no player start has recorded a machine.
    EXPECT_EQ(sent[0].form[0], (std::pair<std::string, std::string>{"cid", ""}));
    // The request is still signed correctly; the refusal comes from the service, not from the auth
    // check.
    EXPECT_EQ(sent[0].authVerdict, "ok");
}

TEST_F(MachineExitEndToEndTest, AWrongTokenIsRefusedBeforeAnyRequest) {
    // Every export, and the switch after it, rejects the wrong token with -1 and the token error.
    for (auto run : {LogoutServer, LogoutServer2, RestartServer, ResetTimeslotServer, ResetTimeslotServer2}) {
        EXPECT_EQ(run("not-the-token", kProduct), -1);
        EXPECT_EQ(LastError().code, CORELINK_ERR_TOKEN);
    }
    EXPECT_EQ(SwitchTimeslotMode("not-the-token", 1), -1);
    // SetUp cleared the record, so an empty Sent shows that none of these calls reached the
    // service.
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
