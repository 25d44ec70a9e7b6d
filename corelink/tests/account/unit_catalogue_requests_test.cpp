// The catalogue requests as the test bed receives them: host, path, exact body in field order,
// the signature (checked by the test bed, and by hand for the tricky ones), and their log lines.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "SessionOnTestBed.h"
#include "account/CatalogueRequests.h"
#include "testbed/Codec.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

// get_allList.php on productionWap serves the list, detail and banner operations, told apart by
// op_type. list_often_service is sent to productionApi.
const std::string kAllList = "/api/apk/get_allList.php";
const std::string kOftenService = "/api/index.php/service/list_often_service";

class CatalogueRequestsTest : public SessionOnTestBed {
  protected:
    void SetUp() override {
        SessionOnTestBed::SetUp();
        // The session's user token is the one the test bed issued at the latest sign-in.
        testbed::TestUser user = *api_->User(testbed::kDefaultUser);
        user.userToken = kUserToken;
        api_->AddUser(user);
        // Every case in the body test expects ownApp to be true unless its own lambda changes it.
        Session().ownApp = true;
    }
};

// Each case names the call, the deployment host name it must reach, the path, and the exact body
// before "&auth=". The expected bodies show fields sorted by name, with values URL-encoded: a
// space becomes +, ":" becomes %3A, "," becomes %2C.
TEST_F(CatalogueRequestsTest, BodiesFieldOrderAndSignatures) {
    struct Case {
        const char* label;
        std::function<int(std::string&)> send;
        const char* host;
        std::string path;
        std::string body;      // as sent, without the trailing auth
        const char* signText;  // without the key; null: the test bed's verdict alone
        const char* replyHas;
    } cases[] = {
        {"service list, own app",
         [](std::string& reply) { return HttpReqServiceList("2026-03-01 08:00:00", reply); }, "productionWap",
         kAllList,
         "device=1&get_whole=1&is_sdk=0&last_modify_time=2026-03-01+08%3A00%3A00&op_type=get_servicesList&"
         "source=1&username=ovuser&versi_type=OV",
         "device=1get_whole=1is_sdk=0last_modify_time=2026-03-01 08:00:00op_type=get_servicesListsource=1"
         "username=ovuserversi_type=OV",
         R"("service_code":"desktop")"},
        {"service list, partner",
         [](std::string& reply) {
             // With ownApp false the body carries is_sdk=1 instead of 0. The flag is set back
             // before the next case.
             Session().ownApp = false;
             return HttpReqServiceList("", reply);
         },
         "productionWap", kAllList,
         "device=1&get_whole=1&is_sdk=1&last_modify_time=&op_type=get_servicesList&source=1&username=ovuser&"
         "versi_type=OV",
         nullptr, R"("service_code":"game")"},
        {"products of a module", [](std::string& reply) { return HttpReqProductList("game", "", reply); },
         "productionWap", kAllList,
         "device=1&get_whole=1&last_modify_time=&op_type=get_productsList&service_code=game&source=1&"
         "username=ovuser",
         nullptr, R"("productcode":"G1002")"},
        {"products, empty module code", [](std::string& reply) { return HttpReqProductList("", "", reply); },
         "productionWap", kAllList,
         "device=1&get_whole=1&last_modify_time=&op_type=get_productsList&service_code=&source=1&"
         "username=ovuser",
         "device=1get_whole=1last_modify_time=op_type=get_productsListservice_code=source=1username=ovuser",
         R"("productcode":"D2001")"},
        {"product details", [](std::string& reply) { return HttpReqProductDetail("G1001", reply); },
         "productionWap", kAllList, "op_type=get_productsInfo&product_code=G1001&source=1",
         "op_type=get_productsInfoproduct_code=G1001source=1", R"("gameList":[{"g_mark":"sh01")"},
        {"often-used products", HttpReqProductStatus, "productionApi", kOftenService,
         "token=ut-7f00c2&uname=ovuser", "token=ut-7f00c2uname=ovuser", R"("use":"3")"},
        {"often-used details of two codes",
         [](std::string& reply) { return HttpReqProductOftenDetail("G1002,G1001", reply); }, "productionWap",
         kAllList, "device=1&op_type=get_productsList&productCodeList=G1002%2CG1001&source=1",
         "device=1op_type=get_productsListproductCodeList=G1002,G1001source=1", R"("attr_name":"包月")"},
        {"home banners", [](std::string& reply) { return HttpReqGetBanners(1, reply); }, "productionWap",
         kAllList, "ad_type=1&mark=16&op_type=get_BannersList&position=index&service_code=&visual_group=0",
         "ad_type=1mark=16op_type=get_BannersListposition=indexservice_code=visual_group=0",
         R"("title":"新春活动")"},
        {"recharge banners", [](std::string& reply) { return HttpReqGetBanners(2, reply); }, "productionWap",
         kAllList, "ad_type=1&mark=16&op_type=get_BannersList&position=recharge&service_code=&visual_group=0",
         nullptr, R"("title":"充值有礼")"},
        {"banners of no page", [](std::string& reply) { return HttpReqGetBanners(0, reply); },
         "productionWap", kAllList, "ad_type=1&mark=16&op_type=get_BannersList&service_code=&visual_group=0",
         "ad_type=1mark=16op_type=get_BannersListservice_code=visual_group=0", R"("data":[])"},
        {"banners of an unknown page", [](std::string& reply) { return HttpReqGetBanners(3, reply); },
         "productionWap", kAllList, "ad_type=1&mark=16&op_type=get_BannersList&service_code=&visual_group=0",
         nullptr, R"("data":[])"},
    };
    // The body must end in "&auth=" and 32 lowercase hex digits. Group 1 is everything before it.
    const std::regex signedBody("(.*)&auth=([0-9a-f]{32})");
    for (const Case& c : cases) {
        api_->ClearRecord();
        // Reset each round because the partner case turns it off.
        Session().ownApp = true;
        // The reply starts with text from an earlier call. Checking that it is gone shows each
        // call replaces the reply instead of appending to it.
        std::string reply = "left over from an earlier request";
        ASSERT_EQ(c.send(reply), 0) << c.label;
        EXPECT_EQ(reply.find("left over"), std::string::npos) << c.label;
        // rfind with position 0 checks that the reply starts with a successful result.
        EXPECT_EQ(reply.rfind(R"({"success":true,)", 0), 0u) << c.label << ": " << reply;
        EXPECT_NE(reply.find(c.replyHas), std::string::npos) << c.label << ": " << reply;

        const auto requests = api_->Requests();
        ASSERT_EQ(requests.size(), 1u) << c.label;
        const testbed::RecordedRequest& request = requests[0];
        EXPECT_EQ(request.host, c.host) << c.label;
        EXPECT_EQ(request.path, c.path) << c.label;
        EXPECT_EQ(request.authVerdict, "ok") << c.label;
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(request.body, parts, signedBody)) << c.label << ": " << request.body;
        EXPECT_EQ(parts[1], c.body) << c.label;
        if (c.signText) {
            // The signature is the MD5 hex of the fields joined as name=value with no separators.
            // The values are unencoded and in body order, and the signing key is appended.
            // Example: the body "token=ut-7f00c2&uname=ovuser" signs "token=ut-7f00c2uname=ovuser"
            // plus the key.
            EXPECT_EQ(parts[2], testbed::Md5Hex(c.signText + api_->Keys().signing)) << c.label;
        }
    }
}

