// The records of the enciphered requests: the recharge tiers and the user's service status.
#pragma once

#include <string>
#include <tuple>

#include "core/RapidJsonHelper.h"

namespace corelink {

// The recharge-tier request's data, before it is enciphered.
struct ChargeStall final : RapidJsonHelper::JsonRecord<ChargeStall> {
    // HttpReqRechargeStall fills this from the session's user name.
    std::string uname;
    // The session password; it also enters the auth digest.
    std::string pwd;
    // HttpReqRechargeStall leaves this empty; in the auth digest the signing key follows
    // "visual_group=" instead.
    std::string visual_group;
    // Must match the literal "mark=16" in the auth digest built by HttpReqRechargeStall; if only
    // one of them changes, the field and the digest no longer agree.
    std::string mark = "16";
    // MD5 hex of the other fields as key=value pairs in key order, ending with the signing key.
    std::string auth;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = ChargeStall;
        return std::make_tuple(Field("uname", &R::uname), Field("pwd", &R::pwd),
                               Field("visual_group", &R::visual_group), Field("mark", &R::mark),
                               Field("auth", &R::auth));
    }
};

// The user-service-status request's data, before it is enciphered.
struct UserServiceStatusAes final : RapidJsonHelper::JsonRecord<UserServiceStatusAes> {
    std::string productCode;
    std::string uname;
    // MD5 hex of "productCode=<code>uname=<user>" with the signing key appended; for code P1 and
    // user bob, that is the digest of "productCode=P1uname=bob" followed by the key.
    std::string auth;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = UserServiceStatusAes;
        return std::make_tuple(Field("productCode", &R::productCode), Field("uname", &R::uname),
                               Field("auth", &R::auth));
    }
};

// The envelope both replies come in.
struct ChargeStallAes final : RapidJsonHelper::JsonRecord<ChargeStallAes> {
    // PostEnciphered reads only data from a reply; requests send en_w as the MD5 of "AES2".
    std::string en_w;
    // The cipher text that PostEnciphered deciphers with the reply key.
    std::string data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("en_w", &ChargeStallAes::en_w), Field("data", &ChargeStallAes::data));
    }
};

struct ChargeStallData final : RapidJsonHelper::JsonRecord<ChargeStallData> {
    int recharge_num = 0;
    int pay_money = 0;
    std::string desc;
    std::string gift_desc;
    std::string corner_icon;
    int be_vip = 0;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = ChargeStallData;
        return std::make_tuple(Field("recharge_num", &R::recharge_num), Field("pay_money", &R::pay_money),
                               Field("desc", &R::desc), Field("gift_desc", &R::gift_desc),
                               Field("corner_icon", &R::corner_icon), Field("be_vip", &R::be_vip));
    }
};

// The deciphered recharge-tier reply.
struct ChargeStallDetail final : RapidJsonHelper::JsonRecord<ChargeStallDetail> {
    bool success = false;
    int status = 0;
    std::string msg;
    // GetRechargeStall copies this array alone into a DataList, which drops success, status and
    // msg from what it hands out.
    RapidJsonHelper::JsonArray<ChargeStallData> data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = ChargeStallDetail;
        return std::make_tuple(Field("success", &R::success), Field("status", &R::status),
                               Field("msg", &R::msg), Field("data", &R::data));
    }
};

// What GetRechargeStall hands out, and the list of the user-service-status reply.
template <class Item>
struct DataList final : RapidJsonHelper::JsonRecord<DataList<Item>> {
    // Inside the template, DataList names DataList<Item>, so this one Fields serves every item
    // type.
    RapidJsonHelper::JsonArray<Item> data;

    static constexpr auto Fields() {
        return std::make_tuple(RapidJsonHelper::Field("data", &DataList::data));
    }
};

using ChargeStallDetail2 = DataList<ChargeStallData>;

// ReadUserServiceStatus keeps only the first entry of the list, and GetUserServiceStatus hands
// that entry out on its own.
struct UserServiceStatusData final : RapidJsonHelper::JsonRecord<UserServiceStatusData> {
    std::string productCode;
    int mode = 0;
    int status = 0;
    int c_type = 0;
    int cid = 0;
    int time_slot_status = 0;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = UserServiceStatusData;
        return std::make_tuple(Field("productCode", &R::productCode), Field("mode", &R::mode),
                               Field("status", &R::status), Field("c_type", &R::c_type),
                               Field("cid", &R::cid), Field("time_slot_status", &R::time_slot_status));
    }
};

using UserServiceStatus = DataList<UserServiceStatusData>;

}  // namespace corelink
