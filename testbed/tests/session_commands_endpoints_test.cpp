// The session commands' rows of the web API, driven by a plain libcurl client: the services a
// user holds and the repair of a machine's connection.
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

constexpr char kInUse[] = "/api/index.php/service/list_inuse_service";
constexpr char kRepair[] = "/api/index.php/serverMange/repair_server_connect";
constexpr char kConnect[] = "/api/index.php/service/connect_service_choice";
constexpr char kExit[] = "/api/index.php/serverMange/exit_server";
// SetUp gives the default user this token. The stale-token case sends another one.
constexpr char kUserToken[] = "ut-session-77";

rapidjson::Document Json(const std::string& text) {
    rapidjson::Document json;
    // Text that does not parse leaves a document that is not an object. This is why
    // RefusesWhatTheServiceWould checks IsObject before reading members.
    json.Parse(text.c_str());
    return json;
}

class SessionCommandEndpointsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // api_ is a member, so each test starts its own WebApi with fresh state.
        api_.Start();
        TestUser user = *api_.User(kDefaultUser);
        // Copies the default user and replaces its token, then stores it back. Requests with
        // kUserToken then name a known user.
        user.userToken = kUserToken;
        api_.AddUser(user);
    }

    rapidjson::Document Api(const std::string& path, const Fields& fields, bool sign = true) {
        // The unsigned variant sends a plain form body. The cases expecting 1001 use it.
        const std::string body = sign ? SignedBody(fields, api_.Keys().signing) : Body(fields);
        return Json(Post(api_.BaseOf("testApi") + path, body));
    }

    // The client's connect request for a product, as the default user.
    rapidjson::Document Connect(const std::string& product) {
        // Fields are in alphabetical key order. The reply's status follows the ConnectPlan set for
        // the user and product.
        return Api(kConnect, {{"productcode", product},
                              {"time_slot_in", "false"},
                              {"time_slot_notice", "0"},
                              {"token", kUserToken},
                              {"uname", kDefaultUser},
                              {"versionNum", "1"},
                              {"version_code", ""},
                              {"vip", "0"}});
    }

    // The defaults name the default user with its current token. Passing another token gives the
    // stale-token case.
    static Fields InUse(const std::string& token = kUserToken) {
        return {{"mark", "16"}, {"token", token}, {"uname", kDefaultUser}, {"version", "6.2.2.24"}};
    }

    WebApi api_;
};

TEST_F(SessionCommandEndpointsTest, RefusesWhatTheServiceWould) {
    struct Case {
        const char* label;
        const char* path;
        Fields fields;
        bool sign;
        int status;
    } cases[] = {
        {"list unsigned", kInUse, InUse(), false, 1001},
        {"list with a stale token", kInUse, InUse("ut-old"), true, 40003},
        {"list of nobody",
         kInUse,
         {{"mark", "16"}, {"token", "t"}, {"uname", "x"}, {"version", "1"}},
         true,
         40004},
        {"list without version",
         kInUse,
         {{"mark", "16"}, {"token", kUserToken}, {"uname", kDefaultUser}},
         true,
         1002},
        {"repair unsigned", kRepair, {{"cid", "c-1"}}, false, 1001},
        {"repair of no connection", kRepair, {{"cid", "c-404"}}, true, 40013},
    };
    for (const Case& c : cases) {
        const rapidjson::Document json = Api(c.path, c.fields, c.sign);
        // The label is printed with any failing check. The assertion stops the test before members
        // of a non-object are read.
        ASSERT_TRUE(json.IsObject()) << c.label;
        EXPECT_FALSE(json["success"].GetBool()) << c.label;
        EXPECT_EQ(json["status"].GetInt(), c.status) << c.label;
    }
}

TEST_F(SessionCommandEndpointsTest, ListsAndRepairsTheMachinesHandedOut) {
    const rapidjson::Document none = Api(kInUse, InUse());
    ASSERT_TRUE(none["success"].GetBool());
    // With nothing handed out, the list still succeeds and returns an empty data array.
    EXPECT_EQ(none["data"].Size(), 0u);

    ConnectPlan plan;
    // A plan with the single status 100 makes the connect succeed and hand out a machine whose cid
    // the reply carries.
    plan.statuses = {100};
    api_.SetConnectPlan(kDefaultUser, "P1", plan);
    const rapidjson::Document connected = Connect("P1");
    ASSERT_EQ(connected["status"].GetInt(), 100);
    const std::string cid = connected["data"]["ser_data"][0]["cid"].GetString();

    const rapidjson::Document listed = Api(kInUse, InUse());
    EXPECT_EQ(listed["status"].GetInt(), 100) << "services in use";
    ASSERT_EQ(listed["data"].Size(), 1u);
    const auto& service = listed["data"][0];
    EXPECT_EQ(std::string(service["cid"].GetString()), cid);
    EXPECT_EQ(std::string(service["productcode"].GetString()), "P1");
    // The listing leaves out each machine's pwd and session_key.
    EXPECT_FALSE(service.HasMember("pwd"));
    EXPECT_FALSE(service.HasMember("session_key"));

    EXPECT_TRUE(Api(kRepair, {{"cid", cid}})["success"].GetBool());
    // The last request recorded for the repair path passed its signature check.
    EXPECT_EQ(api_.RequestsTo(kRepair).back().authVerdict, "ok");
}

// A machine given back by a log-out leaves the list at once, and the next connection to its
// product gets a new machine, not it; machines that ran out leave it too.
TEST_F(SessionCommandEndpointsTest, TheListDropsMachinesLoggedOutOrRunOut) {
    ConnectPlan plan;
    plan.statuses = {100};
    api_.SetConnectPlan(kDefaultUser, "P1", plan);
    const auto connect = [this] {
        const rapidjson::Document connected = Connect("P1");
        return std::string(connected["data"]["ser_data"][0]["cid"].GetString());
    };
    const auto listed = [this] {
        std::vector<std::string> cids;
        const rapidjson::Document list = Api(kInUse, InUse());
        for (const auto& service : list["data"].GetArray()) cids.emplace_back(service["cid"].GetString());
        // The list's status is 1 when empty and 100 otherwise. This is checked on every call of
        // the helper.
        EXPECT_EQ(list["status"].GetInt(), cids.empty() ? 1 : 100);
        return cids;
    };
    const std::string first = connect();
    // Handed out directly, without a connect request, for a second product.
    const std::string other = api_.HandOutMachine(kDefaultUser, "P2").cid;
    EXPECT_EQ(connect(), first) << "the machine held for the product is continued";
    // Listed in the order handed out: P1's machine first, then P2's.
    EXPECT_EQ(listed(), (std::vector<std::string>{first, other}));

    const rapidjson::Document exited = Api(kExit, {{"c_type", "1"}, {"cid", first}});
    ASSERT_TRUE(exited["success"].GetBool());
    EXPECT_EQ(listed(), std::vector<std::string>{other}) << "the logged-out machine is no longer in use";
    // After the log-out, the next connect for P1 gets a fresh cid. It joins the end of the list.
    const std::string next = connect();
    EXPECT_NE(next, first) << "a new machine, not the one given back";
    EXPECT_EQ(listed(), (std::vector<std::string>{other, next}));
    // Only the logged-out machine is recorded as released.
    EXPECT_EQ(api_.Connections(kDefaultUser).released, std::vector<std::string>{first});

    api_.ExpireMachines(kDefaultUser);
    // Expiry takes every machine of the user off the list, so the helper also sees status 1.
    EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace testbed
