// Every named action of the front end: through these names CoreLink's message handlers, the
// jobs and the screens reach the screen that owns a window, on any thread. Each name says
// who registers it and what its one argument points to. runAction and the registrations take
// no bare text, so a misspelt name does not compile; the texts are the system's own and stay
// as they are. Until a screen exists its names are unregistered and running them only logs.
// Whether a dialog exists or is visible is asked on the GUI thread by the receiver, never by
// the handler on CoreLink's thread.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "core/GlobalMap.h"

namespace actions {

// ---- The main window (pages/MainWindow)

// CoreLink's last error: written to the debug log, shown as it is in a toast, or shown with
// the text the user can act on. No argument.
inline constexpr ActionName kPrintLastError{"print_last_error"};
inline constexpr ActionName kPopupLastError{"popup_last_error"};
inline constexpr ActionName kShowLastError{"show_last_error"};
// Switches the main window to a page. Argument: const std::string* page name (copied).
inline constexpr ActionName kSwitchPage{"switch_page"};
// Opens the sign-in dialog. No argument.
inline constexpr ActionName kShowLoginDialog{"show_login_dg"};
// Hides the sign-in dialog, on the running thread. No argument.
inline constexpr ActionName kHideLoginDialog{"hide_login_dg"};
// Shows the return card of the running session over the main window. No argument.
inline constexpr ActionName kShowReturnGame{"show_return_game"};
// Hides the return card; it is no longer owed. No argument.
inline constexpr ActionName kHideReturnGame{"show_return_hide_game"};
// Hides the return card at the session's end. No argument.
inline constexpr ActionName kLogoutShowGame{"logout_show_game"};
// Signs in with the saved sign-in of the sign-in dialog. No argument.
inline constexpr ActionName kWebAutoLogin{"webautoLogin"};
// Does nothing (its slot is empty). No argument.
inline constexpr ActionName kWebUpdateProductStatus{"WebUpdateProductStatus"};
// Connects the product being connected with the free resource the user accepted. No argument.
inline constexpr ActionName kFreeResourceConnect{"FreeResConn"};
// Shows and hides the main window's shade, on the running thread. No argument.
inline constexpr ActionName kShowShade{"setShadeWindowShow"};
inline constexpr ActionName kHideShade{"setShadeWindowHide"};
// Hides the sub-window, on the running thread. No argument.
inline constexpr ActionName kHideSpeedTest{"hideSpeedTest"};
// Shows and hides the main window, on the running thread. No argument.
inline constexpr ActionName kShowMainWindow{"show_mainWindow"};
inline constexpr ActionName kHideMainWindow{"hide_mainWindow"};

// ---- The message boxes (widgets/MsgBox), registered by the main window

// A message box; the running thread waits for the answer, written to the request's result.
// Argument: _MSGBOX_PARAM_* (lives on the caller's stack).
inline constexpr ActionName kAlert{"alert"};
inline constexpr ActionName kAlertEx{"alertEx"};
// A message box of the extended kind, at once on the GUI thread, queued from another.
// Argument: _MSGBOX_PARAM_*.
inline constexpr ActionName kAlertBlock{"alertBlock"};
inline constexpr ActionName kAlertSingle{"alertSingle"};

// ---- The update dialog (widgets/UpdateDlg), registered by the program's entry

// Shows the update offer. Argument: const _DATA_* version record (copied).
inline constexpr ActionName kShowUpdateDialog{"show_update_dlg"};

// ---- The queue and free-resource dialogs (session/QueueDialogs), registered by the main window

// The queue dialog, until the user or the service ends it; the running thread waits. Argument:
// _MSGBOX_PARAM_* whose result receives the answer.
inline constexpr ActionName kShowQueueDialog{"show_inque_dg"};
// The free-resource offer, as the queue dialog. Argument: _MSGBOX_PARAM_*.
inline constexpr ActionName kShowFreeResourceDialog{"show_fr_dg"};
// The queue dialog, when it is open and visible, shows this place. Argument: const int*
// (copied by the receiver while the action runs).
inline constexpr ActionName kUpdateQueueDialog{"update_inque_dg"};
// Closes the queue dialog, when it is open, without a choice. No argument.
inline constexpr ActionName kCloseQueueDialog{"close_inque_dg"};
// Closes the free-resource dialog, when it is open, which declines the offer. No argument.
inline constexpr ActionName kCloseFreeResourceDialog{"close_fr_dg"};

// ---- The connection speed-test dialog (session/ConnSpeedTest), registered by the main window

// Opens the dialog. It must stay queued: ConnectCode 12 runs it on CoreLink's thread and
// returns, and what codes 23 and 22 queue after it then finds the dialog made. Blocking, it
// would hold the measurement until the dialog closed. No argument.
inline constexpr ActionName kShowConnSpeedTest{"show_conn_speedtest"};
// The connection's data-centre measurement has ended. Argument: const int* holding the
// ConnectCode 23 length: 0 measured, -1 nothing could be measured (copied by the receiver).
inline constexpr ActionName kSpeedTestFinished{"conn_speedtest_finish"};
// Asks the dialog whether to connect with the chosen data centre. Argument: const IdcChoice*
// (copied by the receiver while the action runs).
inline constexpr ActionName kSpeedTestChooseIdc{"conn_speedtest_idc"};

// ---- The connection's page (pages/SubPage)

// The connection succeeded. No argument.
inline constexpr ActionName kConnectSuccess{"success_connect"};
// The user joined the queue. No argument.
inline constexpr ActionName kConnectInQueue{"connect_inqueue"};
// The queue is over: a machine is ready, or a free resource was accepted. No argument.
inline constexpr ActionName kQueueSuccess{"que_success"};
// The user left the queue, or it was refused. No argument.
inline constexpr ActionName kQuitQueue{"quit_queue"};
// Asks the service for the product's status, on the running thread, after a delay. Argument:
// int* delay in ms, new-allocated; the receiver owns it, the caller deletes it when the action
// is not registered.
inline constexpr ActionName kGetProductStatus{"get_product_status"};

// ---- The sub-window (pages/SubWindow)

// Switches the sub-window to a page. Argument: const std::string* page name (copied).
inline constexpr ActionName kSwitchSubWindowPage{"switch_subwinpage"};
// Switches the sub-window to a page and shows it; see showSubWindow(). Argument: const
// std::string* page name (copied).
inline constexpr ActionName kShowSubWindow{"show_subwindow"};

// ---- The floating ball (session/FloatingBall)

// The session's delay and network figures in GlobalContext changed. No argument.
inline constexpr ActionName kDelay{"delay"};
inline constexpr ActionName kNetworkFlow{"networkflow"};
// Opens the panel as a click on the ball does. No argument.
inline constexpr ActionName kShowPanel{"show_panel"};

// ---- The floating panel (session/FloatingPanel)

// A statistics sample for the panel's charts, on the running thread. Argument: const uint8_t*
// to protocol::kPsTrackDataSize bytes (copied while the action runs).
inline constexpr ActionName kPsTrack{"ps_track"};
// The resolution in GlobalContext changed, on the running thread. No argument.
inline constexpr ActionName kAsyncReso{"async_reso"};
// Ends the session on a job of its own. No argument.
inline constexpr ActionName kCloseGameClient{"close_game_client"};
// Hides the return card of the session the user just logged out of (the panel's
// SigHideGameGui). No argument.
inline constexpr ActionName kHideGameGui{"hide_game_gui"};

// ---- The windows of the settings menu

// Opens the environment check (session/EvnDetect). No argument.
inline constexpr ActionName kShowEvnDetect{"show_evn_detect"};
// Opens the problem report (session/ProblemFB). No argument.
inline constexpr ActionName kShowProblemFeedback{"show_problem_feedback"};
// Opens the hot-key page (session/HotkeyConf). Argument: QAbstractButton* menu entry that
// opened it, or null for the one it had.
inline constexpr ActionName kShowHotkeyConf{"show_hotkey_conf"};

// ConnectCode 22's question. The receiver answers through `answer` exactly once: at once with
// 1 when no speed-test dialog is open, else when the dialog closes (0: connect with this data
// centre, 1: do not). Dropping every copy unanswered counts as 1.
struct IdcChoice {
    std::string idcJson;  // one data centre as UTF-8 JSON, with "title"
    std::shared_ptr<std::promise<int>> answer;
};

}  // namespace actions
