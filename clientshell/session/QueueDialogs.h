// How CoreLink's queue messages reach the queue and free-resource dialogs.
#pragma once

class QObject;

// Registers on a GUI-thread object "show_inque_dg" and "show_fr_dg" (blocking queued: the
// prompt job that runs them waits until the dialog has closed), and the handlers'
// "update_inque_dg", "close_inque_dg" and "close_fr_dg". Those look the dialog up on the GUI
// thread when they run there, so a dialog that closed meanwhile is never reached.
void registerQueueDialogActions(QObject* owner);
