// The data-centre endpoints, the services gateway and the connection rows of the web API,
// driven by a plain libcurl client.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testbed/Codec.h"
#include "testbed/WebApi.h"

namespace testbed {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Holds the outcome of one POST. status is the HTTP code libcurl reports, and it stays 0 when no
// response came. body collects every byte of the reply.
struct Reply {
    long status = 0;
    std::string body;
};

// libcurl write callback. It appends each chunk to the std::string given through
// CURLOPT_WRITEDATA. It returns the full byte count, because returning less would make libcurl
// abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Performs one blocking POST on a fresh easy handle and returns whatever arrived. The result of
// curl_easy_perform is not checked, so a refused connection or a timeout shows up as status 0 with
// an empty or partial body. Callers then see that as a failed parse or a wrong status rather than
// as an error.
Reply Post(const std::string& url, const std::string& body, const std::vector<std::string>& headers = {},
           const std::string& caFile = "") {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The CA file is set only when one is given; otherwise libcurl's default verification store
    // applies.
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // Keeps libcurl from using signals for its timeouts, which matters because the servers under
    // test run on other threads of this process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Bounds each request to 5 s so that a server that never answers fails the case instead of
    // hanging the test.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    // libcurl does not copy POSTFIELDS, so body must stay alive until curl_easy_perform returns;
    // the const reference guarantees that here. Setting it also makes the request a form-encoded
    // POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // The header list may only be freed after the transfer, because libcurl reads it during
    // curl_easy_perform.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

// Percent-encodes every byte outside the unreserved set, for example "a b&c" becomes "a%20b%26c".
// The result is copied into a std::string and the libcurl buffer is released with curl_free.
std::string Escape(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

// Joins the fields as name=value pairs separated by "&", keeping the given order and escaping only
// the values. For example {{"uname","a b"},{"x","1"}} gives "uname=a%20b&x=1".
std::string Body(const Fields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + name + "=" + Escape(value);
    return body;
}

// The fields followed by auth, signed with the key.
std::string SignedBody(const Fields& fields, const std::string& key) {
    // The signature covers the fields sorted by name (then by value), with raw unescaped values
    // concatenated without separators and the key appended. The body keeps the caller's order.
    // Example: {{"uname","u"},{"idc_id","7"}} with key k hashes "idc_id=7uname=uk", and the body
    // ends with "&auth=" plus that hex digest.
    Fields sorted = fields;
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const auto& [name, value] : sorted) text += name + "=" + value;
    return Body(fields) + "&auth=" + Md5Hex(text + key);
}

// Parse errors are not thrown. On bad input the document is not an object, which is why the tests
// check IsObject before indexing into it.
rapidjson::Document Json(const std::string& text) {
    rapidjson::Document json;
    json.Parse(text.c_str());
    return json;
}

// Builds one localhost data centre whose title is derived from its id. Tests use the port to tell
// centres apart in replies.
DataCentre Centre(const std::string& id, const std::string& port) {
    DataCentre centre;
    centre.id = id;
    centre.title = "机房" + id;
    centre.ip = "127.0.0.1";
    centre.port = port;
    return centre;
}

// Paths of the web API, posted on the "testApi" base. The last one is served only by the services
// gateway.
constexpr char kListIdc[] = "/api/index.php/user/list_idc/";
constexpr char kListDetailIdc[] = "/api/index.php/user/list_detail_idc";
constexpr char kSetIdc[] = "/api/index.php/user/set_idc";
constexpr char kListIdcSet[] = "/api/index.php/user/list_idc_set";
constexpr char kSetSpeedMode[] = "/api/index.php/user/set_speed_mode";
constexpr char kUserSpeedMode[] = "/api/index.php/user/user_speed_mode";
constexpr char kSubmit[] = "/api/index.php/user/list_detail_idc_submit";
constexpr char kDelayList[] = "/v1/ovsite/services/submit_idc_list_delay";

// Each test gets its own started WebApi seeded with two modules. The modules share centre 12 on
// port 30002, so the plain list shows three distinct centres (7, 12, 15) while the detailed list
// shows four module/centre rows.
class IdcEndpointsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        api_.Start();
        // The first field is the module id that detailed replies report as resid. Module "3" holds
        // centres 7 and 12, and module "4" holds 12 and 15.
        DataCentreModule standard{
            "3", "标准型", "std", "4核8G", {Centre("7", "30001"), Centre("12", "30002")}};
        DataCentreModule large{
            "4", "高配型", "big", "8核16G", {Centre("12", "30002"), Centre("15", "30003")}};
        api_.SetDataCentres({standard, large});
    }

