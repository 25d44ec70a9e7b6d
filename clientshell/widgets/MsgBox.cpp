/*
 * Turns a text, a button set and two callbacks into a request, runs a message box on it, then runs
 * the chosen button's callback. showMessage goes through the "alert" action, so the box runs on
 * the GUI thread and the callback on the caller's thread; execMsgBox and execMsgBoxEx run the box
 * directly.
 */
#include "widgets/MsgBox.h"

#include <QDebug>

#include "core/ActionBinding.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"

namespace {

_MSGBOX_PARAM_ defaultRequest(const char* text, int buttons, int defaultButton, std::function<void()> firstCallback,
                              std::function<void()> secondCallback) {
    _MSGBOX_PARAM_ param;
    param.text = text;
    param.buttons = buttons;
    param.defaultButton = defaultButton;
    param.first.callback = std::move(firstCallback);
    param.second.callback = std::move(secondCallback);
    return param;
}

template <class Box>
void runBox(_MSGBOX_PARAM_* param) {
    // Allocated with new and never deleted here, because the box frees itself when it is closed;
    // it is not touched after exec.
    auto* box = new Box(param);
    box->prepare();
    // The box is drawn at once, before exec enters the modal loop.
    box->repaint();
    box->exec();
}

}  // namespace

int showMessage(const char* text, int buttons, int defaultButton, std::function<void()> firstCallback,
                std::function<void()> secondCallback, int countdownSeconds) {
    _MSGBOX_PARAM_ param =
        defaultRequest(text, buttons, defaultButton, std::move(firstCallback), std::move(secondCallback));
    param.countdownSeconds = countdownSeconds;
    qDebug() << "showMessage" << QString::fromLocal8Bit(text ? text : "");
    // Without a box nobody chose anything, so no callback runs.
    if (!runAction(actions::kAlert, &param)) return param.result;
    // Reached only when the action ran; by then the choice is in param.result, and the callback
    // runs on this calling thread.
    param.runChosenCallback();
    return param.result;
}

int execMsgBox(const char* text, int buttons, int defaultButton, std::function<void()> firstCallback,
               std::function<void()> secondCallback) {
    _MSGBOX_PARAM_ param =
        defaultRequest(text, buttons, defaultButton, std::move(firstCallback), std::move(secondCallback));
    runBox<MsgBox>(&param);
    param.runChosenCallback();
    return param.result;
}

void execMsgBoxEx(_MSGBOX_PARAM_* param) {
    runBox<MsgBoxEx>(param);
    param->runChosenCallback();
}

void runMessageBox(_MSGBOX_PARAM_* param) { runBox<MsgBox>(param); }

void registerMessageBoxActions(QObject* owner) {
    const auto box = [](void* param) { runMessageBox(static_cast<_MSGBOX_PARAM_*>(param)); };
    const auto boxEx = [](void* param) { execMsgBoxEx(static_cast<_MSGBOX_PARAM_*>(param)); };
    // These two run runMessageBox, which runs no callback; showMessage runs it after the answer
    // comes back.
    registerAction(actions::kAlert, owner, box, Qt::BlockingQueuedConnection);
    registerAction(actions::kAlertEx, owner, box, Qt::BlockingQueuedConnection);
    // These run execMsgBoxEx, so the chosen callback runs on the GUI thread, inside the action.
    registerAction(actions::kAlertBlock, owner, boxEx, Qt::AutoConnection);
    registerAction(actions::kAlertSingle, owner, boxEx, Qt::AutoConnection);
}
