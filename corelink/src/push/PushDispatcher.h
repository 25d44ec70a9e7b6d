// The push dispatcher: every message the push channel receives goes, by its kind, to the
// one handler of that kind. The dispatcher runs on the channel's event loop, so it never
// blocks: it copies the message and starts the handler's thread (through Workers, so
// CloseCoreLink joins it). Queue places take a shorter road: the latest one waits in a slot
// for the queue-order thread, which reports it to the front end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corelink {

// The longest queue-order message (the slot holds it and a NUL), and the longest message of
// every other kind.
constexpr size_t kQueueOrderSlotBytes = 1024;
constexpr size_t kMaxPushMessageBytes = 4096;

enum class PushHandler {
    None,  // a kind nobody handles: the message is ignored
    QueueOrder,
    QueueReturn,
    ServerReady,
    RestartFinish,
    DeductFail,
    ServerInvalid,
    FreeResource,
    CancellationNotice,
};

// Where a message of this kind (compared exactly) and length goes; accepted is false when
// the length is refused.
struct PushRoute {
    PushHandler handler = PushHandler::None;
    bool accepted = false;
};
PushRoute RoutePushMessage(std::string_view kind, size_t length);

// The kind of a message: the "type" of its package; empty when it has none or is no JSON.
std::string PushMessageKind(std::string_view text);

// The channel's hand-off: text is the decrypted message (its NUL ends it), length its size
// in bytes, which the length rules judge.
void push_single_queueing(const char* text, unsigned length);

// Starts the queue-order thread unless it runs. It stops at CloseCoreLink's join of the
// workers and resets the slot on its way out, so the next session starts it afresh. True
// when it runs.
bool StartQueueOrderThread();

// The body of the queue-order thread: waits for the slot to be replaced and reports the place
// and wait of the latest message as EventCode 8, until asked to stop.
void QueueOrderProc();

// The handlers, each run on a thread of its own with its copy of the message (PushEvents.cpp).
void QueueReturnProc(const std::string& message);
void ServerReadyProc(const std::string& message);
void RestartFinishProc(const std::string& message);
void DeductFailProc(const std::string& message);
void ServerInvalidProc(const std::string& message);
void FreeResouceProc(const std::string& message);
void CancellationNoticeProc(const std::string& message);

}  // namespace corelink