    // A signed request to the API host.
    Reply Api(const std::string& path, const Fields& fields) {
        return Post(api_.BaseOf("testApi") + path, SignedBody(fields, api_.Keys().signing));
    }

    WebApi api_;
};

using Entries = std::vector<std::pair<std::string, bool>>;

// id -> is_default of every entry of a list reply ("resid/id" for the detailed list).
Entries EntriesOf(const rapidjson::Document& json) {
    Entries entries;
    // Items that carry an idc_list are modules and are flattened into "resid/id" rows. Any other
    // item is read as a plain centre row.
    for (const auto& item : json["data"].GetArray()) {
        if (!item.HasMember("idc_list")) {
            entries.emplace_back(item["id"].GetString(), item["is_default"].GetBool());
            continue;
        }
        for (const auto& entry : item["idc_list"].GetArray()) {
            entries.emplace_back(std::string(item["resid"].GetString()) + "/" + entry["id"].GetString(),
                                 entry["is_default"].GetBool());
        }
    }
    return entries;
}

// The expected rows show no default for an anonymous caller. A known user with no stored choice
// gets the first centre marked: 7 in the plain list, and the first centre of each module (3/7 and
// 4/12) in the detailed one.
TEST_F(IdcEndpointsTest, ListsAreAnonymousOrForAKnownUser) {
    struct Case {
        const char* label;
        const char* path;
        Fields fields;
        Entries entries;
    } cases[] = {
        {"plain, anonymous",
         kListIdc,
         {{"trunk", ""}, {"uname", ""}},
         {{"7", false}, {"12", false}, {"15", false}}},
        {"plain, user",
         kListIdc,
         {{"trunk", ""}, {"uname", kDefaultUser}},
         {{"7", true}, {"12", false}, {"15", false}}},
        {"detailed, anonymous",
         kListDetailIdc,
         {{"productcode", ""}, {"trunk", ""}, {"uname", ""}},
         {{"3/7", false}, {"3/12", false}, {"4/12", false}, {"4/15", false}}},
        {"detailed, user",
         kListDetailIdc,
         {{"productcode", "P1"}, {"trunk", "OV"}, {"uname", kDefaultUser}},
         {{"3/7", true}, {"3/12", false}, {"4/12", true}, {"4/15", false}}},
    };
    for (const Case& c : cases) {
        const rapidjson::Document json = Json(Api(c.path, c.fields).body);
        // ASSERT stops the whole test at the first case that fails to parse or is refused, so
        // later cases are not reached.
        ASSERT_TRUE(json.IsObject() && json["success"].GetBool()) << c.label;
        EXPECT_EQ(EntriesOf(json), c.entries) << c.label;
        // Numbers partly as text, as the service sends them.
        const auto& first =
            json["data"][0].HasMember("idc_list") ? json["data"][0]["idc_list"][0] : json["data"][0];
        EXPECT_STREQ(first["port"].GetString(), "30001") << c.label;
        EXPECT_STREQ(first["ip"].GetString(), "127.0.0.1") << c.label;
        // GetString and GetInt are chosen per field because the reply mixes text and numbers. A
        // getter of the wrong type would fail on the value instead of comparing it.
        EXPECT_STREQ(json["extra"]["delay_param"]["medium"].GetString(), "60") << c.label;
        EXPECT_EQ(json["extra"]["netWork_param"]["inferior"].GetInt(), 20) << c.label;
    }
}

