// Where the client's windows stand among the desktop's windows. While a session runs, the
// floating ball, its panel, the chart, the session's questions and the return card are top-most
// windows above the player's full-screen window, as on the desktop the client was made for: a
// window that only asks the window manager to stay on top lies under a focused full-screen one,
// so each is put above the player's window itself. And a dialog belongs to the main window: it
// stays over it and is no task of its own in the desktop's task list.
#pragma once

#include "core/PlayerControl.h"

class QWidget;

// Puts the top-level `window` above this user's player window, when there is one, whenever it
// shows from now on. GUI thread.
void keepOverPlayer(QWidget* window);

// Puts every such window that shows above `player`'s window: when a player's window came or
// rose over them. GUI thread.
void restackOverPlayer(const PlayerWindowRef& player);

// Whether a window that showed is still to be put over the player's window, which had not
// shown when it did. Any thread.
bool windowsLeftUnderPlayer();

// Keeps the top-level `window` out of the desktop's task list whenever it shows from now on:
// the tool windows and the dialogs, as on the desktop the client was made for, where only the
// main window is a task.
void keepOutOfTaskList(QWidget* window);

// The window the program's dialogs belong to, the main window, while it lives (null: none).
void setDialogOwner(QWidget* owner);

// Makes the top-level `dialog` a dialog of the owner, out of the task list, from its next
// showing on.
void ownDialog(QWidget* dialog);
