// The in-session panel's figures: what the running machine has used so far, the user's
// scheduled shut-down, and removing a product from the often-used services.
#pragma once

#include <string>

namespace corelink {

// The running machine is named by the cid and c_type of the last player start.
int HttpReqCurrentUsed(const std::string& cid, int cType, std::string& reply);
int HttpReqSetTime(const std::string& cid, int cType, int kind, int value, std::string& reply);
int HttpReqGetUserOffTime(std::string& reply);
int HttpReqDeleteOften(const std::string& productCode, std::string& reply);

}  // namespace corelink
