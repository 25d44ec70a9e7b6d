// GotoUrl's signed web-login address, checked by the test bed's site, and CheckUpdate against
// the open platform of the test bed.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "SessionOnTestBed.h"
#include "core/Callbacks.h"
#include "core/LastError.h"
#include "core/ResultBuffer.h"
#include "corelink.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

// Checks the web-login address that GotoUrl builds by opening it with libcurl against the test
// bed's site. The site answers 302 to the target with an X-Signed-In header, and 403 for a wrong
// password or a target changed after signing. Addresses reach the test through the openUrl
// callback, which appends each one to g_opened. The fixture installs that callback in SetUp and
// removes it in TearDown. A second fixture sets the latest client to 2.6.0 and checks
// CheckUpdate's request form, its fresh nonce, its handed-out text and its failures.
const std::string kWebLogin = "/api/tech/self_login.php/api/feedback/report.php";
const std::string kUpdate = "/api/v2/client/update";

// Global because openUrl takes a plain function pointer with no context. Clearing it before each
// call means a single entry proves a single open.
std::vector<std::string> g_opened;
void Open(const char* url) { g_opened.emplace_back(url); }

struct SiteAnswer {
    long status = 0;
    std::string location;
    std::string signedIn;
};

// libcurl calls this once per header line, passing bytes that are not NUL-terminated and that end
// in CRLF. For "Location: /x\r\n" the value up to the CR is kept, so location becomes "/x".
// Returning the full count tells libcurl every byte was taken; any other count would abort the
// transfer.
size_t KeepHeader(char* data, size_t size, size_t count, void* out) {
    const std::string line(data, size * count);
    auto* answer = static_cast<SiteAnswer*>(out);
    for (const auto& [name, field] :
         {std::pair{"Location: ", &answer->location}, {"X-Signed-In: ", &answer->signedIn}}) {
        if (line.rfind(name, 0) == 0)
            *field = line.substr(std::string(name).size(), line.find('\r') - std::string(name).size());
    }
    return size * count;
}

