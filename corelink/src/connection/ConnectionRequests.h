// The web requests of the connection flow. Each is one blocking POST on the caller's thread;
// it appends the reply to `reply`, logs its outcome and returns libcurl's code (0: a reply
// arrived). What the reply says is for the caller to judge.
#pragma once

#include <string>

namespace corelink {

// The scrambled "appKey:<key>,channelId:<channel>,partnalId:<partner>" of the session, which
// several requests carry so the service can tell the caller apart.
std::string ParamPub();

// Whether the user may use the product.
int HttpReqJudgeAstrict(const std::string& productCode, std::string& reply);
// Asks for a machine; timeSlot non-zero connects on a time-slot package. Reply: ConnectResult.
int HttpReqConnectService(const std::string& productCode, int timeSlot, std::string& reply);
// Joins the queue with the queue data of a connect reply. Reply: QueResult.
int HttpReqInQueue(const std::string& queueData, int timeSlot, std::string& reply);
// Leaves the queue.
int HttpReqOutQueue(std::string& reply);
// Accepts pay-by-usage. Reply: SerDataResult.
int HttpReqAnLiang(const std::string& consumeData, std::string& reply);
// Confirms a connection the service asked about. Reply: SerDataResult.
int HttpReqConfirmConnect(const std::string& confirmData, std::string& reply);
// Accepts a further machine of the same user. Reply: AnlingConfirm.
int HttpReqMutliUse(const std::string& confirmData, std::string& reply);
// Connects on a time-slot package. Reply: TimeSlotMode.
int HttpReqConnectServerByTime(const std::string& consumeData, std::string& reply);
// Switches the running session to the time-slot package. Reply: TimeSlotMode.
int HttpReqSwitchStatus(const std::string& cid, std::string& reply);

}  // namespace corelink
