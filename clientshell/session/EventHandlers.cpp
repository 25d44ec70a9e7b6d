// CoreLink's event messages: the running session, the queue and the service's pushes.
#include <QDebug>
#include <QString>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/ButtonOperations.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/PromptJobs.h"
#include "corelink.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/CallbackMap.h"
#include "session/PromptSupport.h"
#include "widgets/MsgBox.h"
#include "widgets/Toast.h"

namespace {

using Param = Structure::_CB_PARAM_;
using prompts::ask;
using prompts::messageText;

// A machine from the queue is only put to a user who still queues for a product.
bool queueing() { return !GlobalContext::instance().queueProductCode.get().empty(); }

// Both queue dialogs are closed before a queue answer is asked, so the old queue position and the
// free-resource offer are not left open behind the new prompt.
void closeQueueDialogs() {
    runAction(actions::kCloseQueueDialog);
    runAction(actions::kCloseFreeResourceDialog);
}

// Offers the machine the queue reached, with a 60-second countdown. The first button marks the
// queue as won and the second leaves it. The answer goes to CoreLink through sendConnectAction and
// is also returned.
int onQueueTurn(Param& param) {
    // Returns -1 without any prompt when no product is being queued for, e.g. when the push
    // arrives after the user left the queue.
    if (!queueing()) return -1;
    closeQueueDialogs();
    const std::string text = messageText(param.data, param.length);
    _MSGBOX_PARAM_ request = prompts::request(text, kBothButtons, kFirstButton);
    request.countdownSeconds = 60;
    request.first.callback = [] { runAction(actions::kQueueSuccess); };
    request.second.callback = [] { runAction(actions::kQuitQueue); };
    const int result = ask(request);
    prompts::sendConnectAction(result);
    return result;
}

// Unlike onQueueTurn, the answer is only returned, not sent as a connect action, and both buttons
// run the same callback.
int onMachineReady(Param& param) {
    if (!queueing()) return -1;
    closeQueueDialogs();
    const std::string text = messageText(param.data, param.length);
    // Either answer ends the queue: the machine is the user's or given back.
    const auto queueOver = [] { runAction(actions::kQueueSuccess); };
    return showMessage(text.c_str(), kBothButtons, kFirstButton, queueOver, queueOver);
}

// The second button is the default, so the first, captioned as a restart, has to be picked on
// purpose.
int onConfirmRestart(Param& param) {
    const std::string text = messageText(param.data, param.length);
    _MSGBOX_PARAM_ request = prompts::request(text, kBothButtons, kSecondButton);
    request.first.caption = QStringLiteral("重启");
    return ask(request);
}

// As with the restart, the second button is the default. Only the first, captioned for logging
// out, closes the session and then refreshes.
int onConfirmLogout(Param& param) {
    const std::string text = messageText(param.data, param.length);
    qDebug("20201009: %s", text.c_str());
    _MSGBOX_PARAM_ request = prompts::request(text, kBothButtons, kSecondButton);
    request.first.caption = QStringLiteral("注销");
    request.first.callback = buttons::closeSessionThenRefresh;
    return ask(request);
}

// value1 is the new mode, kept in the context for whoever reads it. value2 is only logged.
int onMouseMode(Param& param) {
    qDebug("mouse mode change to %d type %d", param.value1, param.value2);
    GlobalContext::instance().mouseMode = param.value1;
    return 0;
}

// Charging failed, or the machine became invalid: the product's status has changed.
int onProductLost(Param& param) {
    const std::string text = messageText(param.data, param.length);
    _MSGBOX_PARAM_ request = prompts::request(text, kFirstButton, kFirstButton);
    request.first.callback = buttons::refreshProductStatus;
    return ask(request);
}

// Copies a whole statistics sample and decodes it. Its delay and net flow are published first,
// then the raw bytes are sent on.
int onStatistics(Param& param) {
    // Anything but a whole sample is not the player's: its fields would be read past its end.
    if (!param.data || param.length != static_cast<int>(protocol::kPsTrackDataSize)) {
        qDebug("statistics sample of %d bytes dropped", param.length);
        return 0;
    }
    // The array has exactly the sample's size, as the decoder takes it. The length check above
    // makes the memcpy read exactly that many bytes.
    std::array<uint8_t, protocol::kPsTrackDataSize> bytes;
    std::memcpy(bytes.data(), param.data, bytes.size());
    const protocol::PsTrackData sample = protocol::DecodePsTrackData(bytes);
    GlobalContext& context = GlobalContext::instance();
    // Each value is stored in the context before its action runs, so the receiver reads the new
    // value. The net flow below follows the same order.
    context.delayMs = sample.delay;
    runAction(actions::kDelay);
    context.networkFlow = sample.netflow;
    runAction(actions::kNetworkFlow);
    // The receiver copies the sample while it runs: it lives no longer than this call.
    runAction(actions::kPsTrack, bytes.data());
    return 0;
}

// Same order as the statistics: the value goes into the context first, then its action tells the
// receivers.
int onResolution(Param& param) {
    GlobalContext::instance().asyncReso = param.value1;
    runAction(actions::kAsyncReso);
    return 0;
}

// value1 is in seconds, turned into whole minutes by integer division. For example, 125 seconds
// shows 2 minutes, and anything under 60 shows 0.
int onLowBalance(Param& param) {
    const std::string text = "星贝余额不足，使用时间还剩" + std::to_string(param.value1 / 60) + "分钟，请尽快充值！";
    _MSGBOX_PARAM_ request = prompts::request(text, kBothButtons, kFirstButton);
    prompts::styleAsRecharge(request.first);
    request.first.callback = buttons::closeSessionThenRecharge;
    return ask(request);
}

// The values -2, -1 and 1 each pick a notice. Any other value is logged as unexpected and leaves
// the text empty.
int onAutoBitrate(Param& param) {
    const char* text = "";
    switch (param.value1) {
        case -2:
            text = "网络波动较大,可能会影响使用体验,建议关闭网络较大的软件";
            break;
        case -1:
            text = "当前网络不佳,为保证流畅已为您降低画质";
            break;
        case 1:
            text = "当前网络较好,已为您提升画质";
            break;
        default:
            qDebug("bitrate excep");
            break;
    }
    popupMsg("%s", text);
    return 0;
}

// Closes the queue dialog, then hands the free-resource dialog to a prompt job and returns 0 at
// once, so the event is not held while the dialog is up.
int onFreeResourceOffer(Param& param) {
    runAction(actions::kCloseQueueDialog);
    // The job runs after this call, so the lambda owns a copy of the text, cut to the limit, by
    // value. request.text points into that copy.
    const std::string copy =
        prompts::cutAtCharacter(messageText(param.data, param.length), prompts::kCopiedTextLimit);
    runPromptJob([copy] {
        _MSGBOX_PARAM_ request;
        request.text = copy.c_str();
        request.result = -1;
        qDebug("freeres push: %s", copy.c_str());
        runAction(actions::kShowFreeResourceDialog, &request);
    });
    return 0;
}

int onRestartFinished(Param& param) {
    const std::string text = messageText(param.data, param.length);
    _MSGBOX_PARAM_ request = prompts::request(text, kBothButtons, kFirstButton);
    return ask(request);
}

// The notice is shown with one button and the answer is dropped, so 0 goes back whichever way the
// box was closed.
int onCancellationNotice(Param& param) {
    const std::string text = messageText(param.data, param.length);
    _MSGBOX_PARAM_ request = prompts::request(text, kFirstButton, kFirstButton);
    ask(request);
    return 0;
}

}  // namespace

