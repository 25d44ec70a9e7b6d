#include "session/FreeRes.h"

#include <QDebug>
#include <QHideEvent>
#include <QPointer>
#include <mutex>

#include "core/Analytics.h"
#include "core/ButtonOperations.h"

namespace {

constexpr int kOfferSeconds = 60;

std::mutex instanceLock;
QPointer<FreeRes> instance;

void forget(FreeRes* dialog) {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (instance == dialog) instance = nullptr;
}

}  // namespace

FreeRes* FreeRes::getInstance(_MSGBOX_PARAM_* request) {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!instance && request) instance = new FreeRes(request);
    return instance;
}

FreeRes::FreeRes(_MSGBOX_PARAM_* request) : MsgBox(request) {
    setObjectName(QStringLiteral("FreeRes"));
    connect(this, &FreeRes::SigClose, this, &FreeRes::close);
}

FreeRes::~FreeRes() { forget(this); }

void FreeRes::hideEvent(QHideEvent* event) {
    // Closed, the dialog is gone for everyone at once, though its exec may still be unwinding
    // under a dialog opened meanwhile: nothing reaches it any more, and a new one may open.
    if (!event->spontaneous()) forget(this);
    MsgBox::hideEvent(event);
}

void showFreeResDialog(_MSGBOX_PARAM_* request) {
    request->buttons = kBothButtons;
    request->defaultButton = kFirstButton;
    request->result = -1;
    // A request that brings its own count-down keeps it.
    if (request->countdownSeconds == 0) request->countdownSeconds = kOfferSeconds;
    request->first.callback = buttons::acceptGuidedFreeResource;
    request->second.callback = [] { analytics().uploadEvent("queued_guidance_tips", "trigger_number", "4"); };
    if (FreeRes::getInstance()) {
        // The open offer is still the user's to answer; a second one neither takes nor
        // declines anything.
        qDebug("free resource dialog open already: %s", request->text ? request->text : "");
        return;
    }
    FreeRes* dialog = FreeRes::getInstance(request);
    dialog->prepare();
    dialog->exec();
    qDebug("free resource dialog result: %d", request->result);
    request->runChosenCallback();
}
