// The reading and writing rules of the catalogue and product-detail records.
#include <gtest/gtest.h>

#include "account/CatalogueRecords.h"
#include "account/ProductDetailRecords.h"
#include "core/JsonText.h"

namespace corelink {
namespace {

using RapidJsonHelper::FromJsonText;
using RapidJsonHelper::ToJsonText;

// Read follows the reply path: clean JSON nulls, then fill a default-constructed record. Input
// that does not parse leaves the record at its defaults, as the "not json at all" case shows.
template <class Record>
Record Read(std::string json) {
    CleanJsonNull(json);  // as every reply is cleaned before it is read
    Record record;
    FromJsonText(record, json);
    return record;
}

TEST(CatalogueRecordsTest, ProductListIsHandedOutWithItsEightProductKeysInOrder) {
    // The keys come in scrambled order. Unknown keys (desc, extra, gameList) and a null productid
    // are in the input.
    const ProductList reply = Read<ProductList>(
        R"({"success":true,"status":"1","msg":"ok","last_modify_time":"2026-03-01","extra":1,"data":[)"
        R"({"pic_service_main":"m","pic_service_list":"l","intro":"i","list_tag":"t","service_code":"game",)"
        R"("productcode":"G1","name":"星海","productid":"101","desc":"not listed"},)"
        R"({"productid":null,"name":"n2","gameList":[]}]})");
    // status arrives as the text "1" and is read as the number 1.
    EXPECT_EQ(reply.status, 1);
    ProductData result;
    result.last_modify_time = reply.last_modify_time;
    result.products = reply.data;
    // Writing ignores the input order: each product gets the same eight keys in a fixed order, and
    // unknown keys are dropped. The null productid and the second product's missing fields become
    // empty strings.
    EXPECT_EQ(ToJsonText(result),
              R"({"last_modify_time":"2026-03-01","products":[)"
              R"({"productid":"101","name":"星海","productcode":"G1","service_code":"game","list_tag":"t",)"
              R"("intro":"i","pic_service_list":"l","pic_service_main":"m"},)"
              R"({"productid":"","name":"n2","productcode":"","service_code":"","list_tag":"","intro":"",)"
              R"("pic_service_list":"","pic_service_main":""}]})");
}

TEST(CatalogueRecordsTest, OftenUsedProductsAreWrittenWithoutTheirAttributeSets) {
    // "use" comes as the text "3" for G2 and is missing for G1.
    const ProductStatus status = Read<ProductStatus>(
        R"({"success":true,"status":1,"data":[{"productcode":"G2","use":"3"},{"productcode":"G1"}]})");
    // Each detail carries an info array of attribute sets. The second set has only attr_name.
    const ProdcutOftenDetail detail = Read<ProdcutOftenDetail>(
        R"({"success":true,"data":[{"productcode":"G2","name":"车手","info":[)"
        R"({"productId":"102","attr_name":"按时","price":"2.5","num":1,"gid":null},{"attr_name":"包月"}]}]})");
    ASSERT_EQ(detail.data.items.size(), 1u);
    const auto& sets = detail.data.items.front().info.items;
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets.front().price, "2.5");
    // num and gid show the rule: only JSON strings are taken, so the number 1 and the cleaned null
    // both leave empty text.
    EXPECT_EQ(sets.front().num, "");  // every attribute is text: a JSON number is not taken
    EXPECT_EQ(sets.front().gid, "");
    EXPECT_EQ(sets.back().attr_name, "包月");
    EXPECT_EQ(sets.back().productId, "");  // a fresh element: nothing carried over