// Logging only: the event's text, its length and both values are written, and 0 is returned.
int CallbackMap::onLogMsg(Param& param) {
    qDebug("event text: %s length: %d values: %d %d", messageText(param.data, param.length).c_str(), param.length,
           param.value1, param.value2);
    return 0;
}

int CallbackMap::onPopupText(Param& param) {
    // The service's text is shown as it is, never read as a format.
    popupMsg("%s", messageText(param.data, param.length).c_str());
    return 0;
}

// Defaults to the first of two buttons. onAskNo below defaults to the second, and onNotify shows
// only one.
int CallbackMap::onAsk(Param& param) {
    return showMessage(messageText(param.data, param.length).c_str(), kBothButtons, kFirstButton);
}

int CallbackMap::onAskNo(Param& param) {
    return showMessage(messageText(param.data, param.length).c_str(), kBothButtons, kSecondButton);
}

int CallbackMap::onNotify(Param& param) {
    return showMessage(messageText(param.data, param.length).c_str(), kFirstButton, kFirstButton);
}

// Fills the event table by code, and an assignment to a code already set replaces its handler. The
// casts pick the Param overloads of onPopupText, onAsk and onNotify, which CallbackMap also has
// for connect parameters.
void CallbackMap::registerEventHandlers() {
    auto& handlers = *EventHandlers::instance();
    handlers[EVENT_CODE_BITRATE_NOTICE] = onLogMsg;
    handlers[3] = onLogMsg;
    handlers[EVENT_CODE_USAGE_NOTICE] = static_cast<int (*)(Param&)>(onPopupText);
    // The queue position arrives in value1 and is passed to the queue dialog by address.
    handlers[EVENT_CODE_QUEUE_PLACE] = [](Param& param) {
        runAction(actions::kUpdateQueueDialog, &param.value1);
        return 0;
    };
    handlers[EVENT_CODE_QUEUE_READY] = onQueueTurn;
    handlers[EVENT_CODE_CONFIRM_RESTART] = onConfirmRestart;
    handlers[EVENT_CODE_CONFIRM_LOGOUT] = onConfirmLogout;
    handlers[EVENT_CODE_TIME_SLOT] = static_cast<int (*)(Param&)>(onAsk);
    handlers[EVENT_CODE_CONFIRM_RESET] = onAskNo;
    handlers[14] = onLogMsg;
    handlers[EVENT_CODE_PIPE_TYPE_16] = onMouseMode;
    handlers[EVENT_CODE_SHOW_PANEL] = [](Param&) {
        runAction(actions::kShowPanel);
        return 0;
    };
    handlers[EVENT_CODE_PIPE_TYPE_20] = [](Param&) {
        popupMsg("%s", "客户端重连中");
        return 0;
    };
    handlers[EVENT_CODE_DEDUCT_FAILED] = onProductLost;
    // Logs out of the shown game first, then asks the same question as a failed deduction, whose
    // button refreshes the product status.
    handlers[EVENT_CODE_MACHINE_INVALID] = [](Param& param) {
        runAction(actions::kLogoutShowGame);
        return onProductLost(param);
    };
    handlers[EVENT_CODE_MACHINE_READY] = onMachineReady;
    handlers[EVENT_CODE_PLAYER_START_FAILED] = static_cast<int (*)(Param&)>(onNotify);
    handlers[EVENT_CODE_PUSH_CLOSED] = onLogMsg;
    handlers[EVENT_CODE_STATISTICS] = onStatistics;
    handlers[EVENT_CODE_RESOLUTION] = onResolution;
    handlers[EVENT_CODE_LOW_BALANCE] = onLowBalance;
    handlers[EVENT_CODE_AUTO_BITRATE] = onAutoBitrate;
    handlers[EVENT_CODE_FREE_RESOURCE_OFFER] = onFreeResourceOffer;
    handlers[EVENT_CODE_RESTART_FINISHED] = onRestartFinished;
    handlers[EVENT_CODE_CANCELLATION_NOTICE] = onCancellationNotice;
}
