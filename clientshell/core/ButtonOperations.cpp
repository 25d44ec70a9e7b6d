/*
 * Implements the shared button handlers on top of runAction, showSubWindow and the analytics
 * reporter. Handlers that end a session run kCloseGameClient first, then the same handler as
 * without it.
 */
#include "core/ButtonOperations.h"

#include "core/APIWrapper.h"
#include "core/Analytics.h"
#include "core/CoreLinkApi.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"

namespace {

constexpr int kStatusRefreshDelayMs = 500;

void recharge(const char* position) {
    showSubWindow("recharge");
    // The position is "1" from goToRecharge and "2" from the queue dialog.
    analytics().uploadEvent("PC_recharge_event", "PC_recharge_event_position", position);
}

}  // namespace

namespace buttons {

void goToRecharge() { recharge("1"); }

void closeSessionThenRecharge() {
    runAction(actions::kCloseGameClient);
    goToRecharge();
}

void goToRechargeFromQueue() { recharge("2"); }

void refreshProductStatus() {
    // The action's owner takes the delay and frees it; nobody else will when nobody took it.
    auto* delay = new int(kStatusRefreshDelayMs);
    if (!runAction(actions::kGetProductStatus, delay)) delete delay;
}

void closeSessionThenRefresh() {
    runAction(actions::kCloseGameClient);
    refreshProductStatus();
}

void leaveQueue() {
    deQueueDetached(APIWrapper::instance()->token());
    // The empty key and value give the data {"": ""}.
    analytics().uploadEvent("connect_queue_cancel", std::string(), std::string());
}

void acceptGuidedFreeResource() {
    // Cleared before kQueueSuccess runs.
    GlobalContext::instance().queueProductCode.set(std::string());
    runAction(actions::kQueueSuccess);
    analytics().uploadEvent("queued_guidance_tips", "trigger_number", "3");
    runAction(actions::kFreeResourceConnect);
}

}  // namespace buttons

void deQueueDetached(const std::string& token) {
    // The token is captured by value, so the caller's string may go at once.
    runDetached([token] {
        const int result = coreLink().DeQueue(token.c_str());
        runAction(result < 0 ? actions::kPopupLastError : actions::kQuitQueue);
    });
}
