/*
 * Routes each acknowledged push message by its data.package.type to a handler, within a length
 * bound set per kind. Queue-order messages go into one shared slot, which a single long-lived
 * thread drains, raising one queue-place event per wake-up. Every other accepted kind starts a
 * worker thread of its own that owns a copy of the message. The slot, the running flag and the
 * kind table are shared by every caller, and StartQueueOrderThread must run before queue places
 * can be reported.
 */
#include "push/PushDispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/Callbacks.h"
#include "core/JsonText.h"
#include "core/LogService.h"
#include "core/RapidJsonHelper.h"
#include "core/Workers.h"
#include "corelink.h"
#include "push/PushRecords.h"

namespace corelink {
namespace {

using RapidJsonHelper::FromJsonText;

// The text of the latest queue-order message and an auto-reset event: two messages that
// arrive before the queue-order thread wakes are reported once, with the later place.
class QueueOrderSlot {
  public:
    // Overwrites any text not yet taken, so only the latest place survives. Notifying after the
    // lock is released lets the woken thread take the mutex at once.
    void Put(std::string_view text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.assign(text);
            signalled_ = true;
        }
        wake_.notify_one();
    }

    // The latest text once it was replaced, waiting at most `wait`.
    std::optional<std::string> Take(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for with a predicate returns at once when a Put already came, and returns false
        // only when the wait ran out with no signal. Clearing the flag means one Put is reported
        // only once.
        if (!wake_.wait_for(lock, wait, [this] { return signalled_; })) return std::nullopt;
        signalled_ = false;
        return text_;
    }

    // Clears both text and signal, so a place stored just before the thread ended is not handed to
    // the next session's thread.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
        signalled_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string text_;
    bool signalled_ = false;
};

QueueOrderSlot g_queueOrderSlot;
// True from the moment a start is claimed until the thread has finished and reset the slot.
std::atomic<bool> g_queueOrderRunning{false};

// How often the queue-order thread looks whether it is asked to stop.
constexpr std::chrono::milliseconds kQueueOrderPoll{100};

struct KindRule {
    std::string_view kind;
    PushHandler handler;
    // Largest accepted length, inclusive. The queue-order bound is one less than the slot
    // constant.
    size_t maxLength;
};

// Restart-finished and cancellation notices get the same 4096-byte bound as the other kinds:
// no handler needs more, and nothing larger is copied onto a thread.
constexpr KindRule kKindRules[] = {
    {"queueing_order", PushHandler::QueueOrder, kQueueOrderSlotBytes - 1},
    {"push_single_queueing", PushHandler::QueueReturn, kMaxPushMessageBytes},
    {"server_is_ready2", PushHandler::ServerReady, kMaxPushMessageBytes},
    {"server_is_ready", PushHandler::ServerReady, kMaxPushMessageBytes},
    {"deduct_charge_fail", PushHandler::DeductFail, kMaxPushMessageBytes},
    {"server_is_invalid", PushHandler::ServerInvalid, kMaxPushMessageBytes},
    {"push_idc_by_queue", PushHandler::FreeResource, kMaxPushMessageBytes},
    {"push_single_restart_finish", PushHandler::RestartFinish, kMaxPushMessageBytes},
    {"push_single_cancellation_notice", PushHandler::CancellationNotice, kMaxPushMessageBytes},
};

// The handler's thread owns its copy of the message. A thread that cannot be started loses
// the message, which is all that can be done on the event loop.
void StartHandler(const char* name, void (*handler)(const std::string&), std::string message) {
    try {
        Workers::Instance().Start(name, [handler, message = std::move(message)] { handler(message); });
    } catch (const std::system_error& e) {
        LOG_ERROR("cannot start %s: %s", name, e.what());
    }
}

}  // namespace

// Exact match on the kind, so the order of the table does not matter: "server_is_ready2" never
// matches the "server_is_ready" rule. For example, a message of maxLength + 1 bytes finds its rule
// but comes back not accepted.
PushRoute RoutePushMessage(std::string_view kind, size_t length) {
    for (const KindRule& rule : kKindRules) {
        if (rule.kind == kind) return PushRoute{rule.handler, length <= rule.maxLength};
    }
    return PushRoute{};
}

