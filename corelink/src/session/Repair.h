// Repair of the user's remote machine: the connect answer the front end needs to reach the
// machine's repair agent, and the service's own repair of the machine's connection.
#pragma once

#include <string>

namespace corelink {

// The buffer RepairServer hands its text out through.
constexpr size_t kRepairBufferSize = 16384;

// Asks the service to repair the connection of the machine cid. Reply: CommonResult.
int HttpReqRepairServer(const std::string& cid, std::string& reply);

}  // namespace corelink
