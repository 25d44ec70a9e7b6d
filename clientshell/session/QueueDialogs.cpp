/*
 * Binds the queue-related action names to GUI-side handlers. The two show actions hand their
 * message-box request straight to the dialog functions. The update and close actions look up the
 * dialog singletons when they run and do nothing when there is none.
 */
#include "session/QueueDialogs.h"

#include "core/ActionBinding.h"
#include "core/MsgBoxParam.h"
#include "core/PromptActions.h"
#include "session/FreeRes.h"
#include "session/InQue.h"

void registerQueueDialogActions(QObject* owner) {
    registerAction(
        actions::kShowQueueDialog, owner,
        [](void* request) { showInQueDialog(static_cast<_MSGBOX_PARAM_*>(request)); },
        Qt::BlockingQueuedConnection);
    registerAction(
        actions::kShowFreeResourceDialog, owner,
        [](void* request) { showFreeResDialog(static_cast<_MSGBOX_PARAM_*>(request)); },
        Qt::BlockingQueuedConnection);
    registerCopyingAction<int>(actions::kUpdateQueueDialog, owner, [](const int& position) {
        InQue* dialog = InQue::getInstance();
        // Updates are dropped unless the queue dialog exists and is showing.
        if (dialog && dialog->isVisible()) emit dialog->SigOnQueueUpdate(position);
    });
    registerAction(actions::kCloseQueueDialog, owner, [](void*) {
        if (InQue* dialog = InQue::getInstance()) emit dialog->SigClose();
    });
    registerAction(actions::kCloseFreeResourceDialog, owner, [](void*) {
        if (FreeRes* dialog = FreeRes::getInstance()) emit dialog->SigClose();
    });
}
