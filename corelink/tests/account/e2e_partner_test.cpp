// A partner's host program through CoreLink's C interface: started in partner mode, it signs
// its user in with the user's account at the partner and connects with the partner's
// consumption steps around the service's own.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "CoreLinkFixture.h"

namespace {

using namespace std::chrono_literals;

constexpr char kAccount[] = "pa-2002";
constexpr char kSignToken[] = "st-host-1";
const std::string kPartnerLogin = "/api/partners/PartnerLoginApi.php";
const std::string kConsume = "/api/partners/PartnerConsumeApi.php";
const std::string kMobileCheck = "/api/partners/PartnerMobileCheck.php";
const std::string kConfirm = "/api/partners/PartnerConsumeConfirmApi.php";
const std::string kJudge = "/api/apk/get_allList.php";
const std::string kConnect = "/api/index.php/service/connect_service_choice";

// g_asked and g_told are filled by Agree and cleared in SetUp. They are globals because the
// callback is a plain function pointer with no context argument.
std::vector<int> g_asked;
std::string g_told;

// Agree is the callback handed to ConnectServer. It records every code in the order asked and
// keeps the text only for code 5. It answers 0 to each code. With code 5 and a null text, g_told
// keeps its old value.
int Agree(int code, const char* text, int length) {
    g_asked.push_back(code);
    if (code == 5 && text) g_told.assign(text, length);
    return 0;
}

class PartnerEndToEndTest : public CoreLinkTest {
  protected:
    // The base SetUp has to run first because it creates api_. A copy of the default user then
    // gets a phone number and is stored back. The partner account links kAccount and kSignToken to
    // that same user.
    void SetUp() override {
        CoreLinkTest::SetUp();
        g_asked.clear();
        g_told.clear();
        testbed::TestUser user = *api_->User(testbed::kDefaultUser);
        user.profile.phone = "13900000002";
        api_->AddUser(user);
        api_->AddPartnerAccount({kAccount, testbed::kDefaultUser, kSignToken});
    }

    // mode is the second argument to Start. LoginApp is called only after the test bed has
    // recorded list_detail_idc, waiting up to 5 seconds. A failing ASSERT here leaves only this
    // helper, and the calling test goes on.
    void StartAndSignInPartnerUser(int mode) {
        ASSERT_EQ(Start(1, mode), 0) << LastError().message;
        ASSERT_TRUE(api_->WaitForRequest("/api/index.php/user/list_detail_idc", 5s));
        const char* text = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(LoginApp(token_.c_str(), kAccount, nullptr, "", "", kSignToken, &text, &length), 0)
            << LastError().message;
        // The reply's uname naming kDefaultUser shows that the partner account was resolved to the
        // user linked in SetUp.
        EXPECT_NE(std::string(text, length).find("\"uname\":\"" + std::string(testbed::kDefaultUser)),
                  std::string::npos);
    }

    // PathsAfter returns the recorded paths from the first request whose path is first onward. It
    // returns an empty list if first was never sent. Example: recorded [A, pcloginlog, kConsume,
    // pcloginlog, kMobileCheck] with first kConsume gives [kConsume, kMobileCheck].
    std::vector<std::string> PathsAfter(const std::string& first) const {
        std::vector<std::string> paths;
        for (const auto& r : api_->Requests()) {
            // The sign-in statistics go out on a thread of their own, at any time.
            if (r.path == "/api/v1/pcloginlog") continue;
            // Once the first match is taken, paths.empty() is false, so every later path is kept
            // whatever it is.
            if (!paths.empty() || r.path == first) paths.push_back(r.path);
        }
        return paths;
    }
};

TEST_F(PartnerEndToEndTest, PartnerUserQueuesAfterThePartnerApproved) {
    StartAndSignInPartnerUser(3);
    testbed::ConnectPlan plan;
    plan.statuses = {105};
    api_->SetConnectPlan(testbed::kDefaultUser, "D2001", plan);
    // Clearing the record after sign-in leaves only the connection's requests for PathsAfter and
    // the auth check.
    api_->ClearRecord();

    EXPECT_EQ(ConnectServer(token_.c_str(), "D2001", Agree, "", 0), 0) << LastError().message;
    EXPECT_EQ(g_asked, (std::vector<int>{6, 7}));
    const std::vector<std::string> sent = PathsAfter(kConsume);
    // Only the first four paths are compared, so later requests of the connection may follow in
    // any number.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
              (std::vector<std::string>{kConsume, kMobileCheck, kJudge, kConnect}));
    EXPECT_EQ(api_->PartnerActivity(kAccount).consumed, std::vector<std::string>{"D2001"});
    // Every request of the connection, partner steps included, must pass the test bed's signature
    // check.
    for (const auto& r : api_->Requests()) EXPECT_EQ(r.authVerdict == "bad", false) << r.path;
}

TEST_F(PartnerEndToEndTest, EachPartnerStepFailingEndsTheConnection) {
    StartAndSignInPartnerUser(3);
    testbed::ConnectPlan plan;
    plan.statuses = {106};
    api_->SetConnectPlan(testbed::kDefaultUser, "D2001", plan);
    const struct {
        std::string path;
        testbed::ScriptedReply reply;
        int result;
    } cases[] = {
        {kConsume, testbed::ScriptedReply::Drop(), -200},
        {kConsume, testbed::ScriptedReply::Refuse(40030, "余额不足"), -201},
        {kMobileCheck, testbed::ScriptedReply::Drop(), -202},
        {kMobileCheck, testbed::ScriptedReply::Refuse(40014, "请先绑定手机号"), -203},
        {kConfirm, testbed::ScriptedReply::Drop(), -204},
        {kConfirm, testbed::ScriptedReply::Refuse(40031, "额度已用完"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        // Scripts are cleared each round so that a failure scripted for an earlier case cannot
        // fire in a later one. A refusal at kConfirm still expects 0.
        api_->ClearScripts();
        api_->Script(c.path, c.reply);
        // Cleared each round, so the check after the loop sees only the last case, the kConfirm
        // refusal: code 10, then code 5 carrying the refusal message.
        g_asked.clear();
        EXPECT_EQ(ConnectServer(token_.c_str(), "D2001", Agree, "", 0), c.result);
    }
    EXPECT_EQ(g_asked, (std::vector<int>{10, 5}));
    EXPECT_EQ(g_told, "额度已用完");
}

// InitCoreLink2's partner mode signs partner users in, but only mode 3 has the partner approve
// connections.
TEST_F(PartnerEndToEndTest, ModeTwoSignsInButConnectsWithoutThePartner) {
    StartAndSignInPartnerUser(2);
    testbed::ConnectPlan plan;
    plan.statuses = {104};
    api_->SetConnectPlan(testbed::kDefaultUser, "D2001", plan);
    api_->ClearRecord();
    EXPECT_EQ(ConnectServer(token_.c_str(), "D2001", Agree, "", 0), 0);
    // rfind with position 0 is a prefix test: no recorded path may start with /api/partners/.
    for (const auto& r : api_->Requests())
        EXPECT_EQ(r.path.rfind("/api/partners/", 0), std::string::npos) << r.path;
}

}  // namespace
