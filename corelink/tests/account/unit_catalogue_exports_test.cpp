// GetProductStatus with a signed-in user against the test bed: the two requests it joins, what it
// hands out, and the failures of its second step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SessionOnTestBed.h"
#include "core/LastError.h"
#include "corelink.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

// GetProductStatus first asks list_often_service for the user's codes, then get_allList.php for
// the details of those codes.
const std::string kAllList = "/api/apk/get_allList.php";
const std::string kOftenService = "/api/index.php/service/list_often_service";

// Fixture: the stored user's token is set to kUserToken, so the session's token passes the test
// bed's check.
class ProductStatusTest : public SessionOnTestBed {
  protected:
    void SetUp() override {
        SessionOnTestBed::SetUp();
        // Last-error state is cleared so that ExpectLastError sees only what this test's calls
        // set.
        ResetLastErrorForTesting();
        testbed::TestUser user = *api_->User(testbed::kDefaultUser);
        user.userToken = kUserToken;
        api_->AddUser(user);
    }

    // SetOftenUsed replaces only the default user's often-used list, in a copy of the current
    // catalogue, and installs the copy.
    void SetOftenUsed(std::vector<testbed::OftenUsed> products) {
        testbed::Catalogue catalogue = api_->CurrentCatalogue();
        catalogue.oftenUsed[testbed::kDefaultUser] = std::move(products);
        api_->SetCatalogue(catalogue);
    }

    // text_ and length_ live in the fixture, so a second Call can be compared against the pointer
    // the first one handed out.
    int Call() { return GetProductStatus(kSessionToken, &text_, &length_); }

    static void ExpectLastError(int category, int code, const std::string& message) {
        const LastErrorRecord e = ReadLastError();
        EXPECT_EQ(e.category, category);
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.message, message);
    }

    const char* text_ = nullptr;
    unsigned int length_ = 0;
};