// Each row is a refusal paired with the status its reply must carry. After all of them, the stored
// user must still have no default, no module defaults, speed mode 1 and no submission. Example:
// "not in that module" picks centre 15 under module 3, which only holds 7 and 12.
TEST_F(IdcEndpointsTest, RefusalsLeaveTheStoreAsItWas) {
    const std::string user = kDefaultUser;
    const std::string selection = R"({"resid":"3","select_idc":"12"})";
    struct Case {
        const char* label;
        const char* path;
        Fields fields;
        int status;
    } cases[] = {
        {"unknown user lists", kListIdc, {{"trunk", ""}, {"uname", "stranger"}}, 40004},
        {"unknown user lists modules",
         kListDetailIdc,
         {{"productcode", ""}, {"trunk", ""}, {"uname", "x"}},
         40004},
        {"set, without idc_id", kSetIdc, {{"uname", user}}, 1002},
        {"set, unknown user", kSetIdc, {{"idc_id", "7"}, {"uname", "stranger"}}, 40004},
        {"set, anonymous", kSetIdc, {{"idc_id", "7"}, {"uname", ""}}, 40004},
        {"set, unknown data centre", kSetIdc, {{"idc_id", "99"}, {"uname", user}}, 40005},
        {"select, not JSON", kListIdcSet, {{"select_idc", "resid=3"}, {"uname", user}}, 1002},
        {"select, numbers",
         kListIdcSet,
         {{"select_idc", R"({"resid":3,"select_idc":12})"}, {"uname", user}},
         1002},
        {"select, no module", kListIdcSet, {{"select_idc", R"({"select_idc":"12"})"}, {"uname", user}}, 1002},
        {"select, unknown module",
         kListIdcSet,
         {{"select_idc", R"({"resid":"9","select_idc":"12"})"}, {"uname", user}},
         40005},
        {"select, not in that module",
         kListIdcSet,
         {{"select_idc", R"({"resid":"3","select_idc":"15"})"}, {"uname", user}},
         40005},
        {"select, unknown user", kListIdcSet, {{"select_idc", selection}, {"uname", "stranger"}}, 40004},
        {"mode 3", kSetSpeedMode, {{"speed_mode", "3"}, {"uname", user}}, 1002},
        {"mode, unknown user", kSetSpeedMode, {{"speed_mode", "2"}, {"uname", "stranger"}}, 40004},
        {"read mode, anonymous", kUserSpeedMode, {{"uname", ""}}, 40004},
        {"submit, not JSON",
         kSubmit,
         {{"idc_data", "[{"}, {"is_auto", "0"}, {"tourists", "0"}, {"uname", user}},
         1002},
        {"submit, not a list",
         kSubmit,
         {{"idc_data", "{}"}, {"is_auto", "0"}, {"tourists", "0"}, {"uname", user}},
         1002},
        {"submit, unknown user",
         kSubmit,
         {{"idc_data", "[]"}, {"is_auto", "0"}, {"tourists", "0"}, {"uname", "stranger"}},
         40004},
    };
    // Every case goes through Api, so each carries a valid signature and the refusal must come
    // from the endpoint's own checks.
    for (const Case& c : cases) {
        const rapidjson::Document json = Json(Api(c.path, c.fields).body);
        ASSERT_TRUE(json.IsObject()) << c.label;
        EXPECT_FALSE(json["success"].GetBool()) << c.label;
        EXPECT_EQ(json["status"].GetInt(), c.status) << c.label;
    }
    // Dereferences the user record directly, so the default user must exist in a fresh WebApi.
    const TestUser stored = *api_.User(kDefaultUser);
    EXPECT_EQ(stored.defaultIdc, "");
    EXPECT_TRUE(stored.moduleDefaults.empty());
    EXPECT_EQ(stored.speedMode, 1);
    EXPECT_FALSE(api_.LastSubmission(kDefaultUser));

    // A bad signature is refused before anything is looked at.
    const Reply forged = Post(api_.BaseOf("testApi") + kSetIdc,
                              SignedBody({{"idc_id", "12"}, {"uname", user}}, api_.Keys().signing + "x"));
    // Appending "x" to the key changes the MD5, so the signature no longer matches and the reply
    // carries 1001.
    EXPECT_EQ(Json(forged.body)["status"].GetInt(), 1001);
    // RequestsTo records every request to a path together with its signature verdict; back() is
    // the forged one just sent.
    EXPECT_EQ(api_.RequestsTo(kSetIdc).back().authVerdict, "bad");
    EXPECT_EQ(api_.User(kDefaultUser)->defaultIdc, "");
}