// The parse result is ignored. A text that does not parse yields whatever type the record holds by
// default.
std::string PushMessageKind(std::string_view text) {
    EchoMsgResp message;
    FromJsonText(message, text);
    return message.data.package.type;
}

void push_single_queueing(const char* text, unsigned length) {
    // A null text becomes an empty message. length is taken as the caller gives it, measured
    // before nulls are cleaned, and is not checked against the text.
    const std::string message(text ? text : "");
    std::string cleaned = message;
    CleanJsonNull(cleaned);
    const std::string kind = PushMessageKind(cleaned);
    LOG_ERROR("websocket msg type:%s", kind.c_str());

    const PushRoute route = RoutePushMessage(kind, length);
    switch (route.handler) {
        case PushHandler::None:
            return;
        case PushHandler::QueueOrder:
            if (!route.accepted) {
                LOG_ERROR("invalid queue order length ");
                return;
            }
            // The queue-order thread gets the text with nulls cleaned, while every other handler
            // below gets the message as it arrived.
            g_queueOrderSlot.Put(cleaned);
            return;
        case PushHandler::QueueReturn:
            LOG_ERROR("push_single_queueing");
            if (!route.accepted) {
                LOG_ERROR("invalid push_single_queueing length ");
                return;
            }
            return StartHandler("QueueReturnProc", QueueReturnProc, message);
        case PushHandler::ServerReady:
            if (!route.accepted) {
                LOG_ERROR("invalid server_is_ready length ");
                return;
            }
            return StartHandler("ServerReadyProc", ServerReadyProc, message);
        case PushHandler::DeductFail:
            if (!route.accepted) {
                LOG_ERROR("invalid deduct_charge_fail length ");
                return;
            }
            return StartHandler("DeductFailProc", DeductFailProc, message);
        case PushHandler::ServerInvalid:
            if (!route.accepted) {
                LOG_ERROR("invalid server_is_invalid length ");
                return;
            }
            return StartHandler("ServerInvalidProc", ServerInvalidProc, message);
        case PushHandler::FreeResource:
            LOG_ERROR("push_idc_by_quue ");
            if (!route.accepted) return;
            LOG_ERROR("call free resource proc");
            return StartHandler("FreeResouceProc", FreeResouceProc, message);
        case PushHandler::RestartFinish:
            LOG_ERROR("restart OK");
            if (!route.accepted) {
                LOG_ERROR("invalid push_single_restart_finish length ");
                return;
            }
            return StartHandler("RestartFinishProc", RestartFinishProc, message);
        case PushHandler::CancellationNotice:
            LOG_ERROR("single cancellation_notice");
            if (!route.accepted) {
                LOG_ERROR("invalid push_single_cancellation_notice length ");
                return;
            }
            return StartHandler("CancellationNoticeProc", CancellationNoticeProc, message);
    }
}

bool StartQueueOrderThread() {
    // exchange returns the previous value, so a call while the thread is running changes nothing
    // and still reports success.
    if (g_queueOrderRunning.exchange(true)) return true;
    try {
        Workers::Instance().Start("QueueOrderProc", [] {
            QueueOrderProc();
            g_queueOrderSlot.Reset();  // a place of this session means nothing to the next
            // Cleared only after Reset, so a thread started by a later call never has its first
            // place wiped by this one.
            g_queueOrderRunning.store(false);
        });
    } catch (const std::system_error& e) {
        LOG_ERROR("cannot start QueueOrderProc: %s", e.what());
        // Released again so that the next sign-in can try to start the thread once more.
        g_queueOrderRunning.store(false);
        return false;
    }
    return true;
}

void QueueOrderProc() {
    while (!Workers::StopRequested()) {
        // Waking every 100 ms, even with no message, is what lets the loop notice a stop request
        // within one poll.
        const std::optional<std::string> text = g_queueOrderSlot.Take(kQueueOrderPoll);
        if (!text) continue;
        QueueOrderDataResp message;
        FromJsonText(message, *text);
        const QueueOrderDetail& place = message.data.package.data;
        // Each taken text raises one event carrying the order and time from data.package.data.
        RaiseEvent(EVENT_CODE_QUEUE_PLACE, nullptr, 0, place.order, place.time);
        LOG_INFO("get queue update order[%d], time[%d] ", place.order, place.time);
    }
}

}  // namespace corelink
