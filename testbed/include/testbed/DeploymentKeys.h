#pragma once

#include <string>

namespace testbed {

// The texts the service shares with the client. Fresh ones at every start, so nothing the
// client under test knows can have been compiled into it.
struct DeploymentKeys {
    std::string signing;            // 34 lower-case letters and digits
    std::string statistics;         // 13 letters and digits
    std::string pushPassPhrase;     // 16 letters and digits
    std::string request;            // 16 letters and digits
    std::string reply;              // 20 letters and digits
    std::string userServiceStatus;  // 18 upper-case letters and digits
    std::string idKeeperPassPhrase;  // 7 upper-case letters
    std::string idKeeperAppKey;      // 32 lower-case hexadecimal digits
    std::string webLoginSuffix;      // 7 lower-case letters and digits
    std::string updateSecret;        // 32 lower-case hexadecimal digits
    std::string channelKey;          // 6 letters and digits: the front end's decoder blob
    std::string passwordKey;         // 8 upper-case letters: the front end's saved password
    std::string repairKey;           // 16 letters and digits: the front end's repair requests

    static DeploymentKeys Generate();
};

}  // namespace testbed