TEST_F(IdcEndpointsTest, ChoicesAndSubmissionsAreKept) {
    const std::string user = kDefaultUser;
    // Each call changes one piece of stored state: the plain default becomes 15, module 4's
    // default becomes 15, and the speed mode becomes 2.
    EXPECT_TRUE(Json(Api(kSetIdc, {{"idc_id", "15"}, {"uname", user}}).body)["success"].GetBool());
    EXPECT_TRUE(Json(Api(kListIdcSet, {{"select_idc", R"({"resid":"4","select_idc":"15"})"}, {"uname", user}})
                         .body)["success"]
                    .GetBool());
    const Reply mode = Api(kSetSpeedMode, {{"speed_mode", "2"}, {"uname", user}});
    EXPECT_STREQ(Json(mode.body)["status"].GetString(), "1");  // this one sends its status as text

    const TestUser stored = *api_.User(kDefaultUser);
    EXPECT_EQ(stored.defaultIdc, "15");
    EXPECT_EQ(stored.moduleDefaults, (std::map<std::string, std::string>{{"4", "15"}}));
    EXPECT_EQ(stored.speedMode, 2);
    EXPECT_EQ(Json(Api(kUserSpeedMode, {{"uname", user}}).body)["data"]["speed_mode"].GetInt(), 2);

    // The submitted idc_data is kept verbatim as text, so the comparison below is on the exact
    // JSON string.
    const std::string modules = R"([{"resid":"3","idc_list":[{"id":"7","delay":15}]}])";
    EXPECT_TRUE(
        Json(Api(kSubmit, {{"idc_data", modules}, {"is_auto", "1"}, {"tourists", "0"}, {"uname", user}})
                 .body)["success"]
            .GetBool());
    // Unlike the set calls, an anonymous submission is accepted and is kept under the empty user
    // name.
    EXPECT_TRUE(Json(Api(kSubmit, {{"idc_data", "[]"}, {"is_auto", "0"}, {"tourists", "0"}, {"uname", ""}})
                         .body)["success"]
                    .GetBool());
    const auto kept = api_.LastSubmission(kDefaultUser);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->idcData, modules);
    EXPECT_EQ(kept->isAuto, "1");
    EXPECT_EQ(kept->tourists, "0");
    EXPECT_EQ(api_.LastSubmission("")->idcData, "[]");

    // ResetStore returns users to speed mode 1 and drops submissions. The empty plain list shows
    // it also drops the data centres the fixture installed.
    api_.ResetStore();
    EXPECT_EQ(api_.User(kDefaultUser)->speedMode, 1);
    EXPECT_FALSE(api_.LastSubmission(kDefaultUser));
    EXPECT_TRUE(Json(Api(kListIdc, {{"trunk", ""}, {"uname", ""}}).body)["data"].Empty());
}

// The gateway identifies the caller by a "token" header matching the user's push token and does
// not check signatures. Its body is a form field "list" holding a JSON object from centre id to an
// integer delay. Each refusal carries the same number as its HTTP status and as the JSON code;
// success is HTTP 200 with code 0.
TEST_F(IdcEndpointsTest, ServicesGatewayKnowsUsersByTheirPushToken) {
    const std::string url = api_.BaseOf("testServices") + kDelayList;
    const std::string list = R"({"12":35,"7":40})";
    struct Case {
        const char* label;
        std::vector<std::string> headers;
        std::string body;
        long status;
    } cases[] = {
        {"no token", {}, "list=" + Escape(list), 401},
        {"empty token", {"token;"}, "list=" + Escape(list), 401},
        {"another token", {"token: wss-nobody"}, "list=" + Escape(list), 401},
        {"list not JSON", {std::string("token:") + kDefaultWssToken}, "list=12:35", 400},
        {"delay not a number",
         {std::string("token:") + kDefaultWssToken},
         "list=" + Escape(R"({"7":"40"})"),
         400},
        {"no list", {std::string("token:") + kDefaultWssToken}, "", 400},
    };
    for (const Case& c : cases) {
        const Reply reply = Post(url, c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.label;
        EXPECT_EQ(Json(reply.body)["code"].GetInt(), c.status) << c.label;
    }
    // None of the refused posts may leave a delay list behind.
    EXPECT_FALSE(api_.LastDelayList(kDefaultUser));

    const Reply accepted = Post(url, "list=" + Escape(list), {std::string("token:") + kDefaultWssToken});
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(Json(accepted.body)["code"].GetInt(), 0);
    const auto kept = api_.LastDelayList(kDefaultUser);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->list, list);
    // The raw list is kept as sent, and the delays are parsed into integers keyed by centre id.
    EXPECT_EQ(kept->delays, (std::map<std::string, int>{{"12", 35}, {"7", 40}}));
    EXPECT_EQ(api_.RequestsTo(kDelayList).back().authVerdict, "not checked");

    // The gateway lives on the services hosts only.
    EXPECT_EQ(Post(api_.BaseOf("testApi") + kDelayList, "list={}").status, 404);
}

