// CoreLink's start, stop, token check and partner check, driven through its C interface
// against the test bed.
#include <chrono>
#include <regex>
#include <thread>

#include "CoreLinkFixture.h"

namespace {

using namespace std::chrono_literals;
using testbed::ScriptedReply;

// Partner-check path: asked in partner mode, and checked here to stay unasked in own-app mode.
const std::string kTokenPath = "/api/v1/checkPartners";
const std::string kLoginLogPath = "/api/v1/pcloginlog";

// Returns the value of the first form field with this name; "<missing>" tells an absent field
// apart from one that is present but empty, as the uname check needs.
std::string FormValue(const testbed::RecordedRequest& request, const std::string& name) {
    for (const auto& [n, v] : request.form) {
        if (n == name) return v;
    }
    return "<missing>";
}

// Default start returns 0 and hands out a token of exactly 32 lowercase hex characters; the
// message of the last error is printed if it fails.
TEST_F(CoreLinkTest, StartHandsOutATokenAndReportsTheStart) {
    ASSERT_EQ(Start(), 0) << LastError().message;
    EXPECT_TRUE(std::regex_match(token_, std::regex("[0-9a-f]{32}"))) << token_;

    // The login report is not required to have arrived when Start returns, so the test waits up to
    // 5 s for it.
    const auto request = api_->WaitForRequest(kLoginLogPath, 5s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->host, "productionStatistics");
    EXPECT_EQ(request->authVerdict, "ok");
    // Field names are gathered in the order they were sent; the expected list is alphabetical, so
    // this pins the order of the form as well as its contents.
    std::vector<std::string> names;
    for (const auto& field : request->form) names.push_back(field.first);
    EXPECT_EQ(names, (std::vector<std::string>{"auth", "channelcode", "mark", "nstatus", "partner", "sign", "type",
                                               "uname", "version"}));
    EXPECT_EQ(FormValue(*request, "channelcode"), "ovchannel");
    EXPECT_EQ(FormValue(*request, "mark"), "16");
    EXPECT_EQ(FormValue(*request, "nstatus"), "2");
    EXPECT_EQ(FormValue(*request, "partner"), testbed::kDefaultPartner);
    EXPECT_EQ(FormValue(*request, "type"), "1");
    EXPECT_EQ(FormValue(*request, "uname"), "");
    EXPECT_EQ(FormValue(*request, "version"), "6.2.2.24");
    // sign must be empty or uppercase hex byte pairs joined by colons, for example "0A:FF".
    EXPECT_TRUE(std::regex_match(FormValue(*request, "sign"), std::regex("([0-9A-F]{2}(:[0-9A-F]{2})*)?")));

    // Own-app mode never asks the service about the partner.
    EXPECT_TRUE(api_->RequestsTo(kTokenPath).empty());

    // The log of this start lies in the front end's data folder.
    EXPECT_NE(LogText().find("][INFO].InitCoreLink success \n"), std::string::npos);
}

// Environment 3 reports to the test statistics host; 2 and 0 both go to production.
TEST_F(CoreLinkTest, EachEnvironmentReportsToItsStatisticsHost) {
    struct Case {
        int environment;
        const char* host;
    } cases[] = {{3, "testStatistics"}, {2, "productionStatistics"}, {0, "productionStatistics"}};
    for (const Case& c : cases) {
        // Clearing the record makes WaitForRequest find this round's report, not the one left by
        // the previous case.
        api_->ClearRecord();
        ASSERT_EQ(Start(c.environment), 0);
        const auto request = api_->WaitForRequest(kLoginLogPath, 5s);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->host, c.host) << c.environment;
        // Each round closes and clears token_, or the next Start in the loop would be refused as a
        // second start.
        EXPECT_EQ(CloseCoreLink(token_.c_str()), 0);
        token_.clear();
    }
}

