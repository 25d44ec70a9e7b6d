// The requests whose data travels in the AES-128 envelope: the recharge tiers and the
// user's service status for a product. Both serve the front end's own app only.
#pragma once

#include <string>

#include "account/RechargeRecords.h"

namespace corelink {

// "en_w=<MD5 of AES2>&data=<the JSON enciphered with keyText, Base64, percent-encoded>".
std::string EncipheredBody(const std::string& keyText, const std::string& json);

// Each posts its enciphered request and deciphers the reply's data into plain; plain stays
// empty when the reply cannot be opened. Returns libcurl's code.
int HttpReqRechargeStall(std::string& plain);
int HttpReqUserServiceStatus(const std::string& productCode, std::string& plain);

// The user's service status for a product, as GetUserServiceStatus reads it; the log-out and
// system-reset confirmations use it too. 0; -2 transport (2, libcurl code); -3 refused
// (1, status, message); -4 no entry in the reply (1, 0, "获取用户服务状态数据错误").
int ReadUserServiceStatus(const std::string& productCode, UserServiceStatusData& status);

}  // namespace corelink
