// The web requests of the own-app sign-in and of the sign-out. Each is one blocking POST on
// the caller's thread: it appends the reply to `reply` and returns libcurl's code; none of
// them sets the last error.
#pragma once

#include <string>

namespace corelink {

// The version the sign-in requests announce: the interface version of the library.
constexpr const char* kSignInVersion = "634";

// Checks name and password; the reply (LoginResult) carries the user token.
int HttpReqLogin(const std::string& userName, const std::string& password, const std::string& channelId,
                 const std::string& registrationId, int platform, std::string& reply);

// The profile of the session's user, asked with its name and password. Reply: UserDetail.
int HttpReqUserDetail(std::string& reply);

// Asks for the session user's push-channel token. Reply: ClientLoginResultRes.
int httpReqClientLogin(std::string& reply);

// Signs the session's user out. While nobody is signed in it sends nothing and returns 0,
// leaving the reply as it was. Reply: CommonResult.
int HttpReqLogoutApp(std::string& reply);

}  // namespace corelink