// A second InitCoreLink while started returns -3 with this error, and the token from the first
// start still works with CodeString.
TEST_F(CoreLinkTest, SecondStartIsRefusedAndTheFirstTokenStaysValid) {
    ASSERT_EQ(Start(), 0);
    const std::string first = token_;
    const char* text = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(InitCoreLink("c", CORELINK_VERSION, "p", "k", 1, 1, "", &text, &length, IgnoreEvent, IgnoreUrl), -3);
    const LastErrorSeen e = LastError();
    EXPECT_EQ(e.category, 5);
    EXPECT_EQ(e.code, 4128);
    EXPECT_EQ(e.message, "SDK已经初始化");
    EXPECT_EQ(CodeString(first.c_str(), "abc", &text, &length), 0);
}

// Each case breaks one argument: an unsupported version, a null event callback or a null URL
// callback. All three give -1 and the same error.
TEST_F(CoreLinkTest, IllegalArgumentsAreRefusedUntilCorrected) {
    const char* text = nullptr;
    unsigned int length = 0;
    struct Case {
        const char* label;
        int version;
        EventCallback event;
        OpenUrlCallback url;
    } cases[] = {
        {"version 633", 633, IgnoreEvent, IgnoreUrl},
        {"no event callback", CORELINK_VERSION, nullptr, IgnoreUrl},
        {"no URL callback", CORELINK_VERSION, IgnoreEvent, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InitCoreLink("c", c.version, "p", "k", 1, 1, "", &text, &length, c.event, c.url), -1) << c.label;
        const LastErrorSeen e = LastError();
        EXPECT_EQ(e.category, 5) << c.label;
        EXPECT_EQ(e.code, 4128) << c.label;
        EXPECT_EQ(e.message, "非法参数") << c.label;
    }
    // The correct start that follows succeeds, so the refused calls left the library unstarted.
    EXPECT_EQ(Start(), 0);
}

TEST_F(CoreLinkTest, StartWithAnUnusableDeploymentFails) {
    // A million brackets would overflow the stack of a parser that recursed per level.
    const std::string deep(1000000, '[');
    // Deployment files that must fail: absent, a million open brackets, the same after a hosts
    // key, and 300000 balanced bracket pairs.
    const struct {
        const char* label;
        std::string path;
    } cases[] = {
        {"missing", data_.Path() + "/none.json"},
        {"nested a million deep", data_.Write("deep.json", deep)},
        {"deep inside the hosts", data_.Write("deep-hosts.json", R"({"hosts":)" + deep)},
        {"nested and closed", data_.Write("closed.json", std::string(300000, '[') + std::string(300000, ']'))},
    };
    for (const auto& c : cases) {
        // The last argument 1 overwrites the previous case's path.
        setenv("OV_DEPLOYMENT", c.path.c_str(), 1);
        EXPECT_EQ(Start(), -1) << c.label;
        const LastErrorSeen e = LastError();
        EXPECT_EQ(e.category, 5) << c.label;
        EXPECT_EQ(e.code, 4128) << c.label;
        EXPECT_EQ(e.message, "文件错误") << c.label;
    }
    // An empty option set restores a usable deployment; the start that follows succeeds, so the
    // failed starts left nothing behind.
    UseDeployment({});
    EXPECT_EQ(Start(), 0);
}