// The test bed turns away what the service would, so a client that sends the wrong thing
// cannot pass.
TEST_F(CatalogueRequestsTest, TheTestBedRefusesWhatTheServiceWould) {
    // status is a fragment the refusing reply must contain.
    struct Case {
        const char* label;
        std::function<int(std::string&)> send;
        const char* status;
    } cases[] = {
        {"a token of an earlier sign-in",
         [](std::string& reply) {
             Session().userToken = "ut-earlier";
             return HttpReqProductStatus(reply);
         },
         R"("status":40003)"},
        {"no user token",
         [](std::string& reply) {
             Session().userToken.clear();
             return HttpReqProductStatus(reply);
         },
         R"("status":40003)"},
        {"nobody signed in",
         [](std::string& reply) {
             Session().userName.clear();
             Session().userToken.clear();
             return HttpReqProductStatus(reply);
         },
         R"("status":40004)"},
        {"products for a stranger",
         [](std::string& reply) {
             Session().userName = "nobody";
             return HttpReqProductList("game", "", reply);
         },
         R"("status":40004)"},
        {"an unknown product", [](std::string& reply) { return HttpReqProductDetail("X9", reply); },
         R"("status":40006)"},
    };
    for (const Case& c : cases) {
        // The session's name and token are set back each round, because the cases before have
        // cleared or changed them.
        Session().userName = testbed::kDefaultUser;
        Session().userToken = kUserToken;
        std::string reply;
        // A refusal still returns 0: the request went through, and the refusal is only in the
        // reply's success and status.
        ASSERT_EQ(c.send(reply), 0) << c.label;
        EXPECT_NE(reply.find(R"("success":false)"), std::string::npos) << c.label << ": " << reply;
        EXPECT_NE(reply.find(c.status), std::string::npos) << c.label << ": " << reply;
    }
}