// The body is dropped, but the full count is returned so libcurl does not treat the write as a
// failure.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// What the site answers when the browser opens the address.
SiteAnswer OpenInBrowser(const std::string& address) {
    // FOLLOWLOCATION is not set, so libcurl does not follow the redirect. The 302 and its Location
    // are therefore exactly what the site sent.
    SiteAnswer answer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    // For https addresses, the deployment's CA file is what lets libcurl verify the test bed's
    // site.
    curl_easy_setopt(curl, CURLOPT_CAINFO, Deployment().caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    // status stays 0 when the transfer fails, so a connection failure never shows as an HTTP code.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    return answer;
}

class WebLoginTest : public SessionOnTestBed {
  protected:
    void SetUp() override {
        SessionOnTestBed::SetUp();
        ResetLastErrorForTesting();
        // Scramble is applied to the password first, so the session password matches the test
        // bed's default user.
        Session().password = testbed::Scramble(testbed::kDefaultPassword);
        g_opened.clear();
        Callbacks().openUrl = &Open;
    }
    void TearDown() override {
        // Removed so that later tests do not append to g_opened through a callback from this
        // fixture.
        Callbacks().openUrl = nullptr;
        SessionOnTestBed::TearDown();
    }

    // The one address GotoUrl handed out for target.
    std::string AddressFor(const std::string& target) {
        g_opened.clear();
        EXPECT_EQ(GotoUrl(kSessionToken, target.c_str()), 0);
        EXPECT_EQ(g_opened.size(), 1u);
        // Yields an empty string when nothing was opened, so the failed expectation above is
        // reported instead of calling front() on an empty vector.
        return g_opened.empty() ? "" : g_opened.front();
    }
};

TEST_F(WebLoginTest, TheSiteSignsTheUserInAndForwardsToTheTargetUnchanged) {
    for (const std::string target :
         {"/indexs.php?recharge", "/indexs.php?mod=about&sl=5", "/a b/c+d#top", ""}) {
        SCOPED_TRACE(target);
        const std::string address = AddressFor(target);
        // Every address starts with the site's base and the login path, with channel_code as the
        // first query key.
        EXPECT_EQ(address.rfind(api_->BaseOf("site") + kWebLogin + "?channel_code=", 0), 0u) << address;
        const SiteAnswer answer = OpenInBrowser(address);
        EXPECT_EQ(answer.status, 302);
        EXPECT_EQ(answer.location, target);
        EXPECT_EQ(answer.signedIn, testbed::kDefaultUser);
    }
    // Nothing in the address changes from call to call for the same user and target.
    EXPECT_EQ(AddressFor("/x"), AddressFor("/x")) << "the same user and target give the same address";
    // The four targets above were each opened once; the two /x addresses are only compared, never
    // opened.
    EXPECT_EQ(api_->RequestsTo(kWebLogin).size(), 4u);
}

// The site reads its query as every web server does: a password with "&", "+" or "#" must
// arrive whole, so the values travel percent-encoded under a signature over the raw values.
TEST_F(WebLoginTest, APasswordWithQueryCharactersStillSignsIn) {
    testbed::TestUser user = *api_->User(testbed::kDefaultUser);
    user.password = "a&b=c+d#e f%";
    api_->AddUser(user);
    Session().password = testbed::Scramble(user.password);
    EXPECT_EQ(OpenInBrowser(AddressFor("/indexs.php?recharge")).status, 302);
}

TEST_F(WebLoginTest, TheAddressIsSignedWithTheDeploymentsKeys) {
    const std::string good = AddressFor("/indexs.php?recharge");
    Session().password = testbed::Scramble("wrong");
    EXPECT_EQ(OpenInBrowser(AddressFor("/indexs.php?recharge")).status, 403) << "a wrong password";
    Session().password = testbed::Scramble(testbed::kDefaultPassword);
    std::string tampered = good;
    // The good address was built with the right password. The first character of the toUrl value
    // (6 being the length of "toUrl=") is overwritten, so only the target differs from a correctly
    // signed address.
    tampered.replace(tampered.find("toUrl=") + 6, 1, "X");
    EXPECT_EQ(OpenInBrowser(tampered).status, 403) << "a target changed after signing";
}

TEST_F(WebLoginTest, WithoutAUserTheAddressStillGoesOut) {
    // With no name and no password, the address is still handed out, and the site forwards to the
    // target without signing anyone in.
    Session().userName.clear();
    Session().password.clear();
    const SiteAnswer answer = OpenInBrowser(AddressFor("/indexs.php?recharge"));
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.signedIn, "");
}

TEST_F(WebLoginTest, TheTestEnvironmentsSiteIsReachedOverHttps) {
    SelectServerEnvironment(3, 1);
    const std::string address = AddressFor("/indexs.php?recharge");
    EXPECT_EQ(address.rfind(api_->BaseOf("testWap") + kWebLogin, 0), 0u) << address;
    EXPECT_EQ(address.rfind("https://", 0), 0u);
    EXPECT_EQ(OpenInBrowser(address).status, 302);
}

TEST_F(WebLoginTest, NeitherThePasswordNorTheAddressIsLogged) {
    const std::string address = AddressFor("/indexs.php?recharge");
    const std::string log = LogText();
    // The call leaves only its bare label in the log, with neither the password nor the self_login
    // address.
    EXPECT_NE(log.find("[INFO].gotoUrl \n"), std::string::npos) << log;
    EXPECT_EQ(log.find(Session().password), std::string::npos);
    EXPECT_EQ(log.find("self_login"), std::string::npos);
}

TEST_F(WebLoginTest, AWrongTokenOpensNothing) {
    EXPECT_EQ(GotoUrl("wrong", "/indexs.php?recharge"), -1);
    EXPECT_TRUE(g_opened.empty());
    EXPECT_EQ(ReadLastError().code, kErrToken);
}

// Sets the latest client to 2.6.0 for every test, and wraps CheckUpdate so the handed-out text and
// length are kept in fields, nulled before each call.
class UpdateCheckTest : public SessionOnTestBed {
  protected:
    void SetUp() override {
        SessionOnTestBed::SetUp();
        ResetLastErrorForTesting();
        testbed::LatestClient latest;
        latest.version = "2.6.0";
        api_->SetLatestClient(latest);
    }