TEST_F(IdcEndpointsTest, ConnectionRowsCheckTheirRequests) {
    const std::string user = kDefaultUser;
    // Kept sorted by name, so dropping the last element removes vip for the "connect without vip"
    // row.
    const Fields connect = {
        {"productcode", "P1"}, {"time_slot_in", "false"}, {"time_slot_notice", "0"}, {"token", "t"},
        {"uname", user},       {"versionNum", "1"},       {"version_code", ""},      {"vip", "0"}};
    // Every row reaches its handler with a good signature, and the handler refuses what the
    // service would: a stale user token, a param_pub of nobody, connect data it never issued,
    // a queue the user is not in, a connection that does not exist.
    struct Case {
        const char* label;
        const char* host;
        const char* path;
        Fields fields;
        bool success;
        int status;
    } cases[] = {
        {"connect with a stale token", "testApi", "/api/index.php/service/connect_service_choice", connect,
         false, 40003},
        {"connect without vip", "testApi", "/api/index.php/service/connect_service_choice",
         Fields(connect.begin(), connect.end() - 1), false, 1002},
        {"queue with a param_pub of nobody",
         "testApi",
         "/api/index.php/queue/insert",
         {{"cque_data", "q&vip=0"}, {"time_slot_in", "2"}, {"param_pub", "p"}, {"uname", user}},
         false,
         1003},
        {"leave no queue", "testApi", "/api/index.php/queue/delete", {{"uname", user}}, false, 40010},
        {"switch an unknown connection",
         "testApi",
         "/api/index.php/service/switchStatus",
         {{"cid", "c"}, {"switch_type", "1"}},
         false,
         40013},
        {"judge",
         "testWap",
         "/api/apk/get_allList.php",
         {{"op_type", "judge_userAstrict"}, {"product_code", "P1"}, {"uname", user}},
         true,
         100},
        {"judge without product",
         "testWap",
         "/api/apk/get_allList.php",
         {{"op_type", "judge_userAstrict"}, {"uname", user}},
         false,
         1002},
        {"unknown operation", "testWap", "/api/apk/get_allList.php", {{"op_type", "nothing"}}, false, 1002},
    };
    // The folder name includes the process id so that concurrent runs of the test binary do not
    // share files.
    const std::string folder = ::testing::TempDir() + "idc-endpoints-" + std::to_string(::getpid());
    const std::string deployment = api_.WriteDeploymentFile(folder);
    // The CA file sits next to the deployment file and is passed to libcurl as CURLOPT_CAINFO for
    // every row.
    const std::string caFile = deployment.substr(0, deployment.rfind('/')) + "/ca.pem";
    for (const Case& c : cases) {
        const Reply reply =
            Post(api_.BaseOf(c.host) + c.path, SignedBody(c.fields, api_.Keys().signing), {}, caFile);
        const rapidjson::Document json = Json(reply.body);
        ASSERT_TRUE(json.IsObject()) << c.label << ": " << reply.body;
        EXPECT_EQ(json["success"].GetBool(), c.success) << c.label;
        EXPECT_EQ(json["status"].GetInt(), c.status) << c.label;
        // An "ok" verdict shows the signature was accepted, so the status checked above came from
        // the handler itself.
        EXPECT_EQ(api_.RequestsTo(c.path).back().authVerdict, "ok") << c.label;
    }
    // A failed ASSERT in the loop returns before this line, leaving the folder in place.
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace testbed
