// The steps and questions of CoreLink's connection flow, on the thread that called
// ConnectServer.
#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <chrono>
#include <future>
#include <memory>

#include "core/APIWrapper.h"
#include "core/Analytics.h"
#include "core/ButtonOperations.h"
#include "core/ConnectionSources.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "corelink.h"
#include "session/CallbackMap.h"
#include "session/PromptSupport.h"
#include "widgets/MsgBox.h"
#include "widgets/Toast.h"

namespace {

using ConnParam = Structure::_CONN_CB_PARAM_;
using prompts::ask;
using prompts::messageText;

constexpr auto kQuitPoll = std::chrono::milliseconds(50);

std::string textOf(const ConnParam& param) { return messageText(param.data, param.length); }

int onFlowEnded(ConnParam& param) {
    const std::string text = textOf(param);
    if (text == "令牌验证失败") {
        popupMsg("%s", "用户信息过期，请重新登录");
        coreLink().LogoutApp(APIWrapper::instance()->token().c_str());
        CurrentUser::getInstance()->clear();
        runAction(actions::kShowLoginDialog);
        return 0;
    }
    if (text == "用户验证失败") {
        runAction(actions::kShowLoginDialog);
        return 0;
    }
    return showMessage(text.c_str(), kFirstButton, kFirstButton);
}

// The user chose to give the product in use back rather than go on with it. LogoutServer2
// asks its own question (event 11) on the calling thread, so it runs on a worker.
void logOutOfPanelProduct() {
    // The panel keeps its product on the GUI thread; this worker asks it there and waits.
    std::string productCode;
    QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread()) {
        QMetaObject::invokeMethod(
            application, [&productCode] { productCode = connectingProduct(); }, Qt::BlockingQueuedConnection);
    }
    // Asked even when no product is known: CoreLink's refusal then tells the user why nothing
    // was given back, where a button that did nothing would not.
    if (APIWrapper::instance()->LogoutServer2(productCode, "1") < 0) runAction(actions::kShowLastError);
    runAction(actions::kHideGameGui);
}

// CoreLink waits inside ConnectServer for the answer: 0 goes on with the product in use in
// this same call, anything else ends the call.
int onContinueGame(ConnParam& param) {
    static const std::string kQuestion = "当前正在游戏中，您是否要继续游戏";
    _MSGBOX_PARAM_ request(_MSGBOX_PARAM_::Preset::SessionPrompt);
    request.text = kQuestion.c_str();
    request.buttons = kBothButtons;
    request.defaultButton = kFirstButton;
    request.second.callback = [] { runDetached(logOutOfPanelProduct); };
    qDebug("continue game: %s", textOf(param).c_str());
    const int result = ask(request);
    prompts::sendConnectAction(result);
    return result;
}

int onSpeedTestWanted(ConnParam&) {
    // Queued to the GUI thread now, ahead of anything codes 23 and 22 queue after it: the
    // dialog exists by the time they are served, which no detached thread could promise.
    runAction(actions::kShowConnSpeedTest);
    return 0;
}

int onIdcChosen(ConnParam& param) {
    actions::IdcChoice choice;
    choice.idcJson = textOf(param);
    choice.answer = std::make_shared<std::promise<int>>();
    std::future<int> answer = choice.answer->get_future();
    if (!runAction(actions::kSpeedTestChooseIdc, &choice)) return 1;
    // From here only the receiver holds the promise: dropping it unanswered breaks it.
    choice.answer.reset();
    while (answer.wait_for(kQuitPoll) != std::future_status::ready) {
        if (workersClosing()) return 1;
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return 1;
    }
}

int onSpeedTestDone(ConnParam& param) {
    runAction(actions::kSpeedTestFinished, &param.length);
    return 0;
}

}  // namespace

int CallbackMap::onRecharge(ConnParam& param) {
    const std::string text = textOf(param);
    _MSGBOX_PARAM_ request = prompts::request(text, kBothButtons, kFirstButton);
    prompts::styleAsRecharge(request.first);
    request.first.callback = buttons::goToRecharge;
    return ask(request);
}

