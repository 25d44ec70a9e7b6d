// The web login, the update check, the usage exports and the enciphered requests through
// CoreLink's C interface, with the user signed in by LoginApp as the front end does it.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "CoreLinkFixture.h"

namespace {

using testbed::ScriptedReply;

// Collects every address CoreLink hands to the OpenUrlCallback, in order.
std::vector<std::string> g_opened;
void KeepUrl(const char* url) { g_opened.emplace_back(url); }

// The status line of the site's answer when a browser opens an http address.
std::string StatusLineOf(const std::string& address) {
    const std::string rest = address.substr(address.find("://") + 3);
    const std::string hostPort = rest.substr(0, rest.find('/'));
    const std::string target = rest.substr(hostPort.size());
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::ip::tcp::resolver resolver(io);
    const size_t colon = hostPort.find(':');
    // Connects to the host and port split at the colon.
    asio::connect(socket, resolver.resolve(hostPort.substr(0, colon), hostPort.substr(colon + 1)));
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: " + hostPort + "\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    asio::streambuf answer;
    // Only the status line is needed, so reading stops at the first CRLF.
    asio::read_until(socket, answer, "\r\n");
    std::istream lines(&answer);
    std::string status;
    std::getline(lines, status);
    // getline leaves the '\r' of the CRLF in place, so it is cut off here.
    return status.substr(0, status.find('\r'));
}

class UsageExportsTest : public CoreLinkTest {
  protected:
    // Signed in, with an OpenUrlCallback that keeps the addresses it is given.
    void SetUp() override {
        CoreLinkTest::SetUp();
        g_opened.clear();
        // IgnoreEvent answers events, and KeepUrl stores the addresses given to the callback.
        StartAndSignIn(IgnoreEvent, KeepUrl);
    }
};

TEST_F(UsageExportsTest, TheSignedInUserReachesTheSiteAndTheEncipheredServices) {
    // GotoUrl receives a path; the callback is handed a full address, which the site answers with
    // 302.
    ASSERT_EQ(GotoUrl(token_.c_str(), "/indexs.php?recharge"), 0);
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(StatusLineOf(g_opened[0]), "HTTP/1.1 302 Found");

    const char* text = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(GetRechargeStall(token_.c_str(), &text, &length), 0) << LastError().message;
    EXPECT_EQ(std::string(text, length).rfind(R"({"data":[{"recharge_num":10,)", 0), 0u) << text;

    ASSERT_EQ(GetUserServiceStatus(token_.c_str(), "D2001", &text, &length), 0) << LastError().message;
    // Before any session, the status for D2001 is all zeros, in this exact key order.
    EXPECT_EQ(std::string(text, length), R"({"productCode":"D2001","mode":0,"status":0,"c_type":0,"cid":0,)"
                                         R"("time_slot_status":0})");

    // Version "2.5.0" is old enough for the test bed to answer need_update 1.
    ASSERT_EQ(CheckUpdate(token_.c_str(), "2.5.0", &text, &length), 0) << LastError().message;
    EXPECT_NE(std::string(text, length).find(R"("need_update":1)"), std::string::npos) << text;
}

TEST_F(UsageExportsTest, TheUsageExportsBeforeAnyPlayerStart) {
    const char* text = nullptr;
    unsigned int length = 0;
    // No machine is named yet: the service refuses the empty cid.
    EXPECT_EQ(GetCurrentUsed(token_.c_str(), &text, &length), -3);
    ExpectLastError("usage", CORELINK_CAT_TRANSPORT, CORELINK_ERR_CURRENT_USED_REFUSED, "服务不存在");
    EXPECT_EQ(SetLogoutTime(token_.c_str(), 1, 30), -3);
    ExpectLastError("shut-down", CORELINK_CAT_SERVICE, CORELINK_ERR_LOGOUT_TIME_REFUSED, "服务不存在");
    for (const char* path :
         {"/api/index.php/serverMange/use_info", "/api/index.php/user/set_user_off_time"}) {
        const std::vector<testbed::RecordedRequest> sent = api_->RequestsTo(path);
        ASSERT_EQ(sent.size(), 1u) << path;
        // Both requests send c_type "0" first and an empty cid second.
        EXPECT_EQ(sent[0].form[0], (std::pair<std::string, std::string>{"c_type", "0"})) << path;
        EXPECT_EQ(sent[0].form[1], (std::pair<std::string, std::string>{"cid", ""})) << path;
    }

    // GetLogoutTime returns only a text pointer with no length, so the text is read as a C string.
    ASSERT_EQ(GetLogoutTime(token_.c_str(), &text), 0);
    EXPECT_EQ(std::string(text), R"({"success":true,"status":1,"msg":"ok"})");

    // Deleting the same product twice: the first succeeds, the second is refused with transport
    // code 102.
    EXPECT_EQ(DeleteOftenUse(token_.c_str(), "G1001"), 0) << LastError().message;
    EXPECT_EQ(DeleteOftenUse(token_.c_str(), "G1001"), -3);
    const LastErrorSeen e = LastError();
    EXPECT_EQ(e.category, CORELINK_CAT_TRANSPORT);
    EXPECT_EQ(e.code, 102);
}

TEST_F(UsageExportsTest, APartnerHostGetsNoRechargeTiers) {
    CloseCoreLink(token_.c_str());
    token_.clear();
    // Start(1, 2) reopens CoreLink as a partner host. Its recharge tiers are refused with the
    // token error before any request is sent.
    ASSERT_EQ(Start(1, 2), 0) << LastError().message;
    const char* text = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(GetRechargeStall(token_.c_str(), &text, &length), -1);
    EXPECT_EQ(LastError().code, CORELINK_ERR_TOKEN);
    EXPECT_TRUE(api_->RequestsTo("/api/apk/get_recharge_stall.php").empty());
}

}  // namespace
