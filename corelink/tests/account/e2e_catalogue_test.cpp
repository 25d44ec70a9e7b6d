// The catalogue exports through CoreLink's C interface against the test bed, before any
// sign-in: what the front end is handed, every failure with its last error, the buffer
// limits, and that the game account's password stays out of the log and the standard output.
#include <rapidjson/document.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "CoreLinkFixture.h"

namespace {

using namespace std::chrono_literals;
using testbed::ScriptedReply;

// The test bed path behind the service list, the product list, the product details and the
// banners; GetProductStatus alone goes to kOftenService.
const std::string kAllList = "/api/apk/get_allList.php";
const std::string kOftenService = "/api/index.php/service/list_often_service";
// Checked further down to appear in none of the exported text, the log or the captured standard
// output.
const char kPassword[] = "gp-Wx81#mq";  // the test bed's game account of G1001

using CatalogueTest = CoreLinkTest;

// What an export should return together with the three fields it should leave in the last error.
struct Failure {
    int result;
    int category;
    int code;
    std::string message;
};

// Reads LastError after checking the result, so it must run right after the export under test and
// before any other call that could file an error.
void Expect(const std::string& label, int result, const Failure& f) {
    EXPECT_EQ(result, f.result) << label;
    const LastErrorSeen e = LastError();
    EXPECT_EQ(e.category, f.category) << label;
    EXPECT_EQ(e.code, f.code) << label;
    EXPECT_EQ(e.message, f.message) << label;
}

// The names of an object's members, in order.
std::vector<std::string> Keys(const rapidjson::Value& object) {
    // Member order follows the parsed text, so comparing these vectors also checks the order in
    // which each export writes its members.
    std::vector<std::string> keys;
    for (const auto& member : object.GetObject()) keys.emplace_back(member.name.GetString());
    return keys;
}

// Records a test failure on bad text but still returns the document, so the caller's own checks
// run on it.
rapidjson::Document Parse(const char* text, unsigned int length) {
    rapidjson::Document json;
    json.Parse(text, length);
    EXPECT_FALSE(json.HasParseError()) << text;
    return json;
}

TEST_F(CatalogueTest, ListsHandedOutInTheirOwnBuffers) {
    StartSettled();
    const char* services = nullptr;
    unsigned int servicesLength = 0;
    ASSERT_EQ(GetServiceList(token_.c_str(), "", &services, &servicesLength), 0) << LastError().message;
    // Equal lengths show that the reported length excludes the terminating NUL and that the text
    // has no embedded NUL.
    ASSERT_EQ(std::strlen(services), servicesLength);
    const std::string servicesText = services;
    rapidjson::Document json = Parse(services, servicesLength);
    EXPECT_EQ(Keys(json), (std::vector<std::string>{"last_modify_time", "serviceList"}));
    EXPECT_STREQ(json["last_modify_time"].GetString(), "2026-03-01 08:00:00");
    ASSERT_EQ(json["serviceList"].Size(), 2u);
    EXPECT_STREQ(json["serviceList"][1]["service_code"].GetString(), "desktop");

    const char* products = nullptr;
    unsigned int productsLength = 0;
    ASSERT_EQ(GetProductList(token_.c_str(), "game", "", &products, &productsLength), 0)
        << LastError().message;
    json = Parse(products, productsLength);
    EXPECT_EQ(Keys(json), (std::vector<std::string>{"last_modify_time", "products"}));
    ASSERT_EQ(json["products"].Size(), 2u);
    EXPECT_EQ(Keys(json["products"][0]),
              (std::vector<std::string>{"productid", "name", "productcode", "service_code", "list_tag",
                                        "intro", "pic_service_list", "pic_service_main"}));
    EXPECT_STREQ(json["products"][1]["productcode"].GetString(), "G1002");

    const char* banners = nullptr;
    unsigned int bannersLength = 0;
    struct Page {
        int position;
        std::vector<std::string> titles;
    } pages[] = {{1, {"新春活动", "新品上线"}}, {2, {"充值有礼"}}, {0, {}}, {3, {}}};
    for (const Page& page : pages) {
        ASSERT_EQ(GetBannerList(token_.c_str(), "anything", page.position, &banners, &bannersLength), 0)
            << page.position << ": " << LastError().message;
        json = Parse(banners, bannersLength);
        EXPECT_EQ(Keys(json), (std::vector<std::string>{"last_modify_time", "banners"}));
        // The banner list carries an empty last_modify_time, unlike the service list's stamped
        // one.
        EXPECT_STREQ(json["last_modify_time"].GetString(), "");
        std::vector<std::string> titles;
        for (const auto& banner : json["banners"].GetArray())
            titles.emplace_back(banner["title"].GetString());
        EXPECT_EQ(titles, page.titles) << page.position;
    }

    // Each export keeps its own buffer: the others' calls left the service list in place.
    EXPECT_NE(services, products);
    EXPECT_NE(services, banners);
    // Compares the text behind the first pointer with the copy taken right after the first call,
    // so the product and banner calls left the service list's buffer unchanged.
    EXPECT_EQ(services, servicesText);
    // None of these three exports asks the often-used-service path.
    EXPECT_TRUE(api_->RequestsTo(kOftenService).empty());
}

TEST_F(CatalogueTest, ProductDetailsWithoutTheApplicationModes) {
    StartSettled();
    // The capture spans the details call and a following service list call, so output printed by
    // either one shows up in out.
    testing::internal::CaptureStdout();
    const char* text = nullptr;
    unsigned int length = 0;
    const int result = GetProductDetails(token_.c_str(), "G1001", &text, &length);
    const char* services = nullptr;
    unsigned int servicesLength = 0;
    EXPECT_EQ(GetServiceList(token_.c_str(), "", &services, &servicesLength), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0) << LastError().message;

    const rapidjson::Document json = Parse(text, length);
    EXPECT_EQ(Keys(json), (std::vector<std::string>{"productId", "name", "productcode", "service_code",
                                                    "intro", "desc", "pic_service_main", "pic_service_info",
                                                    "productFunc", "extra_configure"}));
    EXPECT_STREQ(json["pic_service_info"][1].GetString(), "https://img.test/g1001-2.png");
    EXPECT_STREQ(json["productFunc"][1]["pc_path"].GetString(), "C:\\Saves");
    EXPECT_STREQ(json["extra_configure"]["title_color"].GetString(), "#FFCC00");

    // The password came with the reply but went nowhere: not to the front end, the log or
    // the standard output.
    const std::string log = LogText();
    // The expected log lines include the space before the newline, exactly as the log writes them.
    EXPECT_NE(log.find("[INFO].Get Product Details \n"), std::string::npos);
    EXPECT_NE(log.find("[INFO].OK,Get Product Details returned \n"), std::string::npos);
    for (const std::string& where : {std::string(text, length), log, out}) {
        EXPECT_EQ(where.find(kPassword), std::string::npos) << where;
        EXPECT_EQ(where.find("steam_password"), std::string::npos) << where;
    }
    EXPECT_EQ(out, "");
}

// The exports with what they file for a failure.
struct ExportCase {
    const char* label;
    // Wraps each export behind one signature, fixing the arguments it takes beyond the token and
    // the output pair.
    std::function<int(const char* token, const char** text, unsigned int* length)> call;
    std::string path;
    Failure refused;  // by a scripted {"success":false,"status":403,"msg":"禁止访问"}
    // Expected result when the scripted reply is not JSON.
    Failure notJson;
    // Expected result when nothing listens; code 7 is libcurl's couldn't-connect code.
    Failure transport;
};

// GetProductDetails and GetBannerList file their own codes, 4102 and 4103, for both refusal and
// non-JSON replies, instead of the service's 403 or 0. The banner list also files them under
// category 2, and each export has its own transport message.
std::vector<ExportCase> Exports() {
    return {
        {"GetServiceList",
         [](const char* token, const char** text, unsigned int* length) {
             return GetServiceList(token, "", text, length);
         },
         kAllList,
         {-3, 1, 403, "禁止访问"},
         {-3, 1, 0, ""},
         {-2, 2, 7, "获取服务模块列表HTTP请求失败"}},
        {"GetProductList",
         [](const char* token, const char** text, unsigned int* length) {
             return GetProductList(token, "game", "", text, length);
         },
         kAllList,
         {-3, 1, 403, "禁止访问"},
         {-3, 1, 0, ""},
         {-2, 2, 7, "获取服务列表HTTP请求失败"}},
        {"GetProductDetails",
         [](const char* token, const char** text, unsigned int* length) {
             return GetProductDetails(token, "G1001", text, length);
         },
         kAllList,
         {-3, 1, 4102, "禁止访问"},
         {-3, 1, 4102, ""},
         {-2, 2, 7, "获取服务详细信息HTTP请求失败"}},
        {"GetProductStatus",
         GetProductStatus,
         kOftenService,
         {-3, 1, 403, "禁止访问"},
         {-3, 1, 0, ""},
         {-2, 2, 7, "获取服务使用状态HTTP请求失败"}},
        {"GetBannerList",
         [](const char* token, const char** text, unsigned int* length) {
             return GetBannerList(token, "", 1, text, length);
         },
         kAllList,
         {-3, 2, 4103, "禁止访问"},
         {-3, 2, 4103, ""},
         {-2, 2, 7, "获取BANNER列表失败"}},
    };
}

// Before the start every token is refused. After it, both the empty token and one that differs
// from the issued token are refused, and none of them sends a request.
TEST_F(CatalogueTest, TokenRefusalsSendNothing) {
    for (const ExportCase& c : Exports()) {
        const char* text = nullptr;
        unsigned int length = 0;
        Expect(std::string(c.label) + " before the start",
               c.call("0123456789abcdef0123456789abcdef", &text, &length), {-1, 4, 4097, "SDK令牌校验失败"});
    }
    StartSettled();
    // Clears the requests made by the start, so the checks at the end count only this loop.
    api_->ClearRecord();
    for (const ExportCase& c : Exports()) {
        for (const char* token : {"", "0123456789abcdef0123456789abcdef"}) {
            const char* text = nullptr;
            unsigned int length = 0;
            Expect(std::string(c.label) + " with token '" + token + "'", c.call(token, &text, &length),
                   {-1, 4, 4097, "SDK令牌校验失败"});
            // A refused call leaves the output pointer as it was.
            EXPECT_EQ(text, nullptr) << c.label;
        }
    }
    EXPECT_TRUE(api_->RequestsTo(kAllList).empty());
    EXPECT_TRUE(api_->RequestsTo(kOftenService).empty());
}

TEST_F(CatalogueTest, RefusalsAndRepliesThatAreNotJson) {
    StartSettled();
    for (const ExportCase& c : Exports()) {
        const char* text = nullptr;
        unsigned int length = 0;
        // Each export is scripted first with a refusal and then with a non-JSON reply at its own
        // path, and it should hand out no text in either case.
        api_->Script(c.path, ScriptedReply::Refuse(403, "禁止访问"));
        Expect(std::string(c.label) + " refused", c.call(token_.c_str(), &text, &length), c.refused);
        api_->Script(c.path, ScriptedReply::NonJson());
        Expect(std::string(c.label) + " not JSON", c.call(token_.c_str(), &text, &length), c.notJson);
        EXPECT_EQ(text, nullptr) << c.label;
        // Scripts are cleared so that the next export meets the test bed's normal replies.
        api_->ClearScripts();
    }
    // Without a sign-in there is no user whose often-used products the service could list.
    api_->ClearRecord();
    const char* text = nullptr;
    unsigned int length = 0;
    // With no scripts in place, the signed-out session reaches the service, which replies 40004.
    Expect("GetProductStatus signed out", GetProductStatus(token_.c_str(), &text, &length),
           {-3, 1, 40004, "用户不存在"});
    // GetProductStatus asks only the often-used-service path, never the list path.
    EXPECT_TRUE(api_->RequestsTo(kAllList).empty());
}

TEST_F(CatalogueTest, TransportFailuresCarryLibcurlsCode) {
    testbed::DeploymentOptions closed;
    // Both bases point at port 1 on loopback, where nothing listens, so every export meets a
    // refused connection.
    closed.baseOverrides = {{"productionWap", "http://127.0.0.1:1"}, {"productionApi", "http://127.0.0.1:1"}};
    UseDeployment(closed);
    StartUnreachable();
    for (const ExportCase& c : Exports()) {
        const char* text = nullptr;
        unsigned int length = 0;
        Expect(c.label, c.call(token_.c_str(), &text, &length), c.transport);
    }
}

// The exports that can succeed without a sign-in, each with a reply that puts `fill` into the
// text it hands out, and that text with an empty fill.
struct SizedCase {
    const char* label;
    std::function<int(const char** text, unsigned int* length)> call;
    std::function<std::string(const std::string& fill)> reply;
    // The export's text when fill is empty; its length is subtracted from the wanted size so that
    // the handed-out text comes to exactly that size.
    std::string frame;
};

std::vector<SizedCase> SizedExports(const std::string& token) {
    // One reply shape shared by both list exports, putting the fill into last_modify_time.
    auto stamp = [](const std::string& fill) {
        return R"({"success":true,"last_modify_time":")" + fill + R"("})";
    };
    return {
        {"GetServiceList",
         [token](const char** text, unsigned int* length) {
             return GetServiceList(token.c_str(), "", text, length);
         },
         stamp, R"({"last_modify_time":"","serviceList":[]})"},
        {"GetProductList",
         [token](const char** text, unsigned int* length) {
             return GetProductList(token.c_str(), "", "", text, length);
         },
         stamp, R"({"last_modify_time":"","products":[]})"},
        {"GetProductDetails",
         [token](const char** text, unsigned int* length) {
             return GetProductDetails(token.c_str(), "G1001", text, length);
         },
         [](const std::string& fill) { return R"({"success":true,"data":{"desc":")" + fill + R"("}})"; },
         R"({"productId":"","name":"","productcode":"","service_code":"","intro":"","desc":"",)"
         R"("pic_service_main":"","pic_service_info":[],"productFunc":[],)"
         R"("extra_configure":{"title_color":"","server_background_pic":""}})"},
        {"GetBannerList",
         [token](const char** text, unsigned int* length) {
             return GetBannerList(token.c_str(), "", 2, text, length);
         },
         [](const std::string& fill) { return R"({"success":true,"data":[{"title":")" + fill + R"("}]})"; },
         R"({"last_modify_time":"","banners":[{"title":"","click_url":"","ad_image":""}]})"},
    };
}

TEST_F(CatalogueTest, TextsLongerThanTheBufferAreNotHandedOut) {
    StartSettled();
    for (const SizedCase& c : SizedExports(token_)) {
        // The buffer holds 131071 bytes and the NUL.
        for (const size_t size : {size_t{131071}, size_t{131072}, size_t{400000}}) {
            // Example: GetServiceList's frame is 40 bytes, so a size of 131071 takes 131031 x
            // characters and the export's text comes to 131071 bytes.
            api_->Script(kAllList, ScriptedReply::Json(c.reply(std::string(size - c.frame.size(), 'x'))));
            const char* text = "untouched";
            unsigned int length = 0;
            const int result = c.call(&text, &length);
            const std::string label = std::string(c.label) + " " + std::to_string(size);
            // The full length is reported even when the text is too long to be handed out.
            EXPECT_EQ(length, size) << label;
            // 131071 bytes plus the NUL exactly fill the buffer, while 131072 is one byte over it.
            if (size == 131071) {
                EXPECT_EQ(result, 0) << label;
                EXPECT_EQ(std::strlen(text), size) << label;
            } else {
                Expect(label, result, {-4, 5, 4100, "内存申请失败"});
                // On the size failure the output pointer is not overwritten, so it still points at
                // the literal.
                EXPECT_STREQ(text, "untouched") << label;
            }
        }
    }
}

TEST_F(CatalogueTest, AFailingCallLeavesThePreviousText) {
    StartSettled();
    for (const SizedCase& c : SizedExports(token_)) {
        api_->Script(kAllList, ScriptedReply::Json(c.reply("kept")));
        const char* text = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(c.call(&text, &length), 0) << c.label;
        const std::string before(text, length);
        ASSERT_NE(before.find("kept"), std::string::npos) << c.label;

        // A server refusal, a dropped connection and an oversized text, each of which should make
        // the export fail.
        for (const ScriptedReply& failure : {ScriptedReply::Refuse(500, "忙"), ScriptedReply::Drop(),
                                             ScriptedReply::Json(c.reply(std::string(200000, 'x')))}) {
            api_->Script(kAllList, failure);
            const char* after = nullptr;
            unsigned int afterLength = 0;
            EXPECT_NE(c.call(&after, &afterLength), 0) << c.label;
            // The pointer from the successful call still shows the same text, so a failing call
            // does not overwrite the export's buffer.
            EXPECT_EQ(std::string(text), before) << c.label;
        }
    }
}

TEST_F(CatalogueTest, AnOversizeProductListDoesNotHoldTheLock) {
    StartSettled();
    api_->Script(kAllList, ScriptedReply::Json(R"({"success":true,"last_modify_time":")" +
                                               std::string(200000, 'x') + R"("})"));
    const char* text = nullptr;
    unsigned int length = 0;
    // -4 is the result filed for a text that does not fit the buffer.
    ASSERT_EQ(GetProductList(token_.c_str(), "game", "", &text, &length), -4);
    api_->ClearScripts();

    // A second product-list call on another thread, with a bounded wait, shows whether the
    // oversize failure left the product-list lock held.
    auto other = std::async(std::launch::async, [this] {
        const char* listed = nullptr;
        unsigned int listedLength = 0;
        return GetProductList(token_.c_str(), "game", "", &listed, &listedLength);
    });
    ASSERT_EQ(other.wait_for(30s), std::future_status::ready) << "the product-list lock was left held";
    EXPECT_EQ(other.get(), 0);
}

}  // namespace
