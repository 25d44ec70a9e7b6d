// The catalogue a fresh test bed serves: two service modules, three products with full pages
// (one with a game account to sign in with), banners for the home and the recharge page, and
// the default user's often-used products.
#pragma once

#include "testbed/WebApiRecords.h"

namespace testbed {

inline constexpr char kDefaultCatalogueStamp[] = "2026-03-01 08:00:00";
// The game account's password of product G1001, which must never leave the client's records.
inline constexpr char kDefaultGamePassword[] = "gp-Wx81#mq";

inline Product DefaultGame() {
    Product game;
    game.productid = "101";
    game.name = "星海远征";
    game.productcode = "G1001";
    game.service_code = "game";
    game.list_tag = "热门";
    game.intro = "太空策略游戏";
    game.pic_service_list = "https://img.test/g1001-list.png";
    game.pic_service_main = "https://img.test/g1001-main.png";
    game.desc = "在云端电脑上畅玩，无需下载。";
    game.pic_service_info = {"https://img.test/g1001-1.png", "https://img.test/g1001-2.png"};
    game.productFunc = {
        {"1", "攻略", "https://img.test/f1.png", "1", "https://wiki.test/g1001", "", "查看", "2026-02-01"},
        {"2", "存档", "https://img.test/f2.png", "2", "", "C:\\Saves", "打开", "2026-02-02"},
    };
    game.gameList = {
        {"sh01", "星海远征", "D:\\Games\\星海\\launcher.exe", "starsea.exe", "https://img.test/g.png", "1",
         "ov_player_01", kDefaultGamePassword, "D:\\Games\\星海\\update.exe", "星海远征", "StarSeaWindow", "1.4.2",
         "sk-starsea"},
        {"sh02", "星海远征(窗口)", "D:\\Games\\星海\\launcher.exe", "starsea.exe", "", "2", "", "", "", "", "", "", ""},
    };
    game.title_color = "#FFCC00";
    game.server_background_pic = "https://img.test/g1001-bg.png";
    game.info = {
        {"101", "A1", "按时计费", "0", "0", "0", "1", "0", "2.5", "3", "1", "std", "7", "r1"},
        {"101", "A2", "包月", "0", "720", "1", "2", "100", "99", "129", "1", "std", "7", "r2"},
    };
    return game;
}

inline Product DefaultRacer() {
    Product racer;
    racer.productid = "102";
    racer.name = "极速车手";
    racer.productcode = "G1002";
    racer.service_code = "game";
    racer.intro = "赛车竞速";
    racer.pic_service_main = "https://img.test/g1002-main.png";
    racer.gameList = {{"rc01", "极速车手", "D:\\Games\\racer.exe", "racer.exe", "", "1", "", "", "", "", "", "", ""}};
    racer.info = {{"102", "A1", "按时计费", "0", "0", "0", "1", "0", "2", "2", "1", "std", "7", "r1"}};
    return racer;
}

inline Product DefaultDesktop() {
    Product desktop;
    desktop.productid = "201";
    desktop.name = "设计工作站";
    desktop.productcode = "D2001";
    desktop.service_code = "desktop";
    desktop.intro = "专业设计软件";
    desktop.desc = "预装常用设计软件的云电脑。";
    return desktop;  // a desktop starts no application: its gameList is empty
}

inline Catalogue DefaultCatalogue() {
    Catalogue catalogue;
    catalogue.lastModifyTime = kDefaultCatalogueStamp;
    catalogue.services = {
        {"1", "云游戏", "game", "hot", "大型游戏即点即玩", "1"},
        {"2", "云桌面", "desktop", "", "高性能云电脑", "2"},
    };
    catalogue.products = {DefaultGame(), DefaultRacer(), DefaultDesktop()};
    catalogue.homeBanners = {
        {"新春活动", "https://site.test/spring", "https://img.test/b1.png"},
        {"新品上线", "https://site.test/new", "https://img.test/b2.png"},
    };
    catalogue.rechargeBanners = {{"充值有礼", "https://site.test/recharge", "https://img.test/r1.png"}};
    catalogue.oftenUsed[kDefaultUser] = {{"G1002", 3}, {"G1001", 1}};
    return catalogue;
}

}  // namespace testbed
