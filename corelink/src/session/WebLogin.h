// Leading the user out of the client: the signed address of the site's web login, and the
// open platform's answer about the latest client version.
#pragma once

#include <string>

namespace corelink {

// The site's web-login page carrying the user's credentials and the page to go to. The
// signature is over the raw values; the address carries them percent-encoded, so a password
// or target holding "&", "#" or "+" reaches the site as it was given. The address holds the
// password: it goes to the browser and never to the log.
std::string WebLoginAddress(const std::string& target);

// The update check's sign: upper-case hex MD5 of the update secret, each name and value run
// together without "=", and the secret again.
std::string UpdateSign(const std::string& appKey, const std::string& channelCode, const std::string& nonce,
                       const std::string& partner, const std::string& version);

// Posts the update check for the given client version; returns libcurl's code.
int HttpReqGetLatestVersion2(const std::string& version, std::string& reply);

}  // namespace corelink
