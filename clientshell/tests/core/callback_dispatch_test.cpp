/*
 * Checks that msgCallback and connCallback route each event or connect code to the handler
 * registered for it in the EventHandlers or ConnectHandlers singleton, and return that handler's
 * result. The fixture clears both maps after every test. The later tests drive a StartedCoreLink
 * fake, which does three things: raises events from many threads, runs a prompt handler on the
 * thread that called LogoutServer2 while the answer comes from a QObject's thread, and plays a
 * scripted connection flow. The fake records what each call answered.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <set>

#include "CoreTestSupport.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkCallbacks.h"
#include "core/MsgBoxParam.h"
#include "core/PromptActions.h"

namespace {

class CallbackDispatchTest : public ::testing::Test {
  protected:
    // Both maps are cleared because handlers capture test locals such as seen and handled by
    // reference. A leftover entry would call into a finished test's frame when a later test raises
    // the same code.
    void TearDown() override {
        EventHandlers::instance()->clear();
        ConnectHandlers::instance()->clear();
    }
};

TEST_F(CallbackDispatchTest, UnknownTypesAreDeclinedAndHandlersResultsPassedOnUnchanged) {
    // With both maps empty, a type that has no handler yields 1 from either entry point.
    EXPECT_EQ(msgCallback(2, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(connCallback(14, "text", 4), 1);

    (*EventHandlers::instance())[EVENT_CODE_QUEUE_PLACE] = [](Structure::_CB_PARAM_& p) {
        // With value1 3 and value2 7 this returns 3*100+7 = 307, so the check proves both values
        // arrive in their own fields.
        return p.value1 * 100 + p.value2;
    };
    EXPECT_EQ(msgCallback(EVENT_CODE_QUEUE_PLACE, nullptr, 0, 3, 7), 307);
    // Each result, including 0 and negatives, must come back unchanged, so dispatch adds no
    // mapping of its own. Registering the same code each round replaces the earlier handler.
    for (int result : {0, 1, -1, -33, 42}) {
        (*ConnectHandlers::instance())[CONNECT_CODE_FAILED] = [result](Structure::_CONN_CB_PARAM_& p) {
            EXPECT_STREQ(p.data, "令牌验证失败");
            // length is strlen's byte count, not a character count, so the multi-byte text checks
            // that the length given to connCallback reaches the handler as is.
            EXPECT_EQ(p.length, static_cast<int>(std::strlen("令牌验证失败")));
            return result;
        };
        EXPECT_EQ(connCallback(CONNECT_CODE_FAILED, "令牌验证失败", static_cast<int>(std::strlen("令牌验证失败"))),
                  result);
    }
}

// CoreLink raises events from many threads at once, and prompts on the caller's thread of
// LogoutServer2: every call reaches its handler with its own data, and a prompt's answer is
// the user's, given on the GUI thread while CoreLink's thread waits.
TEST_F(CallbackDispatchTest, ConcurrentEventsAndAPromptReachTheirHandlers) {
    StartedCoreLink core;
    std::mutex seenLock;
    std::multiset<std::string> seen;
    (*EventHandlers::instance())[EVENT_CODE_USAGE_NOTICE] = [&](Structure::_CB_PARAM_& p) {
        // The text is built from exactly p.length bytes, not read up to a terminator. Handlers run
        // on many threads at once, so the insert into the shared multiset is done under the lock.
        const std::string text(static_cast<const char*>(p.data), static_cast<size_t>(p.length));
        std::lock_guard<std::mutex> guard(seenLock);
        seen.insert(text);
        // raiseEvent's third argument arrives as value1, so future i must yield i and no answer
        // can go to another call.
        return p.value1;
    };
    std::vector<std::future<int>> answers;
    std::multiset<std::string> sent;
    for (int i = 0; i < 32; ++i) {
        sent.insert("notice " + std::to_string(i));
        answers.push_back(core.fake.raiseEvent(EVENT_CODE_USAGE_NOTICE, "notice " + std::to_string(i), i));
    }
    for (int i = 0; i < 32; ++i) EXPECT_EQ(answers[i].get(), i);
    // Comparing multisets ignores arrival order but still catches a lost, doubled or mixed-up
    // text.
    EXPECT_EQ(seen, sent);

    // The prompt: the handler asks through "alert", which the GUI thread answers.
    QObject gui;
    // Atomic because it is written on gui's thread and read on this one after the logout ends.
    std::atomic<QThread*> boxThread{nullptr};
    // With a blocking queued connection, runAction on the handler's thread posts the call to gui's
    // thread and waits until it returns, so request.result is set before the handler reads it.
    registerAction(
        actions::kAlert, &gui,
        [&](void* argument) {
            boxThread = QThread::currentThread();
            static_cast<_MSGBOX_PARAM_*>(argument)->result = 0;
        },
        Qt::BlockingQueuedConnection);
    std::atomic<std::thread::id> handlerThread{};
    (*EventHandlers::instance())[EVENT_CODE_CONFIRM_LOGOUT] = [&](Structure::_CB_PARAM_& p) {
        handlerThread = std::this_thread::get_id();
        _MSGBOX_PARAM_ request;
        // The text points into p.data, which stays valid because runAction does not return until
        // the box has answered.
        request.text = static_cast<const char*>(p.data);
        request.buttons = kBothButtons;
        runAction(actions::kAlert, &request);
        return request.result;
    };
    core.fake.setPromptText("LogoutServer2", "确定要注销吗？");
    std::thread::id callerThread;
    // LogoutServer2 runs on its own thread because this thread owns gui and must stay free to
    // deliver the queued alert.
    auto logout = std::async(std::launch::async, [&] {
        callerThread = std::this_thread::get_id();
        return APIWrapper::instance()->LogoutServer2("P100", "1");
    });
    // The queued alert is delivered only while this loop serves events on this thread.
    ASSERT_TRUE(ServeEventsUntil([&] {
        return logout.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(logout.get(), 1) << "accepted on the GUI thread";
    EXPECT_EQ(handlerThread.load(), callerThread) << "raised on the thread that called LogoutServer2";
    EXPECT_EQ(boxThread.load(), gui.thread());
    // The handler's 0 is what the fake records as the answer, and LogoutServer2 then returns 1.
    EXPECT_EQ(core.fake.answers("LogoutServer2"), std::vector<int>{0});
    // The registration refers to gui and to locals of this test; TearDown does not clear the
    // ActionRegistry.
    ActionRegistry::instance()->erase(actions::kAlert.text());
}

// A connection flow: every step reaches the handler of its code, and a declined question
// ends the flow there.
TEST_F(CallbackDispatchTest, ConnectionScriptsAreAnsweredStepByStep) {
    StartedCoreLink core;
    std::vector<int> handled;
    // SPEED_TEST_DONE and PLAYER_STARTED get no handler, so they take the default answer of 1.
    for (int code : {CONNECT_CODE_SPEED_TEST_WANTED, CONNECT_CODE_IDC_CHOSEN, CONNECT_CODE_NO_FREE_MACHINE}) {
        (*ConnectHandlers::instance())[code] = [&handled, code](Structure::_CONN_CB_PARAM_& p) {
            handled.push_back(code);
            // Only NO_FREE_MACHINE with data answers 1; every other handled step answers 0.
            return code == CONNECT_CODE_NO_FREE_MACHINE && p.length > 0 ? 1 : 0;
        };
    }
    core.fake.setConnectScript({{CONNECT_CODE_SPEED_TEST_WANTED, std::string("测速"), true, std::nullopt},
                                {CONNECT_CODE_SPEED_TEST_DONE, std::nullopt, false, -1},
                                {CONNECT_CODE_IDC_CHOSEN, std::string(R"({"title":"华东一区"})"), true, std::nullopt},
                                {CONNECT_CODE_NO_FREE_MACHINE, std::string("排队?"), true, std::nullopt},
                                {CONNECT_CODE_PLAYER_STARTED, std::nullopt, false, std::nullopt}});
    core.fake.setResult("ConnectServer", 5);
    // ConnectServer returns 0 rather than the 5 set above because the flow was ended early.
    EXPECT_EQ(APIWrapper::instance()->ConnectServer("P100", connCallback, "", 0), 0) << "declined: ended with 0";
    EXPECT_EQ(handled, (std::vector<int>{CONNECT_CODE_SPEED_TEST_WANTED, CONNECT_CODE_IDC_CHOSEN,
                                         CONNECT_CODE_NO_FREE_MACHINE}));
    // Trace: SPEED_TEST_WANTED 0, SPEED_TEST_DONE 1 by default, IDC_CHOSEN 0, NO_FREE_MACHINE 1
    // for its non-empty text. PLAYER_STARTED is never answered, so the flow stopped after four
    // steps.
    EXPECT_EQ(core.fake.answers("ConnectServer"), (std::vector<int>{0, 1, 0, 1}));
}

}  // namespace