// Checks CodeString and CloseCoreLink together with a bad token; both must return -1 and leave the
// same error.
TEST_F(CoreLinkTest, EveryExportRefusesAWrongToken) {
    const char* text = nullptr;
    unsigned int length = 0;
    auto refused = [&](const std::string& label, const char* token) {
        EXPECT_EQ(CodeString(token, "abc", &text, &length), -1) << label;
        EXPECT_EQ(CloseCoreLink(token), -1) << label;
        const LastErrorSeen e = LastError();
        EXPECT_EQ(e.category, 4) << label;
        EXPECT_EQ(e.code, 4097) << label;
        EXPECT_EQ(e.message, "SDK令牌校验失败") << label;
    };
    // Before any start, no token is accepted, not even an empty or null one.
    refused("empty before start", "");
    refused("null before start", nullptr);

    ASSERT_EQ(Start(), 0);
    const std::string token = token_;
    refused("empty", "");
    refused("null", nullptr);
    // A 31-character prefix and a 33-character token check that the length must match in both
    // directions.
    refused("one character short", token.substr(0, 31).c_str());
    refused("one character more", (token + "0").c_str());
    std::string other = token;
    // Changes the first character to 'a', or to 'b' if it already was 'a', so it always differs.
    // For example '3' becomes 'a' and 'a' becomes 'b'.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    refused("another token", other.c_str());

    EXPECT_EQ(CloseCoreLink(token.c_str()), 0);
    token_.clear();
    // Once closed, the token that was valid a moment ago is refused like any other.
    refused("closed", token.c_str());

    // A new start is accepted after a close, with a token of its own.
    std::this_thread::sleep_for(2ms);
    // After a close, a new start is accepted and must hand out a token different from the closed
    // one.
    ASSERT_EQ(Start(), 0);
    EXPECT_NE(token_, token);
}

// The output length always equals the input length. Inputs of up to 1023 bytes succeed and 1024
// bytes fail with -2, as does any input whose result would hold a NUL byte.
TEST_F(CoreLinkTest, CodeStringScramblesIntoItsOwnBuffer) {
    ASSERT_EQ(Start(), 0);
    struct Case {
        std::string in;
        int result;
        std::string out;
        // These defaults describe the memory-failure error of the 1024-byte case; the NUL case
        // overrides all three.
        int category = 5;
        int code = 4100;
        std::string message = "内存申请失败";
    } cases[] = {
        {"", 0, ""},
        {"a", 0, "c"},
        {"abc", 0, "dce"},
        {"abcd", 0, "efcd"},
        {"\x7e\x7f", 0, "\x81\x80"},
        {std::string(1023, 'x'), 0, std::string(1023, 'z')},
        {std::string(1024, 'x'), -2, ""},
        // 0xFE scrambles to NUL, which would cut the text short.
        {"pass\xfeword", -2, "", 5, 4128, "非法参数"},
    };
    for (const Case& c : cases) {
        const char* text = nullptr;
        unsigned int length = 0;
        // Failures are labelled by input length, because the strings may be long or not printable.
        EXPECT_EQ(CodeString(token_.c_str(), c.in.c_str(), &text, &length), c.result) << c.in.size();
        // The length is checked for every case, failures included: the length is set to the input
        // size even when the call fails.
        EXPECT_EQ(length, c.in.size());
        if (c.result == 0) {
            EXPECT_EQ(std::string(text, length), c.out);
        } else {
            // On failure no buffer is handed back.
            EXPECT_EQ(text, nullptr);
            const LastErrorSeen e = LastError();
            EXPECT_EQ(e.category, c.category);
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.message, c.message);
        }
    }
}

// Partner mode checks the partner at the open host. The form holds four fields: an empty pkg, a
// token that unscrambles to "<app key>,<partner>", version "6", and auth last of all.
TEST_F(CoreLinkTest, PartnerModeHasThePartnerChecked) {
    const char* text = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(InitCoreLink2("ovchannel", CORELINK_VERSION, testbed::kDefaultPartner, testbed::kDefaultAppKey, &text,
                            &length, IgnoreEvent),
              0)
        << LastError().message;
    // The token is taken from the returned buffer using the returned length.
    token_.assign(text, length);
    const auto request = api_->WaitForRequest(kTokenPath, 1s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->host, "productionOpen");
    EXPECT_EQ(request->authVerdict, "ok");
    // Exactly four fields, so nothing else is sent with the three named ones and auth.
    EXPECT_EQ(request->form.size(), 4u);
    EXPECT_EQ(FormValue(*request, "pkg"), "");
    EXPECT_EQ(testbed::Unscramble(FormValue(*request, "token")),
              std::string(testbed::kDefaultAppKey) + "," + testbed::kDefaultPartner);
    EXPECT_EQ(FormValue(*request, "version"), "6");
    EXPECT_EQ(request->form.back().first, "auth");
}

