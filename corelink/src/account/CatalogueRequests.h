// The web requests of the catalogue. Each is one blocking, signed POST on the caller's thread:
// it empties `reply`, leaves the service's answer in it, writes its outcome line and returns
// libcurl's code.
#pragma once

#include <string>

namespace corelink {

// The service modules changed since lastModifyTime. Reply: ServiceInfoResult.
int HttpReqServiceList(const std::string& lastModifyTime, std::string& reply);
// The products of a service module; an empty code is sent as it is. Reply: ProductList.
int HttpReqProductList(const std::string& serviceCode, const std::string& lastModifyTime, std::string& reply);
// One product's full description, also read by the player launch. Reply: ProductDetail.
int HttpReqProductDetail(const std::string& productCode, std::string& reply);
// The signed-in user's often-used products and their use values. Reply: ProductStatus.
int HttpReqProductStatus(std::string& reply);
// The products of a comma-separated code list with their attribute sets. Reply: ProdcutOftenDetail.
int HttpReqProductOftenDetail(const std::string& productCodeList, std::string& reply);
// The banners of the home page (position 1) or the recharge page (2); any other position asks
// for banners without naming a page. Reply: BannerList.
int HttpReqGetBanners(int position, std::string& reply);

}  // namespace corelink
