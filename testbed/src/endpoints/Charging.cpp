// The payment script: recharge orders paid by QR code, their payment state, and gifts.
#include <rapidjson/stringbuffer.h>

#include <cctype>
#include <cstdlib>

#include "Endpoints.h"
#include "Hosts.h"
#include "endpoints/Replies.h"
#include "testbed/Codec.h"
#include "testbed/Png.h"

namespace testbed {
namespace {

ScriptedReply UnknownOrder() { return ScriptedReply::Refuse(40007, "订单不存在"); }

// A top-up is a whole number of 0 to 9999.
bool Amount(const std::string& text, int& amount) {
    if (text.empty() || text.size() > 4) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    amount = std::atoi(text.c_str());
    return true;
}

ScriptedReply PlaceOrder(const Call& call) {
    ChargeOrder order;
    order.user = call.Field("uname");
    order.channelCode = call.Field("channel_code");
    order.type = call.Field("type");
    if (!call.store.IsRequestToken(call.Field("token"))) return ScriptedReply::Refuse(40001, "token错误");
    if (!call.store.User(order.user)) return UnknownUser();
    const std::string actMode = call.Field("act_mode");
    if (call.Field("mark") != "16" || !Amount(call.Field("money"), order.money) ||
        (actMode != "0" && actMode.find_first_not_of("0123456789") != std::string::npos) || actMode.empty()) {
        return BadParameter();
    }
    order.actMode = std::atoi(actMode.c_str());
    order = call.store.Charging().Place(order);
    return Succeed(1, PaymentLink(order), [&](JsonOut& json) {
        Member(json, "paycode", order.paycode);
        Member(json, "wx_str", "");
        Member(json, "qrcode", "");
    });
}

ScriptedReply PayResult(const Call& call) {
    const std::optional<ChargeOrder> order = call.store.Charging().Order(call.Field("paycode"));
    if (!order) return UnknownOrder();
    if (!order->paid) return ScriptedReply::Refuse(0, "订单未支付");
    return ScriptedReply::Json(R"({"success":true,"status":1,"msg":"支付成功"})");
}

ScriptedReply Gift(const Call& call) {
    const std::string name = call.Field("username");
    if (!call.store.User(name)) return UnknownUser();
    const std::optional<GiftOffer> gift = call.store.Charging().GiftOf(name);
    if (!gift) return ScriptedReply::Refuse(102, "暂无赠送礼物");
    return Succeed(gift->status, "ok", [&](JsonOut& json) {
        json.Key("data");
        json.StartObject();
        Member(json, "click_url", gift->click_url);
        Member(json, "pic_url", gift->pic_url);
        json.EndObject();
    });
}

// One script serves every payment operation; type names it.
ScriptedReply DealControl(const Call& call) {
    const std::string type = call.Field("type");
    if (type == "pcAlipayQRcode" || type == "pcWeixinScan") return PlaceOrder(call);
    if (type == "getPayRes" && call.Has("paycode")) return PayResult(call);
    if (type == "pcKeyboard" && call.Has("username")) return Gift(call);
    return BadParameter();
}

// The QR-code picture of an order: the payment data of its "data" query field, which the
// user's phone reads back. The page is public, as the provider's are: it only draws.
ScriptedReply QrCodeBox(const Call& call) {
    std::string data;
    for (const auto& [name, value] : DecodeForm(call.request.query)) {
        if (name == "data") data = value;
    }
    if (data.empty()) return ScriptedReply::Raw(400, "text/plain", "no payment data");
    std::string png = QrCodePng(data);
    if (png.empty()) return ScriptedReply::Raw(400, "text/plain", "payment data too long for a QR code");
    return ScriptedReply::Raw(200, "image/png", std::move(png));
}

}  // namespace

// A link with its own query, as the payment provider's are.
std::string PaymentLink(const ChargeOrder& order) {
    return (order.type == "pcAlipayQRcode" ? "https://qr.pay.test/alipay?order=" : "weixin://wxpay/bizpayurl?pr=") +
           order.paycode + "&money=" + std::to_string(order.money) + "&sign=a+b/c=";
}

std::vector<Endpoint> ChargingEndpoints() {
    return {
        {"/api/dealControl.php", "POST", kGateway, AuthRule::Signed, {"type"}, DealControl},
        {"/api/WxpayAPI/example/qrcode_box.php", "GET", kGateway, AuthRule::None, {}, QrCodeBox},
    };
}

}  // namespace testbed
