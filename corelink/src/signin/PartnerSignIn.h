// The sign-in of a partner's user: the user's account at the partner is exchanged for a service
// account, which then signs in as the own app's users do. Each request is one blocking POST on
// the caller's thread; it appends the reply to `reply` and returns libcurl's code (0: a reply
// arrived); neither sets the last error.
#pragma once

#include <string>

namespace corelink {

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