    ProductStatus2 result;
    result.status = status.data;
    result.detail = detail.data;
    // The text "3" is written as the number 3, a missing use as 0. The detail is written with the
    // eight product keys only, so info is read but never written out.
    EXPECT_EQ(ToJsonText(result),
              R"({"status":[{"productcode":"G2","use":3},{"productcode":"G1","use":0}],)"
              R"("detail":[{"productid":"","name":"车手","productcode":"G2","service_code":"","list_tag":"",)"
              R"("intro":"","pic_service_list":"","pic_service_main":""}]})");
    // A default ProductStatus2 writes two empty arrays, not missing keys. This is the same text
    // the export gives a user with no often-used products.
    const ProductStatus2 none;
    EXPECT_EQ(ToJsonText(none), R"({"status":[],"detail":[]})");
}

// success is true only for the JSON literal true; the text "true" and the number 1 do not count.
// status accepts a number, or text read from its leading digits after spaces: " 12abc" gives 12.
// null, "x" and non-JSON give 0.
TEST(CatalogueRecordsTest, NumbersFromTextAndSuccessOnlyFromJsonTrue) {
    struct Case {
        const char* reply;
        bool success;
        int status;
    } cases[] = {
        {R"({"success":true,"status":403})", true, 403},
        {R"({"success":"true","status":"403"})", false, 403},
        {R"({"success":1,"status":" 12abc"})", false, 12},
        {R"({"success":null,"status":null})", false, 0},
        {R"({"success":false,"status":"x"})", false, 0},
        {"not json at all", false, 0},
    };
    // The same reply is read into five record types, so they all share one rule for success and
    // status.
    for (const Case& c : cases) {
        EXPECT_EQ(Read<ProductList>(c.reply).success, c.success) << c.reply;
        EXPECT_EQ(Read<ProductList>(c.reply).status, c.status) << c.reply;
        EXPECT_EQ(Read<ProductStatus>(c.reply).status, c.status) << c.reply;
        EXPECT_EQ(Read<ProdcutOftenDetail>(c.reply).success, c.success) << c.reply;
        EXPECT_EQ(Read<ServiceInfoResult>(c.reply).status, c.status) << c.reply;
        EXPECT_EQ(Read<BannerList>(c.reply).success, c.success) << c.reply;
    }
}

TEST(CatalogueRecordsTest, ServicesAndBanners) {
    const ServiceInfoResult services = Read<ServiceInfoResult>(
        R"({"success":true,"msg":"ok","status":"1","last_modify_time":"t1","data":[)"
        R"({"service_type":"1","desc":"d","pic_tag":null,"service_code":"game","service_name":"云游戏",)"
        R"("service_id":"1"}]})");
    ServiceList list;
    list.last_modify_time = services.last_modify_time;
    list.serviceList = services.data;
    // ServiceList writes its six keys in its own fixed order, whatever order they came in. The
    // null pic_tag becomes "".
    EXPECT_EQ(ToJsonText(list),
              R"({"last_modify_time":"t1","serviceList":[{"service_id":"1","service_name":"云游戏",)"
              R"("service_code":"game","pic_tag":"","desc":"d","service_type":"1"}]})");

    // The data array holds one banner object and the plain string "x".
    const BannerList banners = Read<BannerList>(
        R"({"success":true,"msg":"","data":[{"ad_image":"a","title":"t","click_url":"u","sort":2},"x"]})");
    BannerList2 result;
    result.banners = banners.data;
    // sort is dropped, and "x" still yields a banner, with every field empty. last_modify_time is
    // written empty because nothing set it.
    EXPECT_EQ(ToJsonText(result),
              R"({"last_modify_time":"","banners":[{"title":"t","click_url":"u","ad_image":"a"},)"
              R"({"title":"","click_url":"","ad_image":""}]})");
    // data given as an object instead of an array yields no banners.
    EXPECT_TRUE(Read<BannerList>(R"({"success":true,"data":{"title":"t"}})").data.items.empty());
}

TEST(ProductDetailRecordsTest, ThePageIsWrittenWithoutTheApplicationModes) {
    // The reply holds an unknown popup object, a null desc, and a second gameList entry whose
    // start_mode is a number.
    const ProductDetail reply = Read<ProductDetail>(
        R"({"success":true,"msg":"ok","data":{"productId":"101","name":"星海","productcode":"G1",)"
        R"("service_code":"game","intro":"i","desc":null,"pic_service_main":"m","pic_service_info":["a","b"],)"
        R"("productFunc":[{"id":"1","title":"攻略","pic_url":"p","click_type":"1","click_url":"u",)"
        R"("pc_path":"C:\\s","btn_text":"看","update_time":"2026"}],)"
        R"("gameList":[{"g_mark":"m1","g_path":"D:\\g.exe","start_mode":"1","steam_account":"acc",)"
        R"("steam_password":"secret-1"},{"g_mark":"m2","start_mode":1}],)"
        R"("extra_configure":{"title_color":"#fff","server_background_pic":"bg"},"popup":{"id":"9"}}})");
    const ProductDetailData& data = reply.data;
    ASSERT_EQ(data.gameList.items.size(), 2u);
    const ProductAppMode& first = data.gameList.items.front();
    // The application modes are read in full, paths and account fields included.
    EXPECT_EQ(first.g_path, "D:\\g.exe");
    EXPECT_EQ(first.steam_password, "secret-1");
    EXPECT_EQ(data.gameList.items.back().start_mode, "");  // a number where text belongs: no start
    EXPECT_EQ(data.extra_configure.server_background_pic, "bg");

    const std::string written = ToJsonText(data);
    // The written page has no gameList and no popup. desc is written empty, and pic_service_info
    // stays an array of strings.
    EXPECT_EQ(written,
              R"({"productId":"101","name":"星海","productcode":"G1","service_code":"game","intro":"i",)"
              R"("desc":"","pic_service_main":"m","pic_service_info":["a","b"],"productFunc":[{"id":"1",)"
              R"("title":"攻略","pic_url":"p","click_type":"1","click_url":"u","pc_path":"C:\\s",)"
              R"("btn_text":"看","update_time":"2026"}],)"
              R"("extra_configure":{"title_color":"#fff","server_background_pic":"bg"}})");

    // A reply without gameList leaves no mode to start.
    EXPECT_TRUE(Read<ProductDetail>(R"({"success":true,"data":{"name":"n"}})").data.gameList.items.empty());
}

}  // namespace
}  // namespace corelink