    int Check(const std::string& version) {
        text_ = nullptr;
        return CheckUpdate(kSessionToken, version.c_str(), &text_, &length_);
    }

    const char* text_ = nullptr;
    unsigned int length_ = 0;
};

TEST_F(UpdateCheckTest, TheAnswerComparesTheGivenVersionWithTheLatest) {
    const struct {
        const char* version;
        bool newer;
    } cases[] = {{"2.5.9", true}, {"1.9.12", true}, {"2.6", false}, {"2.6.0", false}, {"2.10.0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_EQ(Check(c.version), 0) << ReadLastError().message;
        const std::string answer(text_, length_);
        EXPECT_NE(answer.find(c.newer ? R"("need_update":1)" : R"("need_update":0)"), std::string::npos)
            << answer;
        EXPECT_EQ(answer.rfind(R"({"code":0,)", 0), 0u) << answer;
    }
    const auto requests = api_->RequestsTo(kUpdate);
    ASSERT_EQ(requests.size(), std::size(cases));
    const std::vector<std::string> names = {"appkey",       "channel_code", "nonce",
                                            "partner_code", "version",      "sign"};
    // The form order is fixed, with sign after the five other fields. form[4] of the first request
    // is the first case's version, 2.5.9.
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(requests[0].form[i].first, names[i]);
    EXPECT_EQ(requests[0].form[0].second, testbed::kDefaultAppKey);
    EXPECT_EQ(requests[0].form[4].second, "2.5.9");
    const std::string sign = requests[0].form[5].second;
    // The signature must contain no lower-case hex letter.
    EXPECT_EQ(sign.find_first_of("abcdef"), std::string::npos) << "upper-case hex: " << sign;
}

TEST_F(UpdateCheckTest, EveryRequestCarriesAFreshNonce) {
    ASSERT_EQ(Check("2.6.0"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ASSERT_EQ(Check("2.6.0"), 0);
    const auto requests = api_->RequestsTo(kUpdate);
    ASSERT_EQ(requests.size(), 2u);
    // form[2] is the nonce, which must differ between the two requests.
    EXPECT_NE(requests[0].form[2].second, requests[1].form[2].second);
}

TEST_F(UpdateCheckTest, FailuresInsideTheAnswerAreHandedOutAsReceived) {
    const std::string refusal = R"({"code":40001,"msg":"sign error","data":null})";
    api_->Script(kUpdate, ScriptedReply::Json(refusal));
    ASSERT_EQ(Check("2.6.0"), 0);
    // The body, holding a refusal inside, is returned with 0 and handed out exactly as received.
    EXPECT_EQ(std::string(text_, length_), refusal) << "no null clean-up, no parsing";
    // Category 0: the call leaves no last error.
    EXPECT_EQ(ReadLastError().category, 0);
}

TEST_F(UpdateCheckTest, TransportFailureAndAnAnswerTooLong) {
    api_->Script(kUpdate, ScriptedReply::Drop(), 1);
    EXPECT_EQ(Check("2.6.0"), -2);
    LastErrorRecord e = ReadLastError();
    EXPECT_EQ(e.category, kCategoryTransport);
    EXPECT_NE(e.code, 0);
    EXPECT_EQ(e.message, "检查更新HTTP请求失败");

    // An answer 10 bytes longer than kListBufferSize does not fit. The call returns -3 with
    // kErrBuffer and leaves text_ null. The call after it succeeds, so the failure leaves the
    // buffer usable.
    api_->Script(kUpdate, ScriptedReply::Oversize(kListBufferSize + 10), 1);
    EXPECT_EQ(Check("2.6.0"), -3);
    EXPECT_EQ(text_, nullptr);
    e = ReadLastError();
    EXPECT_EQ(e.category, kCategoryLocal);
    EXPECT_EQ(e.code, kErrBuffer);
    EXPECT_EQ(Check("2.6.0"), 0) << "the next answer fits again";
}

}  // namespace
}  // namespace corelink
