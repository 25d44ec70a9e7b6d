// The catalogue exports: service modules, the products of a module, one product's details,
// the user's often-used products and the banners. Each export has a result buffer of its own.
#include <mutex>
#include <string>

#include "account/CatalogueRecords.h"
#include "account/CatalogueRequests.h"
#include "account/ProductDetailRecords.h"
#include "core/JsonText.h"
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "corelink.h"

namespace corelink {
namespace {

ResultBuffer<kListBufferSize> g_serviceListBuffer;
ResultBuffer<kListBufferSize> g_productListBuffer;
ResultBuffer<kListBufferSize> g_productDetailBuffer;
ResultBuffer<kListBufferSize> g_productStatusBuffer;
ResultBuffer<kListBufferSize> g_bannerListBuffer;

// The product pages load their lists from several worker threads at once.
std::mutex g_productListMutex;

const ReplyFailure kServiceListFailure{kTextServiceList, -2, -3};
const ReplyFailure kProductListFailure{kTextProductList, -2, -3};
const ReplyFailure kProductDetailFailure{kTextProductDetail, -2, -3, kErrProductDetailRefused};
const ReplyFailure kProductStatusFailure{kTextProductStatus, -2, -3};
const ReplyFailure kOftenDetailFailure{kTextProductStatus, -6, -7};

// The codes of the often-used products in the service's order, joined by commas.
std::string ProductCodeList(const ProductStatus& status) {
    std::string codes;
    for (const ProductStatusData& product : status.data.items) {
        if (!codes.empty()) codes += ',';
        codes += product.productcode;
    }
    return codes;
}

}  // namespace
}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int GetServiceList(const char* sessionToken, const char* lastModifyTime,
                                           const char** resultText, unsigned int* resultLength) {
    LOG_INFO("GetServiceList");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqServiceList(Text(lastModifyTime), replyText);
    ServiceInfoResult reply;
    if (const int result = ReadReply(code, replyText, reply, kServiceListFailure); result != 0) return result;
    ServiceList list;
    list.last_modify_time = reply.last_modify_time;
    list.serviceList = reply.data;
    return g_serviceListBuffer.HandOut(RapidJsonHelper::ToJsonText(list), resultText, resultLength, -4);
}

extern "C" CORELINK_API int GetProductList(const char* sessionToken, const char* serviceCode,
                                           const char* lastModifyTime, const char** resultText,
                                           unsigned int* resultLength) {
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqProductList(Text(serviceCode), Text(lastModifyTime), replyText);
    ProductList reply;
    if (const int result = ReadReply(code, replyText, reply, kProductListFailure); result != 0) return result;
    ProductData products;
    products.last_modify_time = reply.last_modify_time;
    products.products = reply.data;
    const std::string json = RapidJsonHelper::ToJsonText(products);
    std::lock_guard<std::mutex> lock(g_productListMutex);
    return g_productListBuffer.HandOut(json, resultText, resultLength, -4);
}

extern "C" CORELINK_API int GetProductDetails(const char* sessionToken, const char* productCode,
                                              const char** resultText, unsigned int* resultLength) {
    LOG_INFO("Get Product Details");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqProductDetail(Text(productCode), replyText);
    ProductDetail reply;
    if (const int result = ReadReply(code, replyText, reply, kProductDetailFailure); result != 0) {
        return result;
    }
    const int result =
        g_productDetailBuffer.HandOut(RapidJsonHelper::ToJsonText(reply.data), resultText, resultLength, -4);
    if (result == 0) LOG_INFO("OK,Get Product Details returned");
    return result;
}

extern "C" CORELINK_API int GetProductStatus(const char* sessionToken, const char** resultText,
                                             unsigned int* resultLength) {
    LOG_INFO("GetProductStatus");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    int code = HttpReqProductStatus(replyText);
    ProductStatus status;
    if (const int result = ReadReply(code, replyText, status, kProductStatusFailure); result != 0) {
        return result;
    }

    // A user who has used nothing yet has no often-used products: that is an answer, not a
    // failure, and there is nothing to ask the second request about.
    ProductStatus2 joined;
    joined.status = status.data;
    if (!status.data.items.empty()) {
        code = HttpReqProductOftenDetail(ProductCodeList(status), replyText);
        ProdcutOftenDetail detail;
        if (const int result = ReadReply(code, replyText, detail, kOftenDetailFailure); result != 0) {
            return result;
        }
        joined.detail = detail.data;
    }
    return g_productStatusBuffer.HandOut(RapidJsonHelper::ToJsonText(joined), resultText, resultLength, -4);
}

extern "C" CORELINK_API int GetBannerList(const char* sessionToken, const char* /*unused*/, int position,
                                          const char** resultText, unsigned int* resultLength) {
    LOG_INFO("GetBannerList");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqGetBanners(position, replyText);
    if (code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextBannerList);
        return -2;
    }
    CleanJsonNull(replyText);
    BannerList reply;
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (!reply.success) {
        // Filed under the transport category with a code of its own, as the front end has always
        // read a banner refusal; the service's message goes with it.
        SaveLastError(kCategoryTransport, kErrBannerListRefused, Utf8ToAnsi(reply.msg));
        return -3;
    }
    BannerList2 banners;
    banners.banners = reply.data;
    return g_bannerListBuffer.HandOut(RapidJsonHelper::ToJsonText(banners), resultText, resultLength, -4);
}
