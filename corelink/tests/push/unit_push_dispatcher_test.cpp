// The push dispatcher: which handler a message goes to, the length rules and their log lines,
// and the queue-order thread that reports the latest place.
#include <gtest/gtest.h>

#include "PushOnTestBed.h"
#include "connection/PlayerLaunch.h"
#include "push/PushDispatcher.h"

namespace corelink {
namespace {

// A message of the kind, padded in a text field to exactly `length` bytes.
std::string MessageOfLength(const std::string& kind, size_t length) {
    // The head runs up to the opening quote of the txt field, and its order 9 and time 30 are the
    // values the queue-order test later expects to be reported. The caller's length must be at
    // least the head plus the tail.
    const std::string head =
        R"({"cmd":"push","data":{"package":{"type":")" + kind + R"(","data":{"order":9,"time":30,"txt":")";
    const std::string tail = R"("}}},"ext":{"msgId":1}})";
    // The 'x' padding fills whatever the head and tail leave, so the message is exactly length
    // bytes long. For example, a length of 1024 with a 100-byte head and tail gives 924 x's.
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

// Each test message enters the dispatcher through push_single_queueing with its byte count,
// exactly as a received message would.
void Dispatch(const std::string& message) {
    push_single_queueing(message.c_str(), static_cast<unsigned>(message.size()));
}

// The table pins each kind's limit. queueing_order is accepted up to 1023 bytes and the other
// kinds up to 4096. Kinds match exactly, so a capital letter, a trailing space or an unknown
// suffix routes to None and is never accepted. An over-long message still names its handler but is
// not accepted, and server_is_ready2 shares the ServerReady handler.
TEST(PushDispatcherTest, RoutesByExactKindWithinItsLength) {
    struct Case {
        const char* kind;
        size_t length;
        PushHandler handler;
        bool accepted;
    } cases[] = {
        {"queueing_order", 1023, PushHandler::QueueOrder, true},
        {"queueing_order", 1024, PushHandler::QueueOrder, false},
        {"push_single_queueing", 4096, PushHandler::QueueReturn, true},
        {"push_single_queueing", 4097, PushHandler::QueueReturn, false},
        {"server_is_ready", 4096, PushHandler::ServerReady, true},
        {"server_is_ready", 4097, PushHandler::ServerReady, false},
        {"server_is_ready2", 4096, PushHandler::ServerReady, true},
        {"deduct_charge_fail", 4097, PushHandler::DeductFail, false},
        {"server_is_invalid", 10, PushHandler::ServerInvalid, true},
        {"push_idc_by_queue", 4097, PushHandler::FreeResource, false},
        {"push_single_restart_finish", 4096, PushHandler::RestartFinish, true},
        {"push_single_restart_finish", 4097, PushHandler::RestartFinish, false},
        {"push_single_cancellation_notice", 4097, PushHandler::CancellationNotice, false},
        {"Queueing_order", 10, PushHandler::None, false},
        {"queueing_order ", 10, PushHandler::None, false},
        {"server_is_ready3", 10, PushHandler::None, false},
        {"", 10, PushHandler::None, false},
    };
    for (const Case& c : cases) {
        const PushRoute route = RoutePushMessage(c.kind, c.length);
        // Streaming the kind and length into the failure message identifies the failing row, since
        // the loop checks every row in one test.
        EXPECT_EQ(route.handler, c.handler) << c.kind << " " << c.length;
        EXPECT_EQ(route.accepted, c.accepted) << c.kind << " " << c.length;
    }
}

class PushDispatchTest : public PushOnTestBed {
  protected:
    // What the log gained while the message was dispatched and its handler ran.
    std::string LogOf(const std::string& message) {
        // Only the text logged after this point is returned, so each call sees just its own
        // message's lines even though the log accumulates across calls.
        const size_t before = LogText().size();
        Dispatch(message);
        // Handlers run on workers, so joining them makes sure the handler's lines are in the log
        // before the tail is cut. Without the join, the result would depend on timing.
        Workers::Instance().StopAndJoinAll();
        return LogText().substr(before);
    }
};