TEST_F(CatalogueRequestsTest, OftenUsedDetailsComeInTheOrderAsked) {
    std::string reply;
    // The unknown code X9 sits between two known ones.
    ASSERT_EQ(HttpReqProductOftenDetail("G1001,X9,G1002", reply), 0);
    const size_t first = reply.find(R"("productcode":"G1001")");
    const size_t second = reply.find(R"("productcode":"G1002")");
    ASSERT_NE(first, std::string::npos) << reply;
    ASSERT_NE(second, std::string::npos) << reply;
    EXPECT_LT(first, second);
    // X9 is left out of the reply, and the known codes keep the order asked.
    EXPECT_EQ(reply.find("X9"), std::string::npos);
}

// Two successes are followed by three calls to closed hosts, each of which returns 7.
TEST_F(CatalogueRequestsTest, LogLines) {
    std::string reply;
    ASSERT_EQ(HttpReqProductDetail("G1001", reply), 0);
    ASSERT_EQ(HttpReqProductList("game", "", reply), 0);

    testbed::DeploymentOptions closed;
    closed.baseOverrides = {{"productionWap", "http://127.0.0.1:1"}, {"productionApi", "http://127.0.0.1:1"}};
    UseDeployment(closed);
    EXPECT_EQ(HttpReqGetBanners(2, reply), 7);
    EXPECT_EQ(HttpReqProductStatus(reply), 7);
    EXPECT_EQ(HttpReqProductOftenDetail("G1001", reply), 7);

    const std::string log = LogText();
    // For the banner call, its failed[7] line must come before the address and body it logs. The
    // body is matched only up to "auth=", leaving the signature out.
    const std::vector<std::string> expected = {
        "[INFO]." + api_->BaseOf("productionWap") + "/api/apk/get_allList.php \n",
        "[INFO].HttpReqProductDetail success  \n",
        "[INFO].HttpReqProductList success  \n",
        "[ERROR].HttpReqGetBanners failed[7]  \n",
        "[INFO].http://127.0.0.1:1/api/apk/get_allList.php \n",
        "[INFO].ad_type=1&mark=16&op_type=get_BannersList&position=recharge&service_code=&visual_group=0&"
        "auth=",
        "[ERROR].HttpReqProductStatus failed[7]  \n",
        "[ERROR].HttpReqProductOftenDetail failed[7]  \n",
    };
    // Each line is searched for from the end of the one before it, so the lines must appear in
    // this order. Other lines may come in between.
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n--- log:\n" << log;
        at = found + line.size();
    }
    // The user token travels in the often-used request's body, never into the log.
    EXPECT_EQ(log.find(kUserToken), std::string::npos);
}

}  // namespace
}  // namespace corelink
