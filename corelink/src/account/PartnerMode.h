// What CoreLink does for a partner's host program that embeds it in place of the front end:
// the partner sign-in and the partner API of the app gateway. Each request is one blocking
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

// Exchanges the user's account at the partner for the name and password of a service account.
// Reply: ThirdLoginResult. Writes no log line: the reply holds the password.
int HttpReqPartnerLogin(const std::string& account, std::string& reply);
// The sign-in request with those, its mac sent empty. Reply: LoginResult. Writes no log line.
int HttpReqThirdLogin(const std::string& userName, const std::string& password, const std::string& channelId,
                      const std::string& registrationId, int platform, std::string& reply);

// The partner path of the sign-in: the account exchange, the sign-in proper and the user's
// details, stopping at the first failure with its last error set. On success the session holds
// the partner account, the service account's name and password, the user token and grade,
// signedIn is set and details is the profile's JSON. Returns 0, or -1 / -2 exchange transport
// / refused, -3 / -4 sign-in transport / refused, -5 / -6 details transport / refused. A failure
// may leave sign-in fields behind: ClearSignIn them.
int LoginThirdApp(const std::string& partnerAccount, std::string& details);

}  // namespace corelink
