// The log-out, restart, system-reset and exit-statistics rows of the web API, driven by a plain
// libcurl client: what they refuse, what they answer, and the machine given back.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <utility>
#include <vector>

#include "FormClient.h"
#include "testbed/Codec.h"
#include "testbed/WebApi.h"

namespace testbed {
namespace {

using form::Body;
using form::Fields;
using form::Post;
using form::SignedBody;

// Paths of the rows under test. Call appends each to the base address of a host, which is
// "testApi" unless the caller names another; the tests send kExitLog to "productionStatistics".
constexpr char kConnect[] = "/api/index.php/service/connect_service_choice";
constexpr char kExitText[] = "/api/index.php/serverMange/exit_server_txt";
constexpr char kExit[] = "/api/index.php/serverMange/exit_server";
constexpr char kRestart[] = "/api/index.php/serverMange/restart";
constexpr char kResetText[] = "/api/index.php/serverMange/switchSystemText";
constexpr char kReset[] = "/api/index.php/serverMange/switchSystem";
constexpr char kSwitch[] = "/api/index.php/service/switchStatus";
constexpr char kExitLog[] = "/api/v1/delaylog";
// SetUp gives this token to the default user, and Connect sends it in the token field, so connect
// requests carry the token the API now holds for that user.
constexpr char kUserToken[] = "ut-exit-31";

class MachineExitEndpointsTest : public ::testing::Test {
  protected:
    // The API must be started before the default user can be looked up, copied, given kUserToken
    // and added back.
    void SetUp() override {
        api_.Start();
        TestUser user = *api_.User(kDefaultUser);
        user.userToken = kUserToken;
        api_.AddUser(user);
    }

    // Signs the fields with the API's signing key unless sign is false, posts them, and parses the
    // reply. A reply that is not JSON leaves a document that is not an object, so callers check
    // IsObject before reading fields.
    rapidjson::Document Call(const std::string& path, const Fields& fields, bool sign = true,
                             const std::string& host = "testApi") {
        const std::string body = sign ? SignedBody(fields, api_.Keys().signing) : Body(fields);
        rapidjson::Document json;
        json.Parse(Post(api_.BaseOf(host) + path, body).c_str());
        return json;
    }

    // The answer depends on the connect plan set for the default user and product P1 before the
    // call.
    rapidjson::Document Connect() {
        return Call(kConnect, {{"productcode", "P1"},
                               {"time_slot_in", "false"},
                               {"time_slot_notice", "0"},
                               {"token", kUserToken},
                               {"uname", kDefaultUser},
                               {"versionNum", "1"},
                               {"version_code", ""},
                               {"vip", "0"}});
    }

    // A machine handed out to the default user, as the connect answer names it.
    std::string HandOut() {
        // A plan answering 100 makes the connect reply list the machine in data.ser_data. The plan
        // must be set before Connect, and the first entry's cid is returned.
        ConnectPlan plan;
        plan.statuses = {100};
        api_.SetConnectPlan(kDefaultUser, "P1", plan);
        return Connect()["data"]["ser_data"][0]["cid"].GetString();
    }

    // c_type defaults to "1". The first test shows "2" refused on the exit row, and the exit text
    // answers data.type 1.
    static Fields Exit(const std::string& cid, const std::string& cType = "1") {
        return {{"c_type", cType}, {"cid", cid}};
    }

    // The delay carries its unit, as in "10ms". The first test shows a bare "10" and an unknown
    // user both refused with 1002.
    static Fields ExitLog(const std::string& delay, const std::string& user = kDefaultUser) {
        return {{"actionSign", "exit_server"},
                {"delayTime", delay},
                {"deviceSign", "flow"},
                {"serviceIp", ""},
                {"uname", user}};
    }