TEST_F(PushDispatchTest, HandlersRunForAcceptedLengthsAndRefusalsAreLogged) {
    struct Case {
        const char* kind;
        const char* handled;  // what the handler logs
        const char* refused;  // the refusal's line; null: none of its own
    } cases[] = {
        {"push_single_queueing", "QueueReturnProc", "invalid push_single_queueing length "},
        {"server_is_ready", "ServerReadyProc", "invalid server_is_ready length "},
        {"server_is_ready2", "ServerReadyProc", "invalid server_is_ready length "},
        {"deduct_charge_fail", "DeductFailProc", "invalid deduct_charge_fail length "},
        {"server_is_invalid", "ServerInvalidProc", "invalid server_is_invalid length "},
        {"push_idc_by_queue", "call free resource proc", nullptr},
        {"push_single_restart_finish", "client didnot enter game",
         "invalid push_single_restart_finish length "},
        {"push_single_cancellation_notice",
         "notice content:", "invalid push_single_cancellation_notice length "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // At exactly kMaxPushMessageBytes every kind must reach its handler, and one byte more
        // must be refused.
        const std::string handled = LogOf(MessageOfLength(c.kind, kMaxPushMessageBytes));
        // Every dispatched message logs its type followed by a space, whether it is accepted or
        // refused.
        EXPECT_NE(handled.find(std::string("websocket msg type:") + c.kind + " "), std::string::npos);
        EXPECT_NE(handled.find(c.handled), std::string::npos);
        // push_idc_by_queue has no refusal line of its own, so for it only the handler's absence
        // is checked in the refused half.
        if (c.refused) {
            EXPECT_EQ(handled.find(c.refused), std::string::npos);
        }

        const std::string refused = LogOf(MessageOfLength(c.kind, kMaxPushMessageBytes + 1));
        EXPECT_EQ(refused.find(c.handled), std::string::npos);
        if (c.refused) {
            EXPECT_NE(refused.find(c.refused), std::string::npos);
        }
    }
    // For the free-resource kind, a 5000-byte message is checked for the type line the dispatcher
    // writes for that kind, spelled exactly as the code logs it.
    EXPECT_NE(LogOf(MessageOfLength("push_idc_by_queue", 5000)).find("push_idc_by_quue "), std::string::npos);
}

TEST_F(PushDispatchTest, HandlerLogsKeepTheMachinesSecrets) {
    // The restarted machine is logged once the user wants to reconnect; the launch that
    // follows finds no player and fails at once.
    Callbacks().event = [](int code, const void*, int, int, int) {
        // Answering 0 only to the restart-finished question makes the handler go on to reconnect,
        // which is when the machine's data is logged.
        return code == EVENT_CODE_RESTART_FINISHED ? 0 : 1;
    };
    LaunchTestSettings noPlayer;
    // Both paths point at files that do not exist in the test's folder, and a settle time of 0
    // makes the launch fail without waiting.
    noPlayer.playerPath = folder_.Path() + "/no-player";
    noPlayer.idKeeperPath = folder_.Path() + "/no-idkeeper";
    noPlayer.settleMs = 0;
    SetLaunchSettingsForTesting(noPlayer);

    const std::string log = LogOf(testbed::pushes::RestartFinished());
    // The launch settings are restored before the checks, so later tests start with the normal
    // settings.
    SetLaunchSettingsForTesting(std::nullopt);
    EXPECT_NE(log.find("reboot msg:"), std::string::npos);
    // The machine's cid must appear in the log, while the two secret strings from the test-bed
    // push must not.
    EXPECT_NE(log.find("\"cid\":\"c-42\""), std::string::npos);
    EXPECT_EQ(log.find("remote-pass"), std::string::npos);
    EXPECT_EQ(log.find("sk-0a1b2c"), std::string::npos);
}

TEST_F(PushDispatchTest, QueueOrderReportsTheLatestPlaceOnce) {
    // Both places are queued before the thread runs, so only the latest one, 7 at 140, may be
    // reported, and only once.
    Dispatch(testbed::pushes::QueueOrder(8, 160));
    Dispatch(testbed::pushes::QueueOrder(7, 140));
    ASSERT_TRUE(StartQueueOrderThread());
    ASSERT_TRUE(Events().WaitFor(EVENT_CODE_QUEUE_PLACE, 1, kWait));

    Dispatch(MessageOfLength("queueing_order", kQueueOrderSlotBytes));  // refused: the slot keeps its text
    // One byte under the slot size is accepted and carries the padded message's order 9 and time
    // 30, which become the second reported place.
    Dispatch(MessageOfLength("queueing_order", kQueueOrderSlotBytes - 1));
    ASSERT_TRUE(Events().WaitFor(EVENT_CODE_QUEUE_PLACE, 2, kWait));
    // Joining stops the queue-order thread, so the events and log are complete before they are
    // read.
    Workers::Instance().StopAndJoinAll();

    const std::vector<PushEvent> places = Events().Of(EVENT_CODE_QUEUE_PLACE);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].value1, 7);
    EXPECT_EQ(places[0].value2, 140);
    EXPECT_EQ(places[1].value1, 9);
    EXPECT_EQ(places[1].value2, 30);
    EXPECT_NE(LogText().find("invalid queue order length "), std::string::npos);
    EXPECT_NE(LogText().find("get queue update order[7], time[140] "), std::string::npos);
}

TEST_F(PushDispatchTest, QueueOrderThreadStartsOnceAndAgainAfterTheJoin) {
    ASSERT_TRUE(StartQueueOrderThread());
    // A second start while the thread is already running still reports success.
    ASSERT_TRUE(StartQueueOrderThread());
    Dispatch(testbed::pushes::QueueOrder(2, 20));
    ASSERT_TRUE(Events().WaitFor(EVENT_CODE_QUEUE_PLACE, 1, kWait));

    // CloseCoreLink's join ends it; the next sign-in starts it again.
    Workers::Instance().StopAndJoinAll();
    // Events are cleared so that only what the restarted thread reports is counted.
    Events().Clear();
    ASSERT_TRUE(StartQueueOrderThread());
    Dispatch(testbed::pushes::QueueOrder(6, 60));
    ASSERT_TRUE(Events().WaitFor(EVENT_CODE_QUEUE_PLACE, 1, kWait));
    Workers::Instance().StopAndJoinAll();
    const std::vector<PushEvent> places = Events().Of(EVENT_CODE_QUEUE_PLACE);
    // Exactly one place after the restart shows that the joined thread did not report the new
    // order a second time.
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].value1, 6);
}

}  // namespace
}  // namespace corelink
