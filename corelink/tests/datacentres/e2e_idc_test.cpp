// The data-centre exports through CoreLink's C interface against the test bed, before any
// sign-in: what the front end is handed, and every failure with its last error.
#include <rapidjson/document.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CoreLinkFixture.h"

namespace {

using namespace std::chrono_literals;
using testbed::ScriptedReply;

const std::string kListPath = "/api/index.php/user/list_idc/";
const std::string kList2Path = "/api/index.php/user/list_detail_idc";

// Gives the centre the title "机房" followed by its id, and sets its queue_num to "2" so the list
// test can see the value passed through unchanged. For example, Centre("7", 30001) is titled
// "机房7", which the detailed list is expected to show first.
testbed::DataCentre Centre(const std::string& id, uint16_t port) {
    testbed::DataCentre centre = testbed::ProbedCentre(id, "机房" + id, port);
    centre.queue_num = "2";
    return centre;
}

using IdcExportTest = CoreLinkTest;

// Every key of every object in the JSON text, at any depth.
void CollectKeys(const rapidjson::Value& value, std::set<std::string>& keys) {
    // Descends into object members and array elements, and scalars add nothing. Keys nested as
    // deep as data[].idc_list[] are therefore collected, and one set can prove that a key is
    // absent anywhere in the text.
    if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            keys.insert(member.name.GetString());
            CollectKeys(member.value, keys);
        }
    } else if (value.IsArray()) {
        for (const auto& element : value.GetArray()) CollectKeys(element, keys);
    }
}

// One module with two centres, listed plainly and then in detail, before anyone signs in. Neither
// text may carry a probe address or port, and both exports write into the same buffer.
TEST_F(IdcExportTest, ListsHandOutNoProbeAddressesThroughOneBuffer) {
    StartSettled();
    testbed::DataCentreModule module;
    module.resid = "3";
    module.name = "标准型";
    module.entries = {Centre("7", 30001), Centre("12", 30002)};
    api_->SetDataCentres({module});
    // Drops what StartSettled sent, so the request awaited at the end can only come from the calls
    // below.
    api_->ClearRecord();

    const char* plain = nullptr;
    unsigned int plainLength = 0;
    ASSERT_EQ(GetIDCList(token_.c_str(), &plain, &plainLength), 0) << LastError().message;
    // The reported length matches strlen, so the handed-out text is NUL-terminated and has no NUL
    // inside it.
    ASSERT_EQ(std::strlen(plain), plainLength);
    rapidjson::Document json;
    ASSERT_FALSE(json.Parse(plain).HasParseError()) << plain;
    ASSERT_EQ(json["data"].Size(), 2u);
    EXPECT_STREQ(json["data"][1]["id"].GetString(), "12");
    EXPECT_STREQ(json["data"][1]["queue_num"].GetString(), "2");
    EXPECT_FALSE(json["data"][0]["is_default"].GetBool());  // nobody signed in: no default
    EXPECT_EQ(json["extra"]["delay_param"]["inferior"].GetInt(), 100);
    std::set<std::string> keys;
    CollectKeys(json, keys);
    for (const char* hidden : {"ip", "ping_ip", "port"}) EXPECT_EQ(keys.count(hidden), 0u) << hidden;
    // Copied now, because the next export writes into the same memory that plain points at; the
    // comparison after GetIDCList2 relies on this copy.
    const std::string plainText(plain, plainLength);

    const char* detailed = nullptr;
    unsigned int detailedLength = 0;
    ASSERT_EQ(GetIDCList2(token_.c_str(), &detailed, &detailedLength, "P7"), 0) << LastError().message;
    EXPECT_EQ(detailed, plain);  // the same buffer: the plain list is gone
    EXPECT_NE(std::string(plain), plainText);
    ASSERT_FALSE(json.Parse(detailed).HasParseError()) << detailed;
    ASSERT_EQ(json["data"][0]["idc_list"].Size(), 2u);
    EXPECT_STREQ(json["data"][0]["idc_list"][0]["title"].GetString(), "机房7");
    keys.clear();
    CollectKeys(json, keys);
    for (const char* hidden : {"ip", "ping_ip", "port"}) EXPECT_EQ(keys.count(hidden), 0u) << hidden;
    // Only the detailed list carries the measured fields, so netFluctuate shows up here and not in
    // the plain list.
    EXPECT_EQ(keys.count("netFluctuate"), 1u);

    const auto request = api_->WaitForRequest(kList2Path, 1s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->authVerdict, "ok");
    // Fields arrive in the order productcode, trunk, uname, auth. trunk and uname are empty
    // because nobody is signed in. auth is taken from the request itself because its value is a
    // signature, and the authVerdict check already judges it.
    EXPECT_EQ(
        request->form,
        (testbed::FormFields{
            {"productcode", "P7"}, {"trunk", ""}, {"uname", ""}, {"auth", request->form.back().second}}));
}

