/*
 * Holds the one process-wide SessionState as a function-local static, built on the first call to
 * Session(). On close the record is rebuilt from defaults, keeping only the listed fields.
 * lastConnection has its own mutex because a launch writes it while another thread reads it. Each
 * export gates on the token check.
 */
#include "core/SessionState.h"

#include <mutex>

#include "core/LastError.h"
#include "core/LogService.h"

namespace corelink {
namespace {

std::mutex g_lastConnectionMutex;

}  // namespace

SessionState& Session() {
    static SessionState state;
    return state;
}

void ResetSessionState() {
    SessionState& s = Session();
    // The record starts from defaults and the surviving fields are copied in. A new SessionState
    // field is therefore reset on close unless it is added to this list.
    SessionState fresh;
    // These outlive a library session.
    fresh.speedMode = s.speedMode;
    fresh.signToken = s.signToken;
    fresh.ownApp = s.ownApp;
    fresh.machineId = s.machineId;
    fresh.lastConnection = s.lastConnection;
    // Streaming settings go back to their start values, but extraValue, spareValue and displayMode
    // carry over.
    fresh.connectParams = s.connectParams.AfterClose();
    s = std::move(fresh);
}

void KeepLastConnection(const std::string& address) {
    std::lock_guard<std::mutex> lock(g_lastConnectionMutex);
    Session().lastConnection = address;
}

std::string LastConnectionAddress() {
    std::lock_guard<std::mutex> lock(g_lastConnectionMutex);
    return Session().lastConnection;
}

bool CheckSessionToken(const char* token) {
    const std::string& stored = Session().sessionToken;
    // An empty stored token refuses every call, so before a token is handed out every export fails
    // this check.
    if (token && *token && !stored.empty() && stored == token) return true;
    SaveLastErrorText(kCategoryToken, kErrToken, kTextToken);
    LOG_ERROR("check sdktoken failed ");
    return false;
}

}  // namespace corelink
