// The queue and free-resource dialogs as CoreLink's messages open, update and close them: the
// scripted CoreLink joins the queue inside ConnectServer and raises the places and the offer
// from its own threads, while the user's keys and clicks reach the real dialogs offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "QueueScript.h"
#include "WidgetShots.h"
#include "core/CoreLinkCallbacks.h"
#include "core/GlobalContext.h"
#include "core/PromptActions.h"
#include "core/PromptJobs.h"
#include "core/Workers.h"
#include "pages/MainWindow.h"
#include "session/FreeRes.h"
#include "session/InQue.h"
#include "session/QueueDialogs.h"
#include "widgets/MsgBox.h"

using testing_support::QueueScript;

namespace {

using namespace std::chrono_literals;
using Step = FakeCoreLink::ConnectStep;

// Fixture for every test in this file: the queue product code starts as "P100" and the user signed
// out, and TearDown joins the workers, reopens them and empties the handler and action registries,
// so that the next test's MainWindow registers its own.
class QueueDialogsTest : public ::testing::Test {
  protected:
    // CoreLink's handlers are the main window's (window_).
    void SetUp() override {
        GlobalContext::instance().queueProductCode.set("P100");
        setSignedIn(false);
    }

    // The order matters: workers are joined before the registries are cleared, so no job still
    // running can look up a handler that has just been removed.
    void TearDown() override {
        testing_support::hideRechargePage();
        joinWorkers();
        reopenWorkersForTesting();
        EventHandlers::instance()->clear();
        ConnectHandlers::instance()->clear();
        ActionRegistry::instance()->clear();
        // Resets the product code that the accepted-offer case empties and the other tests set.
        GlobalContext::instance().queueProductCode.set("");
        setSignedIn(false);
    }

    // From the script: joins the queue inside ConnectServer with CoreLink's text.
    void joinQueue(const std::string& text) {
        // A single connect step, so this ConnectServer call does nothing but join the queue with
        // the given text.
        core_.fake.setConnectScript({Step{CONNECT_CODE_QUEUE_JOINED, text, false, std::nullopt}});
        // An accepted connect returns 0; the dialog itself appears later, which is why callers
        // wait with waitOnGui(queueShown).
        EXPECT_EQ(APIWrapper::instance()->ConnectServer("P100", connCallback, "", 0), 0);
    }

    void play(const std::function<void()>& script) { script_.play(script); }
    template <typename Look>
    auto onGui(Look look) {
        return script_.onGui(look);
    }
    template <typename Condition>
    bool waitOnGui(Condition condition) {
        return script_.waitOnGui(condition);
    }

    // Reads a widget, so every caller runs it through onGui or waitOnGui rather than on the
    // script's thread.
    static QString position() { return InQue::getInstance()->positionLabel()->text(); }

    // From the script: the place CoreLink's queue thread reports (event 8).
    void raisePlace(int place) {
        // Waits on what raiseEvent returns, so a place is fully raised before the next step of the
        // script runs.
        core_.fake.raiseEvent(EVENT_CODE_QUEUE_PLACE, std::nullopt, place, 30).wait();
    }

    // Collects the value of one key from each sent event with that name, in the order they were
    // sent.
    std::vector<std::string> sent(const std::string& name, const std::string& key) const {
        std::vector<std::string> values;
        for (const auto& [event, data] : core_.sentEvents()) {
            if (event == name)
                values.push_back(data.value(QString::fromStdString(key)).toString().toStdString());
        }
        return values;
    }

