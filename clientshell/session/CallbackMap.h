// What CoreLink's event and connection messages become for the user: prompts whose answer
// goes back to CoreLink, toasts, and named actions of the screens. The handlers run on
// CoreLink's threads (the connection's on the thread that called ConnectServer), never on the
// GUI thread, and reach the screens through named actions only.
#pragma once

#include "core/CoreLinkCallbacks.h"

class CallbackMap {
  public:
    // Fills the event-message registry: types 1, 3, 6 and 8 to 29 (2, 4, 5 and 7 are declined
    // by the dispatch). Once, on the GUI thread, before CoreLink starts.
    static void registerEventHandlers();
    // Fills the connection-message registry with codes 1 to 23, after the event handlers.
    static void registerConnectHandlers();

    // Handlers several messages share.
    static int onLogMsg(Structure::_CB_PARAM_& param);
    static int onPopupText(Structure::_CB_PARAM_& param);
    static int onAsk(Structure::_CB_PARAM_& param);
    static int onAskNo(Structure::_CB_PARAM_& param);
    static int onNotify(Structure::_CB_PARAM_& param);

    static int onRecharge(Structure::_CONN_CB_PARAM_& param);
    static int onContinueService(Structure::_CONN_CB_PARAM_& param);
    static int onNotify(Structure::_CONN_CB_PARAM_& param);
    static int onConnQueue(Structure::_CONN_CB_PARAM_& param);
    static int onInGame(Structure::_CONN_CB_PARAM_& param);
    static int onAsk(Structure::_CONN_CB_PARAM_& param);
    static int onLog(Structure::_CONN_CB_PARAM_& param);
    static int onPopupText(Structure::_CONN_CB_PARAM_& param);
};
