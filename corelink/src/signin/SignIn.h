// The steps behind the sign-in exports (LoginApp, LogoutApp, GetUserInfo, GetWssKey).
#pragma once

#include <string>

#include "core/Requests.h"

namespace corelink {

// The own app's sign-in: the sign-in proper, the user's details and the client login, in
// that order, stopping at the first failure with its last error set. On success the session
// holds the user's name as the service knows it, both tokens and the grade, signedIn is set,
// and details is the profile's JSON for the front end. Returns 0, or -2 sign-in transport,
// -3 refused (sign-in or client login), -4 details transport, -5 details refused, -12
// client-login transport. A failure may leave sign-in fields behind: ClearSignIn them.
int LoginOwnApp(const std::string& userName, const std::string& password, std::string& details);

// The sign-in statistics request, on a thread of its own.
void LoginAppLogProc(const LoginLogFields& fields);

// Forgets the signed-in user: the flag, both tokens, name, password, sign token, partner
// account and the free-resource offer made to them. The grade, the speed mode and the push
// channel are left alone.
void ClearSignIn();

}  // namespace corelink
