// The catalogue's records: service modules, products, the user's often-used products and the
// banners. Replies are read from the service; results are built from them by copying and
// handed to the front end as JSON.
#pragma once

#include <string>
#include <tuple>

#include "core/RapidJsonHelper.h"

namespace corelink {

namespace catalogue_detail {

// The eight keys of a product as the lists write them, shared by the product list and the
// often-used details.
template <class R>
constexpr auto ProductKeys() {
    using RapidJsonHelper::Field;
    return std::make_tuple(
        Field("productid", &R::productid), Field("name", &R::name), Field("productcode", &R::productcode),
        Field("service_code", &R::service_code), Field("list_tag", &R::list_tag), Field("intro", &R::intro),
        Field("pic_service_list", &R::pic_service_list), Field("pic_service_main", &R::pic_service_main));
}

}  // namespace catalogue_detail

// ---- Service modules ------------------------------------------------------------------

struct ServiceInfo final : RapidJsonHelper::JsonRecord<ServiceInfo> {
    std::string service_id;
    std::string service_name;
    std::string service_code;
    std::string pic_tag;
    std::string desc;
    std::string service_type;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(
            Field("service_id", &ServiceInfo::service_id), Field("service_name", &ServiceInfo::service_name),
            Field("service_code", &ServiceInfo::service_code), Field("pic_tag", &ServiceInfo::pic_tag),
            Field("desc", &ServiceInfo::desc), Field("service_type", &ServiceInfo::service_type));
    }
};

// The reply of HttpReqServiceList; here status comes before msg.
struct ServiceInfoResult final : RapidJsonHelper::JsonRecord<ServiceInfoResult> {
    bool success = false;
    int status = 0;
    std::string msg;
    std::string last_modify_time;
    RapidJsonHelper::JsonArray<ServiceInfo> data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &ServiceInfoResult::success),
                               Field("status", &ServiceInfoResult::status),
                               Field("msg", &ServiceInfoResult::msg),
                               Field("last_modify_time", &ServiceInfoResult::last_modify_time),
                               Field("data", &ServiceInfoResult::data));
    }
};

// What GetServiceList hands out.
struct ServiceList final : RapidJsonHelper::JsonRecord<ServiceList> {
    std::string last_modify_time;
    RapidJsonHelper::JsonArray<ServiceInfo> serviceList;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("last_modify_time", &ServiceList::last_modify_time),
                               Field("serviceList", &ServiceList::serviceList));
    }
};

// ---- Products -------------------------------------------------------------------------

// One product of a service module.
struct ProductInfo final : RapidJsonHelper::JsonRecord<ProductInfo> {
    std::string productid;
    std::string name;
    std::string productcode;  // what GetProductDetails, the connection and GetProductStatus use
    std::string service_code;
    std::string list_tag;
    std::string intro;
    std::string pic_service_list;
    std::string pic_service_main;

    static constexpr auto Fields() { return catalogue_detail::ProductKeys<ProductInfo>(); }
};

// The reply of HttpReqProductList.
struct ProductList final : RapidJsonHelper::JsonRecord<ProductList> {
    bool success = false;
    std::string msg;
    int status = 0;
    std::string last_modify_time;
    RapidJsonHelper::JsonArray<ProductInfo> data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &ProductList::success), Field("msg", &ProductList::msg),
                               Field("status", &ProductList::status),
                               Field("last_modify_time", &ProductList::last_modify_time),
                               Field("data", &ProductList::data));
    }
};

// What GetProductList hands out.
struct ProductData final : RapidJsonHelper::JsonRecord<ProductData> {
    std::string last_modify_time;
    RapidJsonHelper::JsonArray<ProductInfo> products;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("last_modify_time", &ProductData::last_modify_time),
                               Field("products", &ProductData::products));
    }
};

// ---- Often-used products --------------------------------------------------------------

// One often-used product of the user.
struct ProductStatusData final : RapidJsonHelper::JsonRecord<ProductStatusData> {
    std::string productcode;
    int use = 0;  // the service's use value; it often arrives as text

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("productcode", &ProductStatusData::productcode),
                               Field("use", &ProductStatusData::use));
    }
};

