// The named actions through which CoreLink's message handlers reach the dialogs of the queue,
// the free resource, the connection speed test and the overlay, with what each one's argument
// is. The screens that own those dialogs register them; until a screen exists its names are
// unregistered and running them only logs. Whether a dialog exists or is visible is asked
// on the GUI thread by the receiver, never by the handler on CoreLink's thread.
#pragma once

#include <future>
#include <memory>
#include <string>

namespace actions {

// The queue dialog, when it is open and visible, shows this place. Argument: const int*
// (copied by the receiver while the action runs).
inline constexpr char kUpdateQueueDialog[] = "update_inque_dg";
// Closes the queue dialog, when it is open, without a choice. No argument.
inline constexpr char kCloseQueueDialog[] = "close_inque_dg";
// Closes the free-resource dialog, when it is open, which declines the offer. No argument.
inline constexpr char kCloseFreeResourceDialog[] = "close_fr_dg";
// The connection's data-centre measurement has ended. Argument: const int* holding the
// ConnectCode 23 length: 0 measured, -1 nothing could be measured (copied by the receiver).
inline constexpr char kSpeedTestFinished[] = "conn_speedtest_finish";
// "show_conn_speedtest" itself must stay queued: ConnectCode 12 runs it on CoreLink's thread
// and returns, and what codes 23 and 22 queue after it then finds the dialog made. Blocking,
// it would hold the measurement until the dialog closed.
// Asks the connection speed-test dialog whether to connect with the chosen data centre.
// Argument: const IdcChoice* (copied by the receiver while the action runs).
inline constexpr char kSpeedTestChooseIdc[] = "conn_speedtest_idc";
// Hides the overlay of the session the user just logged out of. No argument.
inline constexpr char kHideGameGui[] = "hide_game_gui";
// ConnectCode 22's question. The receiver answers through `answer` exactly once: at once with
// 1 when no speed-test dialog is open, else when the dialog closes (0: connect with this data
// centre, 1: do not). Dropping every copy unanswered counts as 1.
struct IdcChoice {
    std::string idcJson;  // one data centre as UTF-8 JSON, with "title"
    std::shared_ptr<std::promise<int>> answer;
};

}  // namespace actions