// Each way the partner check can fail makes Start return -2 with its own error fields. A case
// without a reply gets the test bed's own answer, which rejects the unknown partner "stranger".
TEST_F(CoreLinkTest, PartnerCheckFailuresLeaveTheLibraryUnstarted) {
    struct Case {
        const char* label;
        std::optional<ScriptedReply> reply;  // none: the test bed's own answer
        const char* partner;
        testbed::DeploymentOptions options;
        int category, code;
        const char* message;
    } cases[] = {
        {"unknown partner", std::nullopt, "stranger", {}, 1, 40001, "商户验证失败"},
        {"refusal", ScriptedReply::Refuse(40002, "合作方已停用"), testbed::kDefaultPartner, {}, 1, 40002,
         "合作方已停用"},
        {"not JSON", ScriptedReply::NonJson(), testbed::kDefaultPartner, {}, 1, 0, ""},
        {"nulls", ScriptedReply::Json(R"({"success":null,"status":null,"msg":null})"), testbed::kDefaultPartner,
         {}, 1, 0, ""},
        {"dropped", ScriptedReply::Drop(), testbed::kDefaultPartner, {}, 2, 52, "验证商户HTTP请求失败"},
        {"stalled", ScriptedReply::Stall(3s), testbed::kDefaultPartner, [] {
             // transferMs is set to 300, far below the 3 s stall, so the request ends before any
             // reply arrives.
             testbed::DeploymentOptions o;
             o.transferMs = 300;
             return o;
         }(), 2, 28, "验证商户HTTP请求失败"},
        {"unreachable", std::nullopt, testbed::kDefaultPartner, [] {
             testbed::DeploymentOptions o;
             // Points productionOpen at loopback port 1, where no connection is accepted.
             o.baseOverrides["productionOpen"] = "http://127.0.0.1:1";
             return o;
         }(), 2, 7, "验证商户HTTP请求失败"},
    };
    for (const Case& c : cases) {
        // Scripts are cleared on every round so one case's scripted reply cannot answer the next
        // case.
        api_->ClearScripts();
        if (c.reply) api_->Script(kTokenPath, *c.reply);
        UseDeployment(c.options);
        // Start is called with 1, 2 and the case's partner; -2 means the partner check failed.
        EXPECT_EQ(Start(1, 2, c.partner), -2) << c.label;
        const LastErrorSeen e = LastError();
        EXPECT_EQ(e.category, c.category) << c.label;
        EXPECT_EQ(e.code, c.code) << c.label;
        EXPECT_EQ(e.message, c.message) << c.label;
    }
    // Still unstarted: the right partner is now accepted.
    api_->ClearScripts();
    UseDeployment({});
    // The same call with the default partner now succeeds, which proves every failed check left
    // the library unstarted.
    EXPECT_EQ(Start(1, 2), 0) << LastError().message;
}

// The login report is stalled for 60 s; closing must still return promptly and stop that transfer.
TEST_F(CoreLinkTest, CloseStopsAStartRequestThatHangs) {
    api_->Script(kLoginLogPath, ScriptedReply::Stall(60s));
    ASSERT_EQ(Start(), 0);
    // The test waits until the request has arrived, so the close lands in the middle of the
    // transfer rather than before the request is made.
    ASSERT_TRUE(api_->WaitForRequest(kLoginLogPath, 5s));
    EXPECT_EQ(CloseCoreLink(token_.c_str()), 0);
    token_.clear();
    // The statistics thread was stopped mid-transfer and joined before the close returned.
    EXPECT_NE(LogText().find("HttpReqLoginLog failed[42] "), std::string::npos);
}

}  // namespace