int CallbackMap::onContinueService(ConnParam& param) {
    static const std::string kQuestion = "当前正在游戏中，是否继续使用服务?";
    qDebug("continue service: %s", textOf(param).c_str());
    _MSGBOX_PARAM_ request = prompts::request(kQuestion, kBothButtons, kFirstButton);
    const int result = ask(request);
    prompts::sendConnectAction(result);
    return result;
}

int CallbackMap::onNotify(ConnParam& param) {
    return showMessage(textOf(param).c_str(), kFirstButton, kFirstButton);
}

int CallbackMap::onConnQueue(ConnParam& param) {
    const std::string text = textOf(param);
    _MSGBOX_PARAM_ request = prompts::request(text, kBothButtons, kFirstButton);
    const int result = ask(request);
    analytics().uploadEvent("connect_queue", "connect_queue_action", result == 0 ? "1" : "0");
    return result;
}

int CallbackMap::onInGame(ConnParam& param) {
    const std::string text = textOf(param);
    _MSGBOX_PARAM_ request = prompts::request(text, kBothButtons, kFirstButton);
    const int result = ask(request);
    prompts::sendConnectAction(result);
    return result;
}

int CallbackMap::onAsk(ConnParam& param) { return showMessage(textOf(param).c_str(), kBothButtons, kFirstButton); }

int CallbackMap::onLog(ConnParam& param) {
    qDebug("connect text: %s length: %d", textOf(param).c_str(), param.length);
    return 0;
}

int CallbackMap::onPopupText(ConnParam& param) {
    popupMsg("%s", textOf(param).c_str());
    return 0;
}

void CallbackMap::registerConnectHandlers() {
    using Handler = int (*)(ConnParam&);
    auto& handlers = *ConnectHandlers::instance();
    handlers[CONNECT_CODE_ACCOUNT_REFUSED] = onRecharge;
    handlers[CONNECT_CODE_RESUME_SESSION] = onContinueService;
    handlers[CONNECT_CODE_ALREADY_QUEUED] = [](ConnParam& param) {
        prompts::startQueueDialog(textOf(param), false);
        return 0;
    };
    handlers[CONNECT_CODE_NOT_ALLOWED] = static_cast<Handler>(onNotify);
    handlers[CONNECT_CODE_FAILED] = onFlowEnded;
    handlers[CONNECT_CODE_NO_FREE_MACHINE] = onConnQueue;
    handlers[CONNECT_CODE_QUEUE_JOINED] = [](ConnParam& param) {
        prompts::startQueueDialog(textOf(param), true);
        return 0;
    };
    handlers[CONNECT_CODE_IN_OTHER_QUEUE] = [](ConnParam& param) {
        return showMessage(textOf(param).c_str(), kBothButtons, kSecondButton,
                           [] { runAction(actions::kQuitQueue); });
    };
    handlers[CONNECT_CODE_QUEUE_LEFT] = [](ConnParam&) {
        runAction(actions::kQuitQueue);
        return 0;
    };
    handlers[CONNECT_CODE_PAY_BY_USAGE] = onInGame;
    handlers[CONNECT_CODE_CONFIRM_CONNECTION] = static_cast<Handler>(onAsk);
    handlers[CONNECT_CODE_SPEED_TEST_WANTED] = onSpeedTestWanted;
    handlers[CONNECT_CODE_SERVICE_NOTICE] = onRecharge;
    handlers[14] = static_cast<Handler>(onAsk);
    handlers[15] = onLog;
    handlers[16] = [](ConnParam&) {
        qDebug("%s", "同步为手动选区模式 ");
        return 0;
    };
    handlers[CONNECT_CODE_MULTI_OPEN] = onContinueGame;
    handlers[CONNECT_CODE_TIME_SLOT_CONNECT] = static_cast<Handler>(onAsk);
    handlers[CONNECT_CODE_TIME_SLOT_SWITCH] = static_cast<Handler>(onAsk);
    handlers[CONNECT_CODE_PLAYER_STARTED] = [](ConnParam&) {
        runAction(actions::kConnectSuccess);
        return 1;
    };
    handlers[21] = static_cast<Handler>(onPopupText);
    handlers[CONNECT_CODE_IDC_CHOSEN] = onIdcChosen;
    handlers[CONNECT_CODE_SPEED_TEST_DONE] = onSpeedTestDone;
}
