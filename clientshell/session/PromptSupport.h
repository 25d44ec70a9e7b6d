// What the event and connection handlers share: reading CoreLink's texts, putting a request to
// the user and waiting for the answer, and the queue dialog's start.
#pragma once

#include <cstddef>
#include <string>

#include "core/MsgBoxParam.h"

namespace prompts {

// The most a dialog a prompt job opens is given of CoreLink's text.
inline constexpr size_t kCopiedTextLimit = 1023;

// The `length` bytes of CoreLink's text, up to a NUL; empty without data.
std::string messageText(const void* data, int length);
// At most `limit` bytes of the UTF-8 text, cut before a character that would not fit whole.
std::string cutAtCharacter(std::string text, size_t limit);

// A default request showing `text` (which must outlive it).
_MSGBOX_PARAM_ request(const std::string& text, int buttons, int defaultButton);
// The first button as the recharge button: "去充值" on orange.
void styleAsRecharge(_BUTTON_PARAM_& button);

// Puts the request to the user through "alert", waits for the answer, then runs the chosen
// button's callback. 0 for the first button, 1 otherwise, also when no box could be shown.
// Never on the GUI thread.
int ask(_MSGBOX_PARAM_& request);

// "connect_action": "1" when the first button was chosen, "0" otherwise.
void sendConnectAction(int result);

// The user has joined a queue: "connect_inqueue", then the queue dialog, on a prompt job,
// with (a copy of) CoreLink's text.
void startQueueDialog(const std::string& text, bool logJoined);

}  // namespace prompts