// Each export with the failures it reports: what it returns and the last error it leaves.
struct Failure {
    // result is what the export returns; category, code and message are the last error it must
    // leave behind.
    int result;
    int category;
    int code;
    std::string message;
};

// One row per export. refused and notJson are the results for a refusal and for a reply that is
// not JSON, and transportText is the message expected when the connection fails.
struct ExportCase {
    const char* label;
    std::function<int(const char* token)> call;
    std::string path;
    std::optional<ScriptedReply> refusal;  // none: the service's own refusal of a stranger
    Failure refused;
    Failure notJson;
    std::string transportText;
};

// text and length are captured by copy into mutable lambdas, so each list lambda owns the output
// slots it hands to the export.
std::vector<ExportCase> Exports() {
    const char* text = nullptr;
    unsigned int length = 0;
    auto list = [=](const char* token) mutable { return GetIDCList(token, &text, &length); };
    auto list2 = [=](const char* token) mutable { return GetIDCList2(token, &text, &length, ""); };
    // A scripted refusal used only by the two list exports. In their rows the service's status
    // 40010 comes back as code 4105 with the service's message, while the other rows keep the
    // service's own status, such as 40004.
    const ScriptedReply closed = ScriptedReply::Refuse(40010, "列表维护中");
    return {
        {"GetIDCList",
         list,
         kListPath,
         closed,
         {-3, 1, 4105, "列表维护中"},
         {-3, 1, 4105, ""},
         "获取IDC列表HTTP请求失败"},
        {"GetIDCList2",
         list2,
         kList2Path,
         closed,
         {-3, 1, 4105, "列表维护中"},
         {-3, 1, 4105, ""},
         "获取IDC列表HTTP请求失败"},
        {"SetDefaultIdc",
         [](const char* token) { return SetDefaultIdc(token, 7); },
         "/api/index.php/user/set_idc",
         std::nullopt,
         {-3, 1, 40004, "用户不存在"},
         {-3, 1, 0, ""},
         "设置默认IDCHTTP请求失败"},
        {"SetDefaultIdc2",
         [](const char* token) { return SetDefaultIdc2(token, 7, 3); },
         "/api/index.php/user/list_idc_set",
         std::nullopt,
         {-3, 1, 40004, "用户不存在"},
         {-3, 1, 0, ""},
         "设置默认IDCHTTP请求失败"},
        {"SwitchIntelliIdc",
         [](const char* token) { return SwitchIntelliIdc(token, true); },
         "/api/index.php/user/set_speed_mode",
         std::nullopt,
         {-3, 1, 4112, "验证商户HTTP请求失败"},
         {-3, 1, 4112, "验证商户HTTP请求失败"},
         "验证商户HTTP请求失败"},
        {"GetUserSpeedMode",
         GetUserSpeedMode,
         "/api/index.php/user/user_speed_mode",
         std::nullopt,
         {-3, 1, 4104, "用户不存在"},
         {-3, 1, 4104, ""},
         "获取用户测速模式失败"},
    };
}

// Checks the return value, then the category, code and message of the last error, with the label
// attached to each failure.
void Expect(const std::string& label, int result, const Failure& f) {
    EXPECT_EQ(result, f.result) << label;
    ExpectLastError(label, f.category, f.code, f.message);
}

