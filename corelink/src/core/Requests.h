// The web requests of the library's frame.
#pragma once

#include <string>

namespace corelink {

// The client version the statistics server is told.
constexpr const char* kStatisticsClientVersion = "6.2.2.24";

struct LoginLogFields {
    std::string channelCode;
    std::string partner;
    std::string type;      // "1" library start, "2" sign-in
    std::string userName;
};

// Posts the start or sign-in statistics line; the reply is not read. Returns libcurl's code.
int HttpReqLoginLog(const LoginLogFields& fields);

// Has the service verify the partner of a library started in partner mode.
// 0 verified; -1 transport failure (2, code, "验证商户HTTP请求失败"); -2 refused (1, status, msg).
int CheckPartners();
int HttpReqCheckPartners(std::string& reply);

}  // namespace corelink