    WebApi api_;
};

// Every case must fail with its own status, and afterwards the default user's released list must
// still be empty, so no refusal gave the machine back.
TEST_F(MachineExitEndpointsTest, RefusesWhatTheServiceWould) {
    // A real machine is handed out first, so the cases that name its cid fail on signing or
    // parameters, not on the lookup.
    const std::string cid = HandOut();
    struct Case {
        const char* label;
        const char* path;
        Fields fields;
        bool sign;
        int status;
        // Only the statistics cases override this default host.
        const char* host = "testApi";
    } cases[] = {
        {"exit text unsigned", kExitText, Exit(cid), false, 1001},
        {"exit text of no connection", kExitText, Exit("c-404"), true, 40013},
        {"exit with another c_type", kExit, Exit(cid, "2"), true, 1002},
        {"restart without c_type", kRestart, {{"cid", cid}}, true, 1002},
        {"reset text of no connection", kResetText, {{"cid", "404"}}, true, 40013},
        {"reset unsigned", kReset, {{"cid", cid}}, false, 1001},
        {"switch to no known mode", kSwitch, {{"cid", cid}, {"switch_type", "2"}}, true, 1002},
        {"switch of no machine",
         kSwitch,
         {{"cid", ""}, {"partner_data", "ovchannel"}, {"switch_type", "1"}},
         true,
         40013},
        {"switch of no machine unsigned",
         kSwitch,
         {{"cid", ""}, {"partner_data", "ovchannel"}, {"switch_type", "1"}},
         false,
         1001},
        {"statistics unsigned", kExitLog, ExitLog("10ms"), false, 1001, "productionStatistics"},
        {"statistics without a unit", kExitLog, ExitLog("10"), true, 1002, "productionStatistics"},
        {"statistics of nobody", kExitLog, ExitLog("10ms", "nobody"), true, 1002, "productionStatistics"},
    };
    for (const Case& c : cases) {
        const rapidjson::Document json = Call(c.path, c.fields, c.sign, c.host);
        // ASSERT leaves the test at the first non-JSON reply, so the field reads below never touch
        // it.
        ASSERT_TRUE(json.IsObject()) << c.label;
        EXPECT_FALSE(json["success"].GetBool()) << c.label;
        EXPECT_EQ(json["status"].GetInt(), c.status) << c.label;
    }
    EXPECT_TRUE(api_.Connections(kDefaultUser).released.empty());
}

TEST_F(MachineExitEndpointsTest, TheExitGivesTheMachineBackAndNothingMoreIsDoneWithIt) {
    // The texts are set before the machine is handed out. The exit text must return them
    // unchanged, with type 1.
    MachineExitTexts texts;
    texts.logoutTxt = "确认注销？";
    texts.leftTime = 1800;
    texts.refundMoney = 12;
    api_.SetMachineExitTexts(texts);
    const std::string cid = HandOut();

    const rapidjson::Document told = Call(kExitText, Exit(cid));
    ASSERT_TRUE(told["success"].GetBool());
    EXPECT_EQ(std::string(told["txt"].GetString()), "确认注销？");
    EXPECT_EQ(told["data"]["type"].GetInt(), 1);
    EXPECT_EQ(told["data"]["leftTime"].GetInt(), 1800);
    EXPECT_EQ(told["data"]["refundMoney"].GetInt(), 12);
    // Restart answers success but releases nothing, as the next check shows.
    EXPECT_TRUE(Call(kRestart, Exit(cid))["success"].GetBool());
    EXPECT_TRUE(api_.Connections(kDefaultUser).released.empty());

    const rapidjson::Document done = Call(kExit, Exit(cid));
    ASSERT_TRUE(done["success"].GetBool());
    EXPECT_EQ(std::string(done["data"]["ser_id"].GetString()), cid);
    // Exit releases exactly this cid, once.
    EXPECT_EQ(api_.Connections(kDefaultUser).released, std::vector<std::string>{cid});

    // Once given back, the connection is gone, so each of these rows answers 40013, the same
    // status as for an unknown cid.
    for (const char* path : {kExitText, kExit, kRestart, kResetText}) {
        EXPECT_EQ(Call(path, Exit(cid))["status"].GetInt(), 40013) << path;
    }
}

// A service that offers the held machine: a user who still holds one of the product is told so
// (100) with that machine, never asked to confirm a new connection; once it was given back the
// plan answers again.
TEST_F(MachineExitEndpointsTest, TheMachineStillHeldIsNamedUntilItIsGivenBack) {
    // A plan answering 107 that offers the held machine. Before anything is held, connect answers
    // 107.
    ConnectPlan plan;
    plan.statuses = {107};
    plan.offersHeld = true;
    api_.SetConnectPlan(kDefaultUser, "P1", plan);
    EXPECT_EQ(Connect()["status"].GetInt(), 107);
    // The machine is handed out through the API directly, not through a connect.
    const std::string cid = api_.HandOutMachine(kDefaultUser, "P1").cid;
    // Asking twice shows the held machine is named on every connect, not only the first.
    for (int again = 0; again < 2; ++again) {
        const rapidjson::Document held = Connect();
        EXPECT_EQ(held["status"].GetInt(), 100);
        ASSERT_EQ(held["data"]["ser_data"].Size(), 1u);
        EXPECT_EQ(std::string(held["data"]["ser_data"][0]["cid"].GetString()), cid);
    }
    ASSERT_TRUE(Call(kExit, Exit(cid))["success"].GetBool());
    const rapidjson::Document fresh = Connect();
    EXPECT_EQ(fresh["status"].GetInt(), 107);
    EXPECT_EQ(fresh["data"]["ser_data"].Size(), 0u);
    // A handedOut count of one shows that none of the connects handed out a second machine.
    EXPECT_EQ(api_.Connections(kDefaultUser).handedOut.size(), 1u);
}

// The user's service status names a machine by the number of its cid.
TEST_F(MachineExitEndpointsTest, AMachineIsKnownByItsNumberToo) {
    MachineExitTexts texts;
    texts.resetTxt = "重置将清除 100% 的数据";
    api_.SetMachineExitTexts(texts);
    const std::string cid = HandOut();
    // The number runs from the cid's first digit to its end; a cid "c-17" would give "17". A cid
    // with no digit makes find_first_of return npos, and substr then throws std::out_of_range.
    const std::string number = cid.substr(cid.find_first_of("0123456789"));

    const rapidjson::Document question = Call(kResetText, {{"cid", number}});
    ASSERT_TRUE(question["success"].GetBool());
    // The reset text has non-ASCII characters and a percent sign, and must come back byte for byte
    // in msg.
    EXPECT_EQ(std::string(question["msg"].GetString()), texts.resetTxt);
    EXPECT_TRUE(Call(kReset, {{"cid", number}})["success"].GetBool());
    EXPECT_TRUE(Call(kExit, Exit(number))["success"].GetBool());
    // Released by number, the machine is still recorded under its full cid.
    EXPECT_EQ(api_.Connections(kDefaultUser).released, std::vector<std::string>{cid});
}

TEST_F(MachineExitEndpointsTest, SwitchesEitherWayAndTakesTheExitStatistics) {
    const std::string cid = HandOut();
    // Both switch types are accepted; the first test shows "2" refused with 1002.
    for (const char* type : {"0", "1"}) {
        const rapidjson::Document json =
            Call(kSwitch, {{"cid", cid}, {"partner_data", "ovchannel"}, {"switch_type", type}});
        EXPECT_TRUE(json["success"].GetBool()) << type;
    }
    EXPECT_TRUE(Call(kExitLog, ExitLog("10ms"), true, "productionStatistics")["success"].GetBool());
    // The last request recorded on the statistics path passed the signature check.
    EXPECT_EQ(api_.RequestsTo(kExitLog).back().authVerdict, "ok");
}

}  // namespace
}  // namespace testbed