// The reply of HttpReqProductStatus.
struct ProductStatus final : RapidJsonHelper::JsonRecord<ProductStatus> {
    bool success = false;
    std::string msg;
    int status = 0;
    RapidJsonHelper::JsonArray<ProductStatusData> data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &ProductStatus::success), Field("msg", &ProductStatus::msg),
                               Field("status", &ProductStatus::status), Field("data", &ProductStatus::data));
    }
};

// One attribute set of a product with its prices; every value is kept as the text it came as.
struct ProdcutOftenDetailInfo final : RapidJsonHelper::JsonRecord<ProdcutOftenDetailInfo> {
    std::string productId;
    std::string product_attr_code;
    std::string attr_name;
    std::string experi_rule;
    std::string available_time;
    std::string product_vip;
    std::string deduct_mode;
    std::string credits;
    std::string price;
    std::string orprice;
    std::string num;
    std::string resource_code;
    std::string gid;
    std::string allot_rule_code;

    static constexpr auto Fields() {
        using R = ProdcutOftenDetailInfo;
        using RapidJsonHelper::Field;
        return std::make_tuple(
            Field("productId", &R::productId), Field("product_attr_code", &R::product_attr_code),
            Field("attr_name", &R::attr_name), Field("experi_rule", &R::experi_rule),
            Field("available_time", &R::available_time), Field("product_vip", &R::product_vip),
            Field("deduct_mode", &R::deduct_mode), Field("credits", &R::credits), Field("price", &R::price),
            Field("orprice", &R::orprice), Field("num", &R::num), Field("resource_code", &R::resource_code),
            Field("gid", &R::gid), Field("allot_rule_code", &R::allot_rule_code));
    }
};

// An often-used product with its attribute sets. The sets are read but never handed on: the
// front end shows the product, not its prices.
struct ProductOftenDetailData final : RapidJsonHelper::JsonRecord<ProductOftenDetailData> {
    std::string productid;
    std::string name;
    std::string productcode;
    std::string service_code;
    std::string list_tag;
    std::string intro;
    std::string pic_service_list;
    std::string pic_service_main;
    RapidJsonHelper::JsonArray<ProdcutOftenDetailInfo> info;

    static constexpr auto Fields() {
        return std::tuple_cat(
            catalogue_detail::ProductKeys<ProductOftenDetailData>(),
            std::make_tuple(RapidJsonHelper::ReadOnlyField("info", &ProductOftenDetailData::info)));
    }
};

// The reply of HttpReqProductOftenDetail.
struct ProdcutOftenDetail final : RapidJsonHelper::JsonRecord<ProdcutOftenDetail> {
    bool success = false;
    std::string msg;
    int status = 0;
    RapidJsonHelper::JsonArray<ProductOftenDetailData> data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(
            Field("success", &ProdcutOftenDetail::success), Field("msg", &ProdcutOftenDetail::msg),
            Field("status", &ProdcutOftenDetail::status), Field("data", &ProdcutOftenDetail::data));
    }
};

// What GetProductStatus hands out: the use values first, then the products they name.
struct ProductStatus2 final : RapidJsonHelper::JsonRecord<ProductStatus2> {
    RapidJsonHelper::JsonArray<ProductStatusData> status;
    RapidJsonHelper::JsonArray<ProductOftenDetailData> detail;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("status", &ProductStatus2::status),
                               Field("detail", &ProductStatus2::detail));
    }
};

// ---- Banners --------------------------------------------------------------------------

struct BannerListData final : RapidJsonHelper::JsonRecord<BannerListData> {
    std::string title;
    std::string click_url;
    std::string ad_image;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("title", &BannerListData::title),
                               Field("click_url", &BannerListData::click_url),
                               Field("ad_image", &BannerListData::ad_image));
    }
};

// The reply of HttpReqGetBanners; it carries no status.
struct BannerList final : RapidJsonHelper::JsonRecord<BannerList> {
    bool success = false;
    std::string msg;
    RapidJsonHelper::JsonArray<BannerListData> data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &BannerList::success), Field("msg", &BannerList::msg),
                               Field("data", &BannerList::data));
    }
};

// What GetBannerList hands out. Banners have no change stamp: last_modify_time stays empty.
struct BannerList2 final : RapidJsonHelper::JsonRecord<BannerList2> {
    std::string last_modify_time;
    RapidJsonHelper::JsonArray<BannerListData> banners;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("last_modify_time", &BannerList2::last_modify_time),
                               Field("banners", &BannerList2::banners));
    }
};

}  // namespace corelink
