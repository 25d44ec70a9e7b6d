// How speed-test results reach the service: as a module list to the web API, and, while the
// user waits in a queue, as a map of data-centre id to delay to the services gateway.
#pragma once

#include <string>

namespace corelink {

// Posts the JSON text of a list of IdcModule records with the user's selection mode. The
// reply is not read. Returns libcurl's code.
int IdcSpeedSubmmit(const std::string& moduleListJson, std::string& reply);

// Posts "list=" and the JSON object of id -> delay to the services gateway, which knows the
// user by the push-channel token in the "token" header. Returns libcurl's code.
int HttpReqSubmitIdcListDelay(const std::string& token, const std::string& listText, std::string& reply);

}  // namespace corelink