// The status list keeps list_often_service's order (G1002 before G1001), and the details follow
// that same order. length_ must equal strlen, so the text ends in a NUL with none inside it.
TEST_F(ProductStatusTest, UseValuesAndTheProductsTheyNameInTheServicesOrder) {
    ASSERT_EQ(Call(), 0) << ReadLastError().message;
    EXPECT_EQ(std::strlen(text_), length_);
    EXPECT_EQ(
        std::string(text_, length_),
        R"({"status":[{"productcode":"G1002","use":3},{"productcode":"G1001","use":1}],"detail":[)"
        R"({"productid":"102","name":"极速车手","productcode":"G1002","service_code":"game","list_tag":"",)"
        R"("intro":"赛车竞速","pic_service_list":"","pic_service_main":"https://img.test/g1002-main.png"},)"
        R"({"productid":"101","name":"星海远征","productcode":"G1001","service_code":"game",)"
        R"("list_tag":"热门","intro":"太空策略游戏","pic_service_list":"https://img.test/g1001-list.png",)"
        R"("pic_service_main":"https://img.test/g1001-main.png"}]})");

    const auto often = api_->RequestsTo(kOftenService);
    ASSERT_EQ(often.size(), 1u);
    EXPECT_EQ(often[0].authVerdict, "ok");
    const auto detail = api_->RequestsTo(kAllList);
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(detail[0].authVerdict, "ok");
    // form[2], the third field sent, carries the codes joined by commas in the order listed.
    EXPECT_EQ(detail[0].form[2], (std::pair<std::string, std::string>{"productCodeList", "G1002,G1001"}));
    EXPECT_NE(LogText().find("[INFO].GetProductStatus \n"), std::string::npos);
}

TEST_F(ProductStatusTest, OneProductIsSentWithoutAComma) {
    // With a single code, the form value has no comma and the status array has one entry.
    SetOftenUsed({{"G1001", 7}});
    ASSERT_EQ(Call(), 0) << ReadLastError().message;
    const auto detail = api_->RequestsTo(kAllList);
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(detail[0].form[2].second, "G1001");
    EXPECT_EQ(std::string(text_).rfind(R"({"status":[{"productcode":"G1001","use":7}],"detail":[{)", 0), 0u)
        << text_;
}

// A user who has used nothing yet is answered, not failed, and the details are not asked for.
TEST_F(ProductStatusTest, NoOftenUsedProductsGiveEmptyLists) {
    SetOftenUsed({});
    ASSERT_EQ(Call(), 0) << ReadLastError().message;
    EXPECT_EQ(std::string(text_, length_), R"({"status":[],"detail":[]})");
    EXPECT_TRUE(api_->RequestsTo(kAllList).empty());
    ExpectLastError(kCategoryNone, 0, "");
}

// A successful call fills the buffer first. Each later failure must leave text_ pointing to that
// same buffer with the earlier text in it.
TEST_F(ProductStatusTest, FailuresOfTheDetailsStepLeaveThePreviousText) {
    ASSERT_EQ(Call(), 0);
    const std::string before(text_, length_);
    const char* const buffer = text_;

    api_->Script(kAllList, ScriptedReply::Refuse(403, "产品维护中"));
    // A refusal at the details step gives -7, with the service's status and message as the last
    // error. A non-JSON reply gives -7 with code 0 and an empty message.
    EXPECT_EQ(Call(), -7);
    ExpectLastError(kCategoryService, 403, "产品维护中");
    api_->Script(kAllList, ScriptedReply::NonJson());
    EXPECT_EQ(Call(), -7);
    ExpectLastError(kCategoryService, 0, "");

    testbed::DeploymentOptions closed;
    // Only productionWap, the details step's host, points at a closed loopback port. The
    // often-used request still succeeds, so the failure falls on the second step and gives -6.
    closed.baseOverrides = {{"productionWap", "http://127.0.0.1:1"}};
    UseDeployment(closed);
    EXPECT_EQ(Call(), -6);
    ExpectLastError(kCategoryTransport, 7, "获取服务使用状态HTTP请求失败");

    EXPECT_EQ(text_, buffer);
    EXPECT_EQ(std::string(buffer), before);
}

TEST_F(ProductStatusTest, ATokenOfAnEarlierSignInIsRefused) {
    Session().userToken = "ut-earlier";
    // The token is refused at the first step with -3, and the details request is never made.
    EXPECT_EQ(Call(), -3);
    ExpectLastError(kCategoryService, 40003, "登录已失效，请重新登录");
    EXPECT_TRUE(api_->RequestsTo(kAllList).empty());
}

// The name is padded so the whole output text is exactly size characters. Example: a name of
// 131071 minus frame.size() characters gives 131071.
TEST_F(ProductStatusTest, ATextLongerThanTheBufferIsNotHandedOut) {
    // {"status":[],"detail":[{...8 keys...}]} around the product's name.
    const std::string frame =
        R"({"status":[{"productcode":"G1","use":1}],"detail":[{"productid":"","name":"","productcode":"G1",)"
        R"("service_code":"","list_tag":"","intro":"","pic_service_list":"","pic_service_main":""}]})";
    api_->Script(kOftenService,
                 ScriptedReply::Json(R"({"success":true,"data":[{"productcode":"G1","use":1}]})"));
    for (const size_t size : {size_t{131071}, size_t{131072}}) {
        const std::string name(size - frame.size(), 'n');
        api_->Script(kAllList, ScriptedReply::Json(R"({"success":true,"data":[{"productcode":"G1","name":")" +
                                                   name + R"("}]})"));
        text_ = "untouched";
        length_ = 0;
        const int result = Call();
        // length_ gets the text's size even when the text is refused.
        EXPECT_EQ(length_, size);
        if (size == 131071) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::strlen(text_), size);
        } else {
            // One character more, 131072, fails with -4 and leaves text_ as the caller set it.
            EXPECT_EQ(result, -4);
            ExpectLastError(kCategoryLocal, kErrBuffer, "内存申请失败");
            EXPECT_STREQ(text_, "untouched");
        }
    }
}

}  // namespace
}  // namespace corelink
