/*
 * Builds the signed form bodies of the catalogue's six requests and posts each with PostLogged:
 * five go to a gateway address, the often-used list to an API address. Values come from the
 * arguments and from the session state read through Session() at the time of the call, namely the
 * user name, the own-app flag, the trunk and the user token. Each function returns the post's code
 * unchanged and leaves reading the reply and saving errors to the exports in Catalogue.cpp.
 * GetProductStatus calls HttpReqProductOftenDetail only after HttpReqProductStatus, with the codes
 * that request returned.
 */
#include "account/CatalogueRequests.h"

#include "core/Endpoints.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/SessionState.h"
#include "core/Signing.h"

namespace corelink {

int HttpReqServiceList(const std::string& lastModifyTime, std::string& reply) {
    const SessionState& s = Session();
    // Keys are added in alphabetical order, the order every body in this file keeps. is_sdk is 0
    // for the own application and 1 otherwise, and versi_type carries the session's trunk.
    const std::string body = FormBody()
                                 .Add("device", "1")
                                 .Add("get_whole", "1")
                                 .Add("is_sdk", s.ownApp ? "0" : "1")
                                 .Add("last_modify_time", lastModifyTime)
                                 .Add("op_type", "get_servicesList")
                                 .Add("source", "1")
                                 .Add("username", s.userName)
                                 .Add("versi_type", s.trunk)
                                 .SignedBody();
    reply.clear();
    return PostLogged("HttpReqServiceList", BuildGatewayUrl(kGatewayServiceList), body, reply);
}

int HttpReqProductList(const std::string& serviceCode, const std::string& lastModifyTime,
                       std::string& reply) {
    // Unlike the service list, this body sends neither is_sdk nor versi_type, and it reads the
    // user name straight from the session.
    const std::string body = FormBody()
                                 .Add("device", "1")
                                 .Add("get_whole", "1")
                                 .Add("last_modify_time", lastModifyTime)
                                 .Add("op_type", "get_productsList")
                                 .Add("service_code", serviceCode)
                                 .Add("source", "1")
                                 .Add("username", Session().userName)
                                 .SignedBody();
    reply.clear();
    return PostLogged("HttpReqProductList", BuildGatewayUrl(kGatewayProductList), body, reply);
}

int HttpReqProductDetail(const std::string& productCode, std::string& reply) {
    const std::string url = BuildGatewayUrl(kGatewayProductDetail);
    const std::string body = FormBody()
                                 .Add("op_type", "get_productsInfo")
                                 .Add("product_code", productCode)
                                 .Add("source", "1")
                                 .SignedBody();
    // This request logs its address before every post, while the banner request logs its address
    // only when the post fails.
    LOG_INFO("%s", url.c_str());
    reply.clear();
    return PostLogged("HttpReqProductDetail", url, body, reply);
}

int HttpReqProductStatus(std::string& reply) {
    const SessionState& s = Session();
    // This is the only request here that posts to the API address and sends the user token. It has
    // no op_type, device or source key.
    const std::string body = FormBody().Add("token", s.userToken).Add("uname", s.userName).SignedBody();
    reply.clear();
    return PostLogged("HttpReqProductStatus", BuildApiUrl(kApiListOftenService), body, reply);
}

int HttpReqProductOftenDetail(const std::string& productCodeList, std::string& reply) {
    // It shares op_type get_productsList with the product list but goes to its own gateway, and it
    // names products by the comma-joined productCodeList instead of by a service code.
    const std::string body = FormBody()
                                 .Add("device", "1")
                                 .Add("op_type", "get_productsList")
                                 .Add("productCodeList", productCodeList)
                                 .Add("source", "1")
                                 .SignedBody();
    reply.clear();
    return PostLogged("HttpReqProductOftenDetail", BuildGatewayUrl(kGatewayProductOftenDetail), body, reply);
}

int HttpReqGetBanners(int position, std::string& reply) {
    const std::string url = BuildGatewayUrl(kGatewayBanners);
    FormBody form;
    form.Add("ad_type", "1").Add("mark", "16").Add("op_type", "get_BannersList");
    // Position 1 adds position=index, 2 adds position=recharge, and any other value adds no
    // position key. Either key lands between op_type and service_code, so the alphabetical order
    // holds. service_code is always sent empty.
    if (position == 1) form.Add("position", "index");
    if (position == 2) form.Add("position", "recharge");
    const std::string body = form.Add("service_code", "").Add("visual_group", "0").SignedBody();
    reply.clear();
    const int code = PostLogged("HttpReqGetBanners", url, body, reply);
    // On a failed post the address and the masked body are logged; on success neither is.
    if (code != 0) {
        LOG_INFO("%s", url.c_str());
        LOG_INFO("%s", MaskedFormBody(body).c_str());
    }
    return code;
}

}  // namespace corelink
