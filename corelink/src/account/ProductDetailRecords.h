// The full description of one product: what the product page shows, and how the player is to
// start the application on the remote machine.
//
// The application modes carry a game platform's account and password. They are read for the
// player launch and never written, so they reach neither the front end's JSON nor the log.
#pragma once

#include <string>
#include <tuple>

#include "core/RapidJsonHelper.h"

namespace corelink {

// One function entry of the product page.
struct ProductFunc final : RapidJsonHelper::JsonRecord<ProductFunc> {
    std::string id;
    std::string title;
    std::string pic_url;
    std::string click_type;
    std::string click_url;
    std::string pc_path;
    std::string btn_text;
    std::string update_time;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(
            Field("id", &ProductFunc::id), Field("title", &ProductFunc::title),
            Field("pic_url", &ProductFunc::pic_url), Field("click_type", &ProductFunc::click_type),
            Field("click_url", &ProductFunc::click_url), Field("pc_path", &ProductFunc::pc_path),
            Field("btn_text", &ProductFunc::btn_text), Field("update_time", &ProductFunc::update_time));
    }
};

// One way of starting the application on the remote machine.
struct ProductAppMode final : RapidJsonHelper::JsonRecord<ProductAppMode> {
    std::string g_mark;  // passed to the player
    std::string g_name;
    std::string g_path;  // the program on the remote machine, UTF-8
    std::string process_name;
    std::string g_picurl;
    std::string start_mode;  // a number as text; empty: the player starts no application
    std::string steam_account;
    std::string steam_password;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(
            Field("g_mark", &ProductAppMode::g_mark), Field("g_name", &ProductAppMode::g_name),
            Field("g_path", &ProductAppMode::g_path), Field("process_name", &ProductAppMode::process_name),
            Field("g_picurl", &ProductAppMode::g_picurl), Field("start_mode", &ProductAppMode::start_mode),
            Field("steam_account", &ProductAppMode::steam_account),
            Field("steam_password", &ProductAppMode::steam_password));
    }
};

// Display extras of the product page and the player.
struct ProductDetailExCif final : RapidJsonHelper::JsonRecord<ProductDetailExCif> {
    std::string title_color;
    std::string server_background_pic;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("title_color", &ProductDetailExCif::title_color),
                               Field("server_background_pic", &ProductDetailExCif::server_background_pic));
    }
};

// One product as GetProductDetails hands it out; gameList is the player launch's alone.
struct ProductDetailData final : RapidJsonHelper::JsonRecord<ProductDetailData> {
    std::string productId;
    std::string name;
    std::string productcode;
    std::string service_code;
    std::string intro;
    std::string desc;
    std::string pic_service_main;
    RapidJsonHelper::JsonArray<std::string> pic_service_info;
    RapidJsonHelper::JsonArray<ProductFunc> productFunc;
    ProductDetailExCif extra_configure;
    RapidJsonHelper::JsonArray<ProductAppMode> gameList;

    static constexpr auto Fields() {
        using R = ProductDetailData;
        using RapidJsonHelper::Field;
        return std::make_tuple(
            Field("productId", &R::productId), Field("name", &R::name), Field("productcode", &R::productcode),
            Field("service_code", &R::service_code), Field("intro", &R::intro), Field("desc", &R::desc),
            Field("pic_service_main", &R::pic_service_main), Field("pic_service_info", &R::pic_service_info),
            Field("productFunc", &R::productFunc), Field("extra_configure", &R::extra_configure),
            RapidJsonHelper::ReadOnlyField("gameList", &R::gameList));
    }
};

// The reply of HttpReqProductDetail.
struct ProductDetail final : RapidJsonHelper::JsonRecord<ProductDetail> {
    bool success = false;
    std::string msg;
    ProductDetailData data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &ProductDetail::success), Field("msg", &ProductDetail::msg),
                               Field("data", &ProductDetail::data));
    }
};

}  // namespace corelink
