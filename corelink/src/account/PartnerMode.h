// What CoreLink does for a partner's host program that embeds it in place of the front end:
// the partner API of the app gateway. Each request is one blocking
// POST on the caller's thread; it appends the reply to `reply` and returns libcurl's code
// (0: a reply arrived); none sets the last error.
#pragma once

#include <string>

namespace corelink {

// The partner requests carry the partner sign token given to sign-in, and say whether there
// is one with "handshake" (1 or 0; sign_token is sent even when empty).
int HttpReqPartnerConsume(const std::string& productCode, std::string& reply);
int HttpReqPartnerConfirmConsume(const std::string& productCode, int timeSlotIn, std::string& reply);
int HttpReqPartnerOpenApi(std::string& reply);
int HttpReqPartnerMobileCheck(const std::string& productCode, std::string& reply);
int HttpReqGetUserUseTime(const std::string& user, std::string& reply);
int HttpReqConnectStatus(const std::string& productCode, const std::string& user, std::string& reply);

}  // namespace corelink