    // Members are built in declaration order and destroyed in reverse, so core_ outlives the
    // window and the dialogs that call into it.
    StartedCoreLink core_;
    // Must be declared before script_, which takes its address during construction.
    QObject gui_;
    // The dialogs and the screens they reach, as the program builds them.
    const bool noLeftoverPanel_ = testing_support::removeLeftoverPanel();
    // Built after noLeftoverPanel_ has run removeLeftoverPanel, so the window never picks up a
    // panel left behind by an earlier test.
    MainWindow window_;
    testing_support::ActionRecorder recorder_;
    testing_support::QueueScript script_{&gui_};
};

TEST_F(QueueDialogsTest, ThePlaceFollowsTheQueueTextThenOnlyChangedUpdates) {
    struct Case {
        const char* name;
        std::string text;
        QString first;  // the place shown from the text
    };
    // The first two cases give a place as a number and as a string; the other four give text the
    // dialog cannot read a place from, and the label stays empty.
    const Case cases[] = {
        {"a place", R"({"order":37,"time":1110})", QStringLiteral("37")},
        {"a place as text", R"({"order":"8"})", QStringLiteral("8")},
        {"no JSON", "您已进入排队", QString()},
        {"no place", R"({"time":30})", QString()},
        {"not an object", "[37]", QString()},
        {"cut JSON", R"({"order":3)", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play([&] {
            joinQueue(c.text);
            ASSERT_TRUE(waitOnGui(QueueScript::queueShown));
            EXPECT_EQ(onGui(position), c.first);
            // Only the case already showing 37 raises 37 again; the check is immediate because the
            // label is expected to read 37 either way.
            if (c.first == QStringLiteral("37")) {
                raisePlace(37);
                EXPECT_EQ(onGui(position), QStringLiteral("37"));
            }
            raisePlace(12);
            EXPECT_TRUE(waitOnGui([] { return position() == QStringLiteral("12"); }));
            raisePlace(0);
            EXPECT_TRUE(waitOnGui([] { return position() == QStringLiteral("0"); }));
            runAction(actions::kCloseQueueDialog);
            EXPECT_TRUE(waitOnGui(QueueScript::queueGone));
        });
    }
    EXPECT_EQ(core_.fake.count("DeQueue"), 0);
    EXPECT_TRUE(recorder_.hasRun("connect_inqueue"));
}

TEST_F(QueueDialogsTest, TheQueueKindAndPlaceColourFollowThePreSaleFlag) {
    for (const bool vip : {false, true}) {
        SCOPED_TRACE(vip ? "member" : "normal");
        UserRecord user;
        user.userName = "ovuser";
        user.preSell = vip;
        // Set before joinQueue, so the dialog it opens reads this user's preSell flag.
        CurrentUser::getInstance()->setUser(user);
        play([&] {
            joinQueue(R"({"order":37,"time":1110})");
            ASSERT_TRUE(waitOnGui(QueueScript::queueShown));
            onGui([vip] {
                InQue* dialog = InQue::getInstance();
                EXPECT_EQ(dialog->kindLabel()->text(),
                          vip ? QStringLiteral("进入VIP队列") : QStringLiteral("进入普通队列"));
                // The place colour is checked through the style sheet: orange when preSell is set,
                // grey otherwise.
                EXPECT_TRUE(dialog->positionLabel()->styleSheet().contains(vip ? "#ff9000" : "#484848"));
                EXPECT_EQ(dialog->firstButton()->text(), QStringLiteral("去充值"));
                EXPECT_EQ(dialog->secondButton()->text(), QStringLiteral("取消排队"));
                EXPECT_FALSE(dialog->windowTitle().isEmpty());
                checkAndShoot(dialog, vip ? "queue_dialog_vip" : "queue_dialog");
                return true;
            });
            runAction(actions::kCloseQueueDialog);
            EXPECT_TRUE(waitOnGui(QueueScript::queueGone));
        });
    }
}

// What the user does with the queue dialog, and what each leaves behind.
TEST_F(QueueDialogsTest, EscapeLeavesTheQueueRechargeOpensThePageCloseDoesNothing) {
    // deQueues is how many DeQueue calls this case adds, actions the names recorded after
    // "connect_inqueue", and events the names of the events sent.
    struct Case {
        const char* name;
        std::function<void(InQue*)> answer;
        int deQueues;
        std::vector<std::string> actions;  // after "connect_inqueue"
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"Escape",
         [](InQue* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); },
         1,
         {"quit_queue"},
         {"connect_queue_cancel"}},
        {"取消排队",
         [](InQue* dialog) { QTest::mouseClick(dialog->secondButton(), Qt::LeftButton); },
         1,
         {"quit_queue"},
         {"connect_queue_cancel"}},
        {"去充值",
         [](InQue* dialog) { QTest::mouseClick(dialog->firstButton(), Qt::LeftButton); },
         0,
         {"show_subwindow"},
         {"PC_recharge_event"}},
        {"close button",
         [](InQue* dialog) { QTest::mouseClick(dialog->closeButton(), Qt::LeftButton); },
         0,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder, the sent events and the DeQueue baseline are reset or taken for each case,
        // because the fake's counts add up across cases.
        recorder_.clear();
        core_.events.clear();
        const int deQueuesBefore = core_.fake.count("DeQueue");
        play([&] {
            joinQueue(R"({"order":5})");
            ASSERT_TRUE(waitOnGui(QueueScript::queueShown));
            onGui([&] {
                c.answer(InQue::getInstance());
                return true;
            });
            EXPECT_TRUE(waitOnGui(QueueScript::queueGone));
        });
        // With the cases in this order the baselines are 0, 1, 2 and 2, so Escape and 取消排队 each
        // add one DeQueue and the other two add none.
        EXPECT_EQ(core_.fake.count("DeQueue") - deQueuesBefore, c.deQueues);
        std::vector<std::string> expected{"connect_inqueue"};
        expected.insert(expected.end(), c.actions.begin(), c.actions.end());
        EXPECT_EQ(recorder_.names(), expected);
        std::vector<std::string> events;
        for (const auto& [name, data] : core_.sentEvents()) events.push_back(name);
        EXPECT_EQ(events, c.events);
        // Only the 去充值 case runs show_subwindow; it opens "recharge" and reports position "2".
        if (recorder_.hasRun("show_subwindow")) {
            EXPECT_EQ(recorder_.argumentOf("show_subwindow"), "recharge");
            EXPECT_EQ(sent("PC_recharge_event", "PC_recharge_event_position"), std::vector<std::string>{"2"});
        }
    }
}

// CoreLink's threads close the dialog and report places in any order; what comes after the
// dialog has gone finds nothing, and a second queue start leaves the open dialog alone.
TEST_F(QueueDialogsTest, MessagesAroundTheDialogsEndNeverReachAGoneDialog) {
    play([&] {
        // An update and a close with no dialog open must find nothing; the int lives until the end
        // of the statement, so runAction has to use it before it returns.
        runAction(actions::kUpdateQueueDialog, std::make_unique<int>(3).get());
        runAction(actions::kCloseQueueDialog);
        joinQueue(R"({"order":9})");
        ASSERT_TRUE(waitOnGui(QueueScript::queueShown));
        // A second join while the first dialog is open.
        joinQueue(R"({"order":4})");
        // The second start's job ends once its dialog call found the first dialog open.
        for (int i = 0; i < 2000 && promptJobsRunning() > 1; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(promptJobsRunning(), 1);
        // Still 9: the second join's {"order":4} did not replace the place shown.
        EXPECT_EQ(onGui(position), QStringLiteral("9"));
        // Raises places 8 down to 1, each from a new thread. At place 4 the close runs on this
        // thread at the same time, and each join ends the raise before the next one begins.
        for (int place = 8; place > 0; --place) {
            std::thread raising([&, place] { raisePlace(place); });
            if (place == 4) runAction(actions::kCloseQueueDialog);
            raising.join();
        }
        EXPECT_TRUE(waitOnGui(QueueScript::queueGone));
        // After the dialog has gone, a place, a second close and a close of the never-shown offer
        // dialog must all find nothing.
        raisePlace(1);
        runAction(actions::kCloseQueueDialog);
        runAction(actions::kCloseFreeResourceDialog);
    });
    // None of these closes leaves the queue through DeQueue.
    EXPECT_EQ(core_.fake.count("DeQueue"), 0);
    EXPECT_EQ(promptJobsRunning(), 0);
}

// The offer arrives from CoreLink's thread and closes the queue dialog; its answers.
TEST_F(QueueDialogsTest, TheFreeResourceIsTakenDeclinedOrClosedAsDeclined) {
    // trigger is the trigger_number expected on the one "queued_guidance_tips" event each case
    // sends.
    struct Case {
        const char* name;
        std::function<void(FreeRes*)> answer;
        std::vector<std::string> actions;  // after the offer's own closing of the queue dialog
        std::string trigger;
    };
    const Case cases[] = {
        {"确定",
         [](FreeRes* dialog) { QTest::mouseClick(dialog->firstButton(), Qt::LeftButton); },
         {"que_success", "FreeResConn"},
         "3"},
        {"取消", [](FreeRes* dialog) { QTest::mouseClick(dialog->secondButton(), Qt::LeftButton); }, {}, "4"},
        {"closed by CoreLink's thread", nullptr, {"close_fr_dg"}, "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalContext::instance().queueProductCode.set("P100");
        core_.events.clear();
        play([&] {
            joinQueue(R"({"order":2})");
            ASSERT_TRUE(waitOnGui(QueueScript::queueShown));
            // Cleared after the queue dialog shows, so the recorded names start with the offer's
            // "close_inque_dg".
            recorder_.clear();
            const std::string offer = "华南一区有空闲机器，是否切换？";
            EXPECT_EQ(core_.fake.raiseEvent(EVENT_CODE_FREE_RESOURCE_OFFER, offer).get(), 0);
            ASSERT_TRUE(waitOnGui(QueueScript::offerShown));
            EXPECT_EQ(onGui([] { return InQue::getInstance() == nullptr; }), true)
                << "the queue dialog closed first";
            onGui([&] {
                FreeRes* dialog = FreeRes::getInstance();
                EXPECT_EQ(dialog->messageLabel()->text(), QString::fromStdString(offer));
                EXPECT_EQ(dialog->firstButton()->text(), QStringLiteral("确定"));
                // The screenshot is taken only in the unanswered case, so it is shot once.
                if (c.answer == nullptr) checkAndShoot(dialog, "free_resource_dialog");
                if (c.answer) c.answer(dialog);
                return true;
            });
            // With no button pressed, the close action ends the offer, and it counts as declined:
            // "close_fr_dg" is recorded and trigger "4" is sent.
            if (!c.answer) runAction(actions::kCloseFreeResourceDialog);
            EXPECT_TRUE(waitOnGui(QueueScript::offerGone));
        });
        std::vector<std::string> expected{"close_inque_dg"};
        expected.insert(expected.end(), c.actions.begin(), c.actions.end());
        EXPECT_EQ(recorder_.names(), expected);
        EXPECT_EQ(sent("queued_guidance_tips", "trigger_number"), std::vector<std::string>{c.trigger});
        // Only acceptance (trigger "3") empties the queue product code; a decline or a close
        // leaves "P100".
        EXPECT_EQ(GlobalContext::instance().queueProductCode.get().empty(), c.trigger == "3");
    }
    EXPECT_EQ(core_.fake.count("DeQueue"), 0);
}

// Unanswered, the offer declines itself when its count-down runs out.
TEST_F(QueueDialogsTest, AnUnansweredOfferIsDeclinedWhenItsCountDownEnds) {
    // Each distinct button caption seen while the offer is open, in order.
    QStringList captions;
    play([&] {
        _MSGBOX_PARAM_ request;
        request.text = "华南一区有空闲机器，是否切换？";
        request.result = -1;
        request.countdownSeconds = 2;
        std::thread watching([&] {
            ASSERT_TRUE(waitOnGui(QueueScript::offerShown));
            // Loops every 5 ms until the dialog has gone.
            while (onGui([] { return FreeRes::getInstance() != nullptr; })) {
                const QString caption = onGui([] {
                    FreeRes* dialog = FreeRes::getInstance();
                    return dialog ? dialog->firstButton()->text() : QString();
                });
                // A caption is added only when it differs from the last one, so each count-down
                // step appears once.
                if (!caption.isEmpty() && (captions.isEmpty() || captions.back() != caption))
                    captions << caption;
                std::this_thread::sleep_for(5ms);
            }
        });
        runAction(actions::kShowFreeResourceDialog, &request);
        watching.join();
        EXPECT_EQ(request.result, 1);
    });
    EXPECT_TRUE(captions.contains(QStringLiteral("确定(1)"))) << captions.join(' ').toStdString();
    EXPECT_EQ(sent("queued_guidance_tips", "trigger_number"), std::vector<std::string>{"4"});
    EXPECT_FALSE(recorder_.hasRun("FreeResConn"));
}

}  // namespace
