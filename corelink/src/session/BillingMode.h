// Switching the running machine between the time-slot package and paying by usage, and
// resetting the system of the user's machine after the user agreed.
#pragma once

#include <string>

namespace corelink {

// The switch types the service knows.
enum SwitchType : int { kSwitchToPayByUsage = 0, kSwitchToTimeSlot = 1 };

// Each request appends the reply to `reply`, logs its outcome and returns libcurl's code.
int HttpReqSwitchTimeslot(const std::string& cid, int switchType, std::string& reply);
int HttpReqSwitchSystemTxt(const std::string& cid, std::string& reply);
int HttpReqSwitchSystem(const std::string& cid, std::string& reply);

// ResetTimeslotServer's confirmation is read into a 1024-byte buffer of the front end.
constexpr size_t kResetTextLimit = 1023;

}  // namespace corelink
