// What the pushes that complete a connection, and the notices, lead to. The handlers
// themselves (QueueReturnProc, ServerReadyProc, RestartFinishProc, DeductFailProc,
// ServerInvalidProc, FreeResouceProc, CancellationNoticeProc) are the dispatcher's entry
// points, declared in PushDispatcher.h; each runs on a thread of its own with its copy of
// the message and reaches the front end through the event callback.
#pragma once

#include <cstddef>
#include <string>

#include "push/PushRecords.h"

namespace corelink {

// The longest free-resource offer kept, with its NUL: a longer one is dropped unannounced.
constexpr size_t kKeptOfferBytes = 8192;

// Takes the machine a queue-ready push offered. Reply: QueueSerData.
int HttpReqConnectByQueue(const WebResourceDataDetail1& detail, std::string& reply);
// Takes the machine a machine-ready push announced. Reply: QueueAssist.
int HttpReqQueueAssist(const std::string& productCode, const std::string& loginName, std::string& reply);
// Gives up a machine the service set aside for the user; the reply is not read.
int HttpReqCancelUse(const std::string& resourceId, std::string& reply);
// Takes a free-resource offer at the services gateway, which knows the user by the push
// channel's token (sent as a header, never logged). selection is the JSON object
// {"resid":..,"select_idc":..}. Reply: {"code":200 accepted,"msg":..}.
int HttpReqEnterByIdcPush(const std::string& token, const std::string& selection, std::string& reply);

// The latest free-resource offer as the JSON text of its FreeResource1 record; empty before
// the first offer and after sign-out. Read whole under the lock its writer takes.
std::string KeptFreeResourceOffer();
// Forgets the offer: it was made to the user who signed out.
void ClearFreeResourceOffer();

}  // namespace corelink
