// What the buttons of CoreLink's prompts and of the queue dialogs do, shared between them.
// Each may run on any thread: it reaches the screens through named actions only, and hands
// nothing that lives on its caller's stack to an action that is not waited for.
#pragma once

#include <string>

namespace buttons {

// Opens the recharge page; "PC_recharge_event" at position "1".
void goToRecharge();
// Ends the running session first ("close_game_client"), then as goToRecharge.
void closeSessionThenRecharge();
// The queue dialog's recharge button: the recharge page; "PC_recharge_event" at position "2".
void goToRechargeFromQueue();
// Asks for the current product's service status again, 500 ms from now.
void refreshProductStatus();
// Ends the running session first, then as refreshProductStatus.
void closeSessionThenRefresh();
// Leaves the queue on a thread of its own ("quit_queue" on success, "popup_last_error" on a
// failure); "connect_queue_cancel".
void leaveQueue();
// Takes the free resource offered while queued: the user no longer queues, the machine counts
// as won from the queue, and the free-resource connection starts ("FreeResConn").
void acceptGuidedFreeResource();

}  // namespace buttons

// A detached job that calls DeQueue with the token, then runs "popup_last_error" when it
// failed, else "quit_queue".
void deQueueDetached(const std::string& token);
