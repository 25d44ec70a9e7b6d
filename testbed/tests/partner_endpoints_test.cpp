// The partner API of the web API, driven by a plain libcurl client: the partner's token, the
// handshake with the host's sign token, and consumption confirmed only after it was asked for.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FormClient.h"
#include "testbed/Codec.h"
#include "testbed/DeploymentKeys.h"
#include "testbed/TestBedSuite.h"
#include "testbed/WebApi.h"

namespace testbed {
namespace {

using form::Fields;
using form::SignedBody;

// The partner account that SetUp registers, bound to the default user and to kSignToken. Every
// case uses it except the one that tests an unknown account.
constexpr char kAccount[] = "pa-9";
constexpr char kSignToken[] = "st-9";

// Scrambles the deployment's default "appkey,partner" pair. The unknown-partner case scrambles a
// different pair the same way, so only the pair's contents separate a known partner from an
// unknown one.
const std::string kPartnerToken = Scramble(std::string(kDefaultAppKey) + "," + kDefaultPartner);

// Fields are in alphabetical key order, and the defaults are valid, so each case changes only the
// part it tests. For example, Consumption("0", "") keeps the real token and account and varies
// only the handshake and the sign token.
Fields Consumption(const std::string& handshake, const std::string& signToken,
                   const std::string& token = kPartnerToken, const std::string& account = kAccount) {
    return {{"account", account},      {"channel_code", "ch"},    {"handshake", handshake},
            {"product_code", "D2001"}, {"sign_token", signToken}, {"token", token}};
}

class PartnerEndpointsTest : public TestBedSuite {
  protected:
    void SetUp() override {
        TestBedSuite::SetUp();
        // Copies the default user, gives it a phone number and stores it back, so that
        // SignInHandsOutTheServiceAccountInSignInForm can find that number in the reply.
        TestUser user = *api_->User(kDefaultUser);
        user.profile.phone = "13700000003";
        api_->AddUser(user);
        // The account record ties kAccount to the default user and to the sign token that the
        // partner gave. Consumptions quoting any other sign token are expected to fail with 40012.
        api_->AddPartnerAccount({kAccount, kDefaultUser, kSignToken});
    }

    // Signs with the deployment's signing key unless another key is given. An empty key means the
    // default, so no test can sign with an empty key.
    static std::string Post(const std::string& path, const Fields& fields, const std::string& key = "") {
        return form::Post(api_->BaseOf("productionGateway") + path,
                          SignedBody(fields, key.empty() ? api_->Keys().signing : key));
    }
};

TEST_F(PartnerEndpointsTest, ConsumptionChecksPartnerAccountAndHandshake) {
    const std::string path = "/api/partners/PartnerConsumeApi.php";
    const struct {
        const char* name;
        Fields fields;
        std::string expected;  // a piece of the answer
    } cases[] = {
        {"sign token held", Consumption("1", kSignToken), "\"success\":true"},
        {"no sign token, but the partner gave one", Consumption("0", ""), "\"success\":true"},
        {"a token the partner never gave", Consumption("1", "st-forged"), "40012"},
        {"handshake 0 with a token", Consumption("0", kSignToken), "40012"},
        {"handshake 1 without a token", Consumption("1", ""), "40012"},
        {"unknown partner", Consumption("1", kSignToken, Scramble("key,nobody")), "40001"},
        {"unknown account", Consumption("1", kSignToken, kPartnerToken, "pa-nobody"), "40011"},
    };
    for (const auto& c : cases) {
        // Each case checks only that its expected piece appears somewhere in the raw reply text.
        // On failure it prints the case's name.
        EXPECT_NE(Post(path, c.fields).find(c.expected), std::string::npos) << c.name;
    }
    // A body signed with the wrong key must not succeed. No error code is pinned for it here.
    EXPECT_EQ(Post(path, Consumption("1", kSignToken), "wrong key").find("\"success\":true"),
              std::string::npos);
    // Only the first two cases succeed, and neither the refused cases nor the badly signed post
    // add an entry. So exactly two D2001 consumptions are recorded, in call order.
    EXPECT_EQ(api_->PartnerActivity(kAccount).consumed, (std::vector<std::string>{"D2001", "D2001"}));
}

TEST_F(PartnerEndpointsTest, ConfirmationNeedsAConsumptionFirst) {
    Fields confirm = Consumption("1", kSignToken);
    // begin() + 5 is the position of "token", so time_slot_in lands between sign_token and token.
    // This keeps the fields in alphabetical order.
    confirm.insert(confirm.begin() + 5, {"time_slot_in", "1"});
    const std::string path = "/api/partners/PartnerConsumeConfirmApi.php";
    // Confirming before any consumption of this account and product is answered with 40013.
    EXPECT_NE(Post(path, confirm).find("40013"), std::string::npos);
    // The reply is ignored here. The consumption only has to be recorded, so that the same
    // confirmation request is accepted next.
    Post("/api/partners/PartnerConsumeApi.php", Consumption("1", kSignToken));
    EXPECT_NE(Post(path, confirm).find("\"success\":true"), std::string::npos);
    // The confirmation is recorded with its product and with time_slot_in read as the number 1.
    // The first, refused confirmation leaves no entry.
    EXPECT_EQ(api_->PartnerActivity(kAccount).confirmed,
              (std::vector<std::pair<std::string, int>>{{"D2001", 1}}));
}

TEST_F(PartnerEndpointsTest, SignInHandsOutTheServiceAccountInSignInForm) {
    const std::string reply = Post("/api/partners/PartnerLoginApi.php",
                                   {{"account", kAccount}, {"channel_code", "ch"}, {"token", kPartnerToken}});
    // The password is expected in scrambled form, the same Scramble output the test computes. The
    // whole reply is printed when a check fails.
    EXPECT_NE(reply.find("\"uname\":\"" + std::string(kDefaultUser) + "\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"password\":\"" + Scramble(kDefaultPassword) + "\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"mobile\":\"13700000003\""), std::string::npos);
}

}  // namespace
}  // namespace testbed