TEST_F(IdcExportTest, TokenRefusalsSendNothing) {
    StartSettled();
    api_->ClearRecord();
    for (const ExportCase& c : Exports()) {
        // Both an empty token and a 32-character hex token must fail the SDK token check with -1,
        // category 4 and code 4097.
        for (const char* token : {"", "0123456789abcdef0123456789abcdef"}) {
            Expect(std::string(c.label) + " with token '" + token + "'", c.call(token),
                   {-1, 4, 4097, "SDK令牌校验失败"});
        }
        // The token is judged before anything is sent, so no export's path was reached.
        EXPECT_TRUE(api_->RequestsTo(c.path).empty()) << c.label;
    }
}

TEST_F(IdcExportTest, RefusalsAndRepliesThatAreNotJson) {
    StartSettled();
    for (const ExportCase& c : Exports()) {
        // Only this export's scripts are in force, so a refusal scripted for an earlier path
        // cannot shape this case.
        api_->ClearScripts();
        if (c.refusal) api_->Script(c.path, *c.refusal);
        Expect(std::string(c.label) + " refused", c.call(token_.c_str()), c.refused);
        // Replaces the refusal on the same path, so the second call meets a reply that cannot be
        // parsed.
        api_->Script(c.path, ScriptedReply::NonJson());
        Expect(std::string(c.label) + " not JSON", c.call(token_.c_str()), c.notJson);
    }
}

TEST_F(IdcExportTest, TransportFailuresCarryLibcurlsCode) {
    testbed::DeploymentOptions closed;
    // Nothing listens on port 1 of loopback, so libcurl fails to connect and reports its code 7.
    closed.baseOverrides = {{"productionApi", "http://127.0.0.1:1"}};
    UseDeployment(closed);
    StartUnreachable();
    for (const ExportCase& c : Exports()) {
        // Every export returns -2 and leaves category 2, libcurl's code 7 and its own message.
        Expect(c.label, c.call(token_.c_str()), {-2, 2, 7, c.transportText});
    }
}

TEST_F(IdcExportTest, ListsLongerThanTheBufferAreNotHandedOut) {
    StartSettled();
    // The written record around its message; the buffer holds 131071 bytes and the NUL.
    const std::string frame =
        R"({"success":true,"msg":"","data":[],"extra":{"explainCon":"","excellent":0,"medium":0,"max_idc":0,)"
        R"("delay_param":{"excellent":0,"medium":0,"inferior":0},"netWork_param":{"inferior":0}}})";
    for (const std::string& path : {kListPath, kList2Path}) {
        for (const size_t size : {size_t{131071}, size_t{131072}}) {
            // The written record is the frame with its message filled in, so the message is sized
            // to make the whole text exactly size bytes. For example, size 131071 takes 131071 -
            // frame.size() 'x' characters.
            const std::string msg(size - frame.size(), 'x');
            api_->Script(path, ScriptedReply::Json(R"({"success":true,"msg":")" + msg + R"("})"));
            const char* text = "untouched";
            unsigned int length = 0;
            const int result = path == kListPath ? GetIDCList(token_.c_str(), &text, &length)
                                                 : GetIDCList2(token_.c_str(), &text, &length, "");
            const std::string label = path + " " + std::to_string(size);
            // The required length is reported even when the text is not handed out.
            EXPECT_EQ(length, size) << label;
            // 131071 bytes plus the NUL fill the buffer exactly, and 131072 needs one byte more
            // than the buffer holds.
            if (size == 131071) {
                EXPECT_EQ(result, 0) << label;
                EXPECT_EQ(std::strlen(text), size) << label;
            } else {
                // An oversized list fails with -4, category 5 and code 4100, and the caller's
                // pointer stays where it was.
                Expect(label, result, {-4, 5, 4100, "内存申请失败"});
                EXPECT_STREQ(text, "untouched") << label;
            }
        }
    }
}

}  // namespace
