// Topping up the balance: the site's recharge page, orders paid by QR code and their payment
// state, and the gift a top-up may bring.
#pragma once

#include <string>
#include <tuple>

#include "core/RapidJsonHelper.h"

namespace corelink {

// On success msg carries the payment data the QR code encodes; on refusal the reason.
struct RechargeResult final : RapidJsonHelper::JsonRecord<RechargeResult> {
    bool success = false;
    std::string msg;
    std::string paycode;
    std::string wx_str;
    std::string qrcode;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = RechargeResult;
        return std::make_tuple(Field("success", &R::success), Field("msg", &R::msg), Field("paycode", &R::paycode),
                               Field("wx_str", &R::wx_str), Field("qrcode", &R::qrcode));
    }
};

// What ChargeMoney2 hands out.
struct ChargeOrder final : RapidJsonHelper::JsonRecord<ChargeOrder> {
    std::string paycode;
    std::string qrcodeUrl;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("paycode", &ChargeOrder::paycode), Field("qrcodeUrl", &ChargeOrder::qrcodeUrl));
    }
};

struct CheckGiftData final : RapidJsonHelper::JsonRecord<CheckGiftData> {
    std::string click_url;
    std::string pic_url;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("click_url", &CheckGiftData::click_url),
                               Field("pic_url", &CheckGiftData::pic_url));
    }
};

struct CheckGiftResult final : RapidJsonHelper::JsonRecord<CheckGiftResult> {
    bool success = false;
    int status = 0;
    std::string msg;
    CheckGiftData data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = CheckGiftResult;
        return std::make_tuple(Field("success", &R::success), Field("status", &R::status), Field("msg", &R::msg),
                               Field("data", &R::data));
    }
};

constexpr unsigned int kMaxChargeAmount = 9999;

// Payment types of an order.
enum ChargeType : int { kChargeAlipayQrCode = 1, kChargeWeixinScan = 2 };

// The address of the QR-code image that carries the payment data.
std::string QrCodeAddress(const std::string& paymentData);

// The order requests carry the request token: they write no log line at all.
int HttpReqChargeOrder(int type, unsigned int amount, int activityMode, std::string& reply);
int HttpReqCheckCharge(const std::string& payCode, std::string& reply);
int HttpReqCheckGift(std::string& reply);

}  // namespace corelink
