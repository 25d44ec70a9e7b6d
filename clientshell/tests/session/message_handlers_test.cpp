// CoreLink's event and connection messages raised by the scripted CoreLink from its own
// threads (and inside ConnectServer and LogoutServer2 on the caller's), answered in real
// message boxes offscreen, with the screens' named actions watched as the main window
// registered them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "core/ActionBinding.h"
#include "core/ButtonOperations.h"
#include "core/ConnectionSources.h"
#include "core/CoreLinkCallbacks.h"
#include "core/CurrentUser.h"
#include "core/GlobalContext.h"
#include "core/PromptActions.h"
#include "core/PromptJobs.h"
#include "core/StartUp.h"
#include "core/Workers.h"
#include "pages/MainWindow.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/SessionProduct.h"
#include "widgets/MsgBox.h"
#include "widgets/Toast.h"

using testing_support::serveEventsUntil;
using testing_support::whenModalShows;
using testing_support::clickWhenShown;
using testing_support::Shown;
using testing_support::shoot;

namespace {

// A UTF-8 text that decodes back to itself: no character was cut.
bool wholeCharacters(const std::string& text) {
    // Invalid UTF-8 decodes to replacement characters that re-encode differently, so only text cut
    // on a character boundary compares equal.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toUtf8().toStdString() == text;
}

class MessageHandlersTest : public ::testing::Test {
  protected:
    // CoreLink's handlers are the main window's (window_).
    void SetUp() override {
        // kAlert is blocking-queued, so the raising thread waits while the GUI thread runs the
        // real message box; boxes_ counts the boxes shown. An empty queueProductCode means no
        // queue is joined.
        registerAction(
            actions::kAlert, &gui_,
            [this](void* request) {
                ++boxes_;
                runMessageBox(static_cast<_MSGBOX_PARAM_*>(request));
            },
            Qt::BlockingQueuedConnection);
        GlobalContext::instance().queueProductCode.set("");
        MsgPopup::instance();
    }

    void TearDown() override {
        testing_support::hideRechargePage();
        // Workers are joined before being reopened, so nothing a test started runs into the next
        // test's workers.
        joinWorkers();
        reopenWorkersForTesting();
        MsgPopup::release();
        EventHandlers::instance()->clear();
        ConnectHandlers::instance()->clear();
        ActionRegistry::instance()->clear();
        GlobalContext::instance().queueProductCode.set("");
        // One test sets a lambda that captures a local. It must not outlive that test.
        connectionSources().connectingProduct = nullptr;
    }

    void record(const std::string& name, const std::string& argument) { recorder_.record(name, argument); }
    std::vector<std::pair<std::string, std::string>> ran() const { return recorder_.ran(); }
    std::vector<std::string> ranNames() const { return recorder_.names(); }
    bool hasRun(const std::string& name) const { return recorder_.hasRun(name); }
    std::string argumentOf(const std::string& name) const { return recorder_.argumentOf(name); }

    // The values `key` had in the events of that name, in order.
    std::vector<std::string> sent(const std::string& name, const std::string& key) const {
        std::vector<std::string> values;
        for (const auto& [event, data] : core_.sentEvents()) {
            if (event == name) values.push_back(data.value(QString::fromStdString(key)).toString().toStdString());
        }
        return values;
    }

    // Raises the event from one of the scripted CoreLink's threads and serves the GUI thread
    // until the handler answered.
    int raise(int type, std::optional<std::string> text, int value1 = 0, int value2 = 0) {
        std::future<int> answer = core_.fake.raiseEvent(type, std::move(text), value1, value2);
        EXPECT_TRUE(serveEventsUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }

    // Runs ConnectServer with the script on a thread of its own, as the screens do, serving
    // the GUI thread meanwhile; ConnectServer's result.
    int connectWith(std::vector<FakeCoreLink::ConnectStep> steps) {
        core_.fake.setConnectScript(std::move(steps));
        auto done = std::async(std::launch::async, [this] {
            connectThread_ = std::this_thread::get_id();
            return APIWrapper::instance()->ConnectServer("P100", connCallback, "", 0);
        });
        EXPECT_TRUE(serveEventsUntil(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return done.get();
    }

    // Empty when no popup exists or it is hidden, so a hidden leftover toast never matches.
    static QString toastText() {
        MsgPopup* toast = MsgPopup::current();
        return toast && toast->isVisible() ? toast->label()->text() : QString();
    }

    StartedCoreLink core_;
    QObject gui_;
    std::atomic<int> boxes_{0};
    // Written on the std::async thread and read on the test thread.
    std::atomic<std::thread::id> connectThread_{};
    // The screens the handlers reach, as the program builds them.
    const bool noLeftoverPanel_ = testing_support::removeLeftoverPanel();
    MainWindow window_;
    testing_support::ActionRecorder recorder_;
};

// ---- Event messages

TEST_F(MessageHandlersTest, MessagesWithoutAQuestionAreAnsweredAtOnceWithoutABox) {
    struct Case {
        int type;
        int value1;
        int expected;
        const char* action;  // what runs, with its argument; null: nothing
        const char* argument;
    };
    // Each case gives the event type, value1, the expected answer, and the action that must run
    // with its argument, or none. Every raise passes the text "text".
    const Case cases[] = {
        {2, 0, 1, nullptr, ""},   {4, 0, 1, nullptr, ""},  {5, 0, 1, nullptr, ""},
        {7, 0, 1, nullptr, ""},   {1, 0, 0, nullptr, ""},  {3, 0, 0, nullptr, ""},
        {14, 0, 0, nullptr, ""},  {22, 0, 0, nullptr, ""}, {EVENT_CODE_SHOW_PANEL, 0, 0, "show_panel", ""},
        {EVENT_CODE_QUEUE_PLACE, 37, 0, actions::kUpdateQueueDialog.text(), "37"},
        {EVENT_CODE_RESOLUTION, 1, 0, "async_reso", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        recorder_.clear();
        EXPECT_EQ(raise(c.type, std::string("text"), c.value1), c.expected);
        if (c.action) {
            ASSERT_TRUE(serveEventsUntil([&] { return hasRun(c.action); }));
            EXPECT_EQ(argumentOf(c.action), c.argument);
        } else {
            // One pass of the event loop lets any wrongly queued action run before the check that
            // nothing ran.
            QCoreApplication::processEvents();
            EXPECT_TRUE(ran().empty());
        }
    }
    EXPECT_EQ(boxes_.load(), 0);
    // The resolution event's value1 of 1 is stored in asyncReso.
    EXPECT_EQ(GlobalContext::instance().asyncReso.load(), 1);

    // With no text, value1 1 becomes mouseMode. The next line puts mouseMode back to 2, since
    // GlobalContext outlives the test.
    EXPECT_EQ(raise(EVENT_CODE_PIPE_TYPE_16, std::nullopt, 1, 3), 0);
    EXPECT_EQ(GlobalContext::instance().mouseMode.load(), 1);
    GlobalContext::instance().mouseMode = 2;
}

TEST_F(MessageHandlersTest, ToastsShowTheServicesTextAsItIsAndTheNetworkQuality) {
    // A text full of conversions is shown, never read as a format.
    EXPECT_EQ(raise(EVENT_CODE_USAGE_NOTICE, std::string("包时段已切换 %s%n%d 100%")), 0);
    EXPECT_TRUE(serveEventsUntil([] { return toastText() == QStringLiteral("包时段已切换 %s%n%d 100%"); }));

    EXPECT_EQ(raise(EVENT_CODE_PIPE_TYPE_20, std::nullopt), 0);
    EXPECT_TRUE(serveEventsUntil([] { return toastText() == QStringLiteral("客户端重连中"); }));

    // The bitrate direction picks the toast text. 2 leaves the label empty, so the label is read
    // directly rather than through toastText.
    const std::pair<int, QString> qualities[] = {
        {-2, QStringLiteral("网络波动较大,可能会影响使用体验,建议关闭网络较大的软件")},
        {-1, QStringLiteral("当前网络不佳,为保证流畅已为您降低画质")},
        {1, QStringLiteral("当前网络较好,已为您提升画质")},
        {2, QString()},
    };
    for (const auto& [direction, text] : qualities) {
        SCOPED_TRACE(direction);
        EXPECT_EQ(raise(EVENT_CODE_AUTO_BITRATE, std::nullopt, direction), 0);
        EXPECT_TRUE(serveEventsUntil([&] { return MsgPopup::current()->label()->text() == text; }));
    }
    EXPECT_EQ(boxes_.load(), 0);
}

TEST_F(MessageHandlersTest, AStatisticsSampleIsStoredAndHandedOnOnlyWhenItIsWhole) {
    protocol::PsTrackData sample;
    sample.delay = 42;
    sample.netflow = 2048;
    sample.packetLoss = 1.5f;
    const auto bytes = protocol::EncodePsTrackData(sample);
    std::vector<unsigned char> whole(bytes.begin(), bytes.end());
    // get() is called without serving events, so the statistics handler answers CoreLink without
    // waiting for the GUI thread. Its actions run later, when events are served.
    EXPECT_EQ(core_.fake.raiseEventBytes(EVENT_CODE_STATISTICS, whole).get(), 0);
    ASSERT_TRUE(serveEventsUntil([&] { return hasRun("ps_track"); }));
    EXPECT_EQ(GlobalContext::instance().delayMs.load(), 42);
    EXPECT_EQ(GlobalContext::instance().networkFlow.load(), 2048);
    // The sample is stored into delayMs and networkFlow before the three actions run, in this
    // order.
    EXPECT_EQ(ranNames(), (std::vector<std::string>{"delay", "networkflow", "ps_track"}));
    EXPECT_EQ(argumentOf("ps_track"), "42") << "the sample as it was when raised";

    recorder_.clear();
    // Byte counts other than the encoded sample's, and no bytes at all, are answered 0 but change
    // nothing.
    for (size_t size : {size_t{19}, size_t{21}, size_t{0}}) {
        std::vector<unsigned char> wrong(size, 0x7f);
        EXPECT_EQ(core_.fake.raiseEventBytes(EVENT_CODE_STATISTICS, wrong).get(), 0);
    }
    EXPECT_EQ(core_.fake.raiseEvent(EVENT_CODE_STATISTICS, std::nullopt).get(), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran().empty());
    EXPECT_EQ(GlobalContext::instance().delayMs.load(), 42);
    // Puts the globals back for later tests.
    GlobalContext::instance().delayMs = 0;
    GlobalContext::instance().networkFlow = 0;
}

TEST_F(MessageHandlersTest, LowBalanceTellsTheMinutesLeftAndItsRechargeButtonEndsTheSessionFirst) {
    struct Case {
        int secondsLeft;
        bool recharge;
        QString text;
    };
    // Minutes are whole minutes of the seconds left: 600 gives 10 and 59 gives 0. Only the
    // recharge click answers 0; declining answers 1.
    const Case cases[] = {
        {600, true, QStringLiteral("星贝余额不足，使用时间还剩10分钟，请尽快充值！")},
        {59, false, QStringLiteral("星贝余额不足，使用时间还剩0分钟，请尽快充值！")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsLeft);
        recorder_.clear();
        // Cleared so sent() sees only this case's events.
        core_.events.clear();
        Shown shown;
        clickWhenShown(c.recharge, &shown, c.recharge ? "prompt_low_balance" : nullptr);
        EXPECT_EQ(raise(EVENT_CODE_LOW_BALANCE, std::nullopt, c.secondsLeft), c.recharge ? 0 : 1);
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.firstCaption, QStringLiteral("去充值"));
        EXPECT_TRUE(shown.firstStyle.contains("#ff8400") && shown.firstStyle.contains("#ff6000"));
        EXPECT_TRUE(shown.secondVisible && shown.defaultIsFirst);
        if (c.recharge) {
            ASSERT_TRUE(serveEventsUntil([&] { return hasRun("show_subwindow"); }));
            // The recharge ends the game client first and then opens the recharge page, with
            // analytics position "1".
            EXPECT_EQ(ranNames(), (std::vector<std::string>{"close_game_client", "show_subwindow"}));
            EXPECT_EQ(argumentOf("show_subwindow"), "recharge");
            EXPECT_EQ(sent("PC_recharge_event", "PC_recharge_event_position"), std::vector<std::string>{"1"});
        } else {
            QCoreApplication::processEvents();
            EXPECT_TRUE(ran().empty());
            EXPECT_TRUE(sent("PC_recharge_event", "PC_recharge_event_position").empty());
        }
    }
}

TEST_F(MessageHandlersTest, TheQueuesTurnIsOnlyAskedOfAQueueingUserAndUnansweredGivesTheMachineBack) {
    // With no queued product both questions are answered -1, and no box or action appears.
    EXPECT_EQ(raise(EVENT_CODE_QUEUE_READY, std::string("排队完成，是否连接？"), 60), -1);
    EXPECT_EQ(raise(EVENT_CODE_MACHINE_READY, std::string("机器已就绪，是否连接？")), -1);
    EXPECT_EQ(boxes_.load(), 0) << "not queueing: nothing is shown";
    EXPECT_TRUE(ran().empty());

    GlobalContext::instance().queueProductCode.set("P100");
    // Nobody answers: the count-down runs out (driven here tick by tick) and chooses the
    // second button for the user.
    QStringList captions;
    // Drives the count-down one tick at a time and records the first button's caption while the
    // box stays open. From 60 the first tick shows 59, and the tick after 1 closes the box, so 59
    // captions.
    whenModalShows<BaseDlg>([&](BaseDlg* box) {
        // QPointer turns null if the count-down's closing deletes the box.
        QPointer<BaseDlg> alive(box);
        while (alive && alive->isVisible()) {
            QMetaObject::invokeMethod(box, "countdownTick");
            if (!alive || !alive->isVisible()) break;
            captions << alive->firstButton()->text();
            if (captions.size() == 1) shoot(box, "prompt_queue_turn");
        }
    });
    // The expired count-down chooses the second button, answer 1. That closes both dialogs, leaves
    // the queue, and reports connect_action "0".
    EXPECT_EQ(raise(EVENT_CODE_QUEUE_READY, std::string("排队完成，是否连接？"), 60), 1);
    ASSERT_EQ(captions.size(), 59);
    EXPECT_EQ(captions.first(), QStringLiteral("确定(59)"));
    ASSERT_TRUE(serveEventsUntil([&] { return hasRun("quit_queue"); }));
    EXPECT_EQ(ranNames(), (std::vector<std::string>{actions::kCloseQueueDialog.text(), actions::kCloseFreeResourceDialog.text(),
                                                    "quit_queue"}));
    EXPECT_EQ(sent("connect_action", "connect_action"), std::vector<std::string>{"0"});

    // The turn taken: the queue is over.
    clickWhenShown(true);
    // The first button takes the turn: answer 0, que_success, and connect_action "1".
    EXPECT_EQ(raise(EVENT_CODE_QUEUE_READY, std::string("排队完成，是否连接？"), 60), 0);
    ASSERT_TRUE(serveEventsUntil([&] { return hasRun("que_success"); }));
    EXPECT_EQ(sent("connect_action", "connect_action"), (std::vector<std::string>{"0", "1"}));

    // The machine-ready question ends the queue whichever way it is answered.
    for (bool first : {true, false}) {
        recorder_.clear();
        // Queued again (the main window's page took the last turn, which ended the queue).
        QCoreApplication::processEvents();
        GlobalContext::instance().queueProductCode.set("P100");
        clickWhenShown(first);
        // The first button answers 0 and the second 1, but both run que_success and never
        // quit_queue.
        EXPECT_EQ(raise(EVENT_CODE_MACHINE_READY, std::string("机器已就绪，是否连接？")), first ? 0 : 1);
        ASSERT_TRUE(serveEventsUntil([&] { return hasRun("que_success"); }));
        EXPECT_FALSE(hasRun("quit_queue"));
    }
}

TEST_F(MessageHandlersTest, QuestionsOfTheSessionShowTheirTextButtonsAndDefault) {
    struct Case {
        int type;
        bool clickFirst;
        int expected;
        bool secondVisible;
        bool defaultIsFirst;
        QString firstCaption;
        std::vector<std::string> actions;  // what the answer runs
    };
    // Each case gives the answer each button returns, whether the second button shows, which
    // button is default, the first caption, and the actions the answer runs. The text keeps its %s
    // literally.
    const Case cases[] = {
        {EVENT_CODE_CONFIRM_RESTART, true, 0, true, false, QStringLiteral("重启"), {}},
        {EVENT_CODE_CONFIRM_LOGOUT, true, 0, true, false, QStringLiteral("注销"),
         {"close_game_client", "get_product_status"}},
        {EVENT_CODE_CONFIRM_LOGOUT, false, 1, true, false, QStringLiteral("注销"), {}},
        {EVENT_CODE_TIME_SLOT, true, 0, true, true, QStringLiteral("确定"), {}},
        {EVENT_CODE_CONFIRM_RESET, false, 1, true, false, QStringLiteral("确定"), {}},
        {EVENT_CODE_DEDUCT_FAILED, true, 0, false, false, QStringLiteral("确定"), {"get_product_status"}},
        {EVENT_CODE_MACHINE_INVALID, true, 0, false, false, QStringLiteral("确定"),
         {"logout_show_game", "get_product_status"}},
        {EVENT_CODE_PLAYER_START_FAILED, true, 0, false, true, QStringLiteral("确定"), {}},
        {EVENT_CODE_RESTART_FINISHED, false, 1, true, true, QStringLiteral("确定"), {}},
        {EVENT_CODE_CANCELLATION_NOTICE, true, 0, false, false, QStringLiteral("确定"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << (c.clickFirst ? " first" : " second"));
        recorder_.clear();
        Shown shown;
        clickWhenShown(c.clickFirst, &shown);
        EXPECT_EQ(raise(c.type, std::string("服务的消息 %s")), c.expected);
        EXPECT_EQ(shown.text, QStringLiteral("服务的消息 %s"));
        EXPECT_TRUE(shown.firstVisible);
        EXPECT_EQ(shown.secondVisible, c.secondVisible);
        // Which button is the default is only checked when there are two buttons.
        if (c.secondVisible) {
            EXPECT_EQ(shown.defaultIsFirst, c.defaultIsFirst);
        }
        EXPECT_EQ(shown.firstCaption, c.firstCaption);
        if (!c.actions.empty()) {
            // Waits for the expected count, then one more pass catches any extra action before the
            // list is compared.
            ASSERT_TRUE(serveEventsUntil([&] { return ran().size() == c.actions.size(); }));
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(ranNames(), c.actions);
        if (!c.actions.empty() && c.actions.back() == "get_product_status") {
            EXPECT_EQ(argumentOf("get_product_status"), "500") << "its owner takes a delay of 500 ms";
        }
    }
}

// The free-resource offer goes to its dialog on a job of its own and CoreLink's thread is
// answered at once; the quit closes that dialog as declined and waits for the job.
TEST_F(MessageHandlersTest, AFreeResourceOfferIsAnsweredAtOnceAndItsDialogEndsAtQuit) {
    std::string shownText;
    int presetResult = 0;
    QPointer<QDialog> open;
    // Blocking-queued, so the job that shows the dialog waits in exec() until the dialog ends. The
    // preset result and the text are recorded for the checks below.
    registerAction(
        actions::kShowFreeResourceDialog, &gui_,
        [&](void* argument) {
            const auto* request = static_cast<_MSGBOX_PARAM_*>(argument);
            shownText = request->text;
            presetResult = request->result;
            QDialog dialog;
            dialog.setObjectName(QStringLiteral("FreeRes"));
            open = &dialog;
            dialog.exec();
        },
        Qt::BlockingQueuedConnection);
    registerAction(actions::kCloseFreeResourceDialog, &gui_, [&](void*) {
        record(actions::kCloseFreeResourceDialog.text(), "");
        // Rejecting ends the exec() above. open is a QPointer, so a dialog already gone is
        // skipped.
        if (open) open->reject();
    });

    // More than the dialog takes, with a three-byte character across the cut.
    const std::string offer = std::string(1021, 'a') + "华南一区有空闲机器";
    std::future<int> answer = core_.fake.raiseEvent(EVENT_CODE_FREE_RESOURCE_OFFER, offer);
    std::atomic<bool> ended{false};
    std::future_status whileOpen = std::future_status::timeout;
    // Runs while the dialog is modal. A ready future here proves CoreLink was answered before the
    // dialog closed. quitClient then must close the dialog and wait for its job before calling
    // back.
    whenModalShows<QDialog>([&](QDialog*) {
        whileOpen = answer.wait_for(std::chrono::seconds(5));
        quitClient(false, [&] { ended = true; });
    });
    ASSERT_TRUE(serveEventsUntil([&] { return ended.load(); }));
    EXPECT_EQ(whileOpen, std::future_status::ready) << "CoreLink's thread did not wait for the dialog";
    EXPECT_EQ(answer.get(), 0);
    EXPECT_EQ(argumentOf(actions::kCloseQueueDialog.text()), "") << "the queue dialog closes for the offer";
    // 1021 ASCII bytes stay and the three-byte character after them is dropped whole.
    EXPECT_EQ(shownText, std::string(1021, 'a')) << "cut before the character that did not fit";
    EXPECT_EQ(presetResult, -1);
    EXPECT_TRUE(hasRun(actions::kCloseFreeResourceDialog.text()));
    // After the quit no prompt job is left and CoreLink was closed exactly once.
    EXPECT_EQ(promptJobsRunning(), 0);
    EXPECT_EQ(core_.fake.count("CloseCoreLink"), 1);
}

// What the queue dialogs' buttons do, from the dialogs' thread.
TEST_F(MessageHandlersTest, TheQueueDialogsButtonsLeaveTheQueueTakeTheOfferOrRecharge) {
    struct Case {
        const char* name;
        std::function<void()> press;
        int deQueueResult;
        std::vector<std::string> actions;
        std::pair<std::string, QJsonObject> event;
    };
    // Each case gives the button's function, DeQueue's scripted result, the actions expected, and
    // the single analytics event. A refused leave (-3) shows the last error instead of leaving.
    const Case cases[] = {
        {"leave", buttons::leaveQueue, 0, {"quit_queue"}, {"connect_queue_cancel", {{"", ""}}}},
        {"leave refused",
         buttons::leaveQueue,
         -3,
         {"popup_last_error"},
         {"connect_queue_cancel", {{"", ""}}}},
        {"take the offer",
         buttons::acceptGuidedFreeResource,
         0,
         {"que_success", "FreeResConn"},
         {"queued_guidance_tips", {{"trigger_number", "3"}}}},
        {"recharge",
         buttons::goToRechargeFromQueue,
         0,
         {"show_subwindow"},
         {"PC_recharge_event", {{"PC_recharge_event_position", "2"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.clear();
        core_.events.clear();
        core_.fake.setResult("DeQueue", c.deQueueResult);
        GlobalContext::instance().queueProductCode.set("P100");
        // The press runs on a thread of its own and is joined at once, so it must not wait for the
        // GUI thread; its actions arrive queued.
        std::thread(c.press).join();
        ASSERT_TRUE(serveEventsUntil([&] { return ran().size() == c.actions.size(); }));
        // Any worker the press started finishes before its events and actions are compared.
        joinWorkers();
        QCoreApplication::processEvents();
        EXPECT_EQ(ranNames(), c.actions);
        EXPECT_EQ(core_.sentEvents(), EventList{c.event})
            << "an event without data carries {\"\": \"\"}, not {}";
        // The queued product is cleared only in the case whose first action is que_success, the
        // accepted offer.
        EXPECT_EQ(GlobalContext::instance().queueProductCode.get().empty(), c.actions.front() == "que_success");
    }
    EXPECT_EQ(argumentOf("show_subwindow"), "recharge");
    // Only the two leave cases call DeQueue; the offer and the recharge do not.
    EXPECT_EQ(core_.fake.count("DeQueue"), 2);
}

// ---- Connection messages

TEST_F(MessageHandlersTest, StepsOfTheConnectionReachTheirScreensAndQuestionsTheirAnswers) {
    using Step = FakeCoreLink::ConnectStep;
    // The balance: the recharge button opens the recharge page.
    Shown shown;
    clickWhenShown(true, &shown);
    // Clicking the first button opens the recharge page, yet ConnectServer still returns 0 and the
    // step is answered 0.
    EXPECT_EQ(connectWith({Step{CONNECT_CODE_ACCOUNT_REFUSED, std::string("余额不足"), true, std::nullopt}}), 0);
    EXPECT_EQ(core_.fake.answers("ConnectServer"), std::vector<int>{0});
    EXPECT_EQ(shown.text, QStringLiteral("余额不足"));
    EXPECT_EQ(shown.firstCaption, QStringLiteral("去充值"));
    ASSERT_TRUE(serveEventsUntil([&] { return hasRun("show_subwindow"); }));
    EXPECT_EQ(argumentOf("show_subwindow"), "recharge");
    EXPECT_EQ(sent("PC_recharge_event", "PC_recharge_event_position"), std::vector<std::string>{"1"});

    // The last service still runs: the fixed question, whatever CoreLink's text.
    clickWhenShown(false, &shown);
    // The second button is clicked: the step is answered 1 and connect_action "0" is sent.
    EXPECT_EQ(connectWith({Step{CONNECT_CODE_RESUME_SESSION, std::string("xyz"), true, std::nullopt}}), 0);
    EXPECT_EQ(shown.text, QStringLiteral("当前正在游戏中，是否继续使用服务?"));
    EXPECT_EQ(sent("connect_action", "connect_action"), std::vector<std::string>{"0"});

    // Queue or not: the answer goes to analytics too; then the queue dialog's text.
    std::string queueText;
    int queueResult = 0;
    // Blocking-queued, so the connect thread waits until the test's handler has copied the
    // dialog's text and preset result.
    registerAction(
        actions::kShowQueueDialog, &gui_,
        [&](void* argument) {
            queueText = static_cast<_MSGBOX_PARAM_*>(argument)->text;
            queueResult = static_cast<_MSGBOX_PARAM_*>(argument)->result;
        },
        Qt::BlockingQueuedConnection);
    const std::string joined = R"({"order": 37, "time": 30})";
    clickWhenShown(true);
    EXPECT_EQ(connectWith({Step{CONNECT_CODE_NO_FREE_MACHINE, std::string("排队吗？"), true, std::nullopt},
                           Step{CONNECT_CODE_QUEUE_JOINED, joined, false, std::nullopt}}),
              0);
    // The queue question's answer also goes to analytics as connect_queue_action "1".
    EXPECT_EQ(sent("connect_queue", "connect_queue_action"), std::vector<std::string>{"1"});
    ASSERT_TRUE(serveEventsUntil([&] { return !queueText.empty(); }));
    EXPECT_EQ(queueText, joined);
    EXPECT_EQ(queueResult, -1);
    EXPECT_TRUE(hasRun("connect_inqueue"));

    // A queue text longer than the dialog takes is cut between two characters.
    queueText.clear();
    const std::string longText = std::string(1022, 'q') + "排队";
    // 1022 ASCII bytes stay and the three-byte character after them is dropped, so the text ends
    // on a character boundary.
    EXPECT_EQ(connectWith({Step{CONNECT_CODE_ALREADY_QUEUED, longText, false, std::nullopt}}), 0);
    ASSERT_TRUE(serveEventsUntil([&] { return !queueText.empty(); }));
    EXPECT_EQ(queueText, std::string(1022, 'q'));
    EXPECT_TRUE(wholeCharacters(queueText));

    // Left the queue, a started player, a notice that only logs.
    recorder_.clear();
    EXPECT_EQ(connectWith({Step{CONNECT_CODE_QUEUE_LEFT, std::string("已退出排队"), false, std::nullopt},
                           Step{15, std::string("log"), false, std::nullopt},
                           Step{16, std::nullopt, false, std::nullopt},
                           Step{CONNECT_CODE_PLAYER_STARTED, std::nullopt, false, std::nullopt}}),
              0);
    // answers() accumulates one entry per step across all five calls: 0 refused, 1 resume, 0 and 0
    // queue, 0 already queued, then 0, 0, 0 and 1 for this script's four steps.
    EXPECT_EQ(core_.fake.answers("ConnectServer"), (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 0, 1}));
    ASSERT_TRUE(serveEventsUntil([&] { return hasRun("success_connect"); }));
    EXPECT_EQ(ranNames(), (std::vector<std::string>{"quit_queue", "success_connect"}));
}

TEST_F(MessageHandlersTest, TheEndOfTheFlowSignsAnExpiredUserOutOrShowsTheServicesMessage) {
    using Step = FakeCoreLink::ConnectStep;
    struct Case {
        const char* text;
        bool signedOut;
        bool signInShown;
        bool box;
    };
    // The first text signs out and shows sign-in, the second only shows sign-in, and any other
    // text is shown in a one-button box.
    const Case cases[] = {
        {"令牌验证失败", true, true, false},
        {"用户验证失败", false, true, false},
        {"该产品暂停服务", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        recorder_.clear();
        const int boxesBefore = boxes_.load();
        const int logoutsBefore = core_.fake.count("LogoutApp");
        // A logged-in user is set each round, so isLogin() reflects only this round's sign-out.
        UserRecord user;
        user.userName = "ovuser";
        user.avatar = "https://img.test/a.png";
        CurrentUser::getInstance()->setUser(user);
        Shown shown;
        if (c.box) clickWhenShown(true, &shown);
        EXPECT_EQ(connectWith({Step{CONNECT_CODE_FAILED, std::string(c.text), true, std::nullopt}}), 0);
        QCoreApplication::processEvents();
        // The fake's count accumulates across rounds, so the difference from before is compared.
        EXPECT_EQ(core_.fake.count("LogoutApp") - logoutsBefore, c.signedOut ? 1 : 0);
        EXPECT_EQ(CurrentUser::getInstance()->isLogin(), !c.signedOut);
        if (c.signInShown) {
            ASSERT_TRUE(serveEventsUntil([&] { return hasRun("show_login_dg"); }));
        }
        EXPECT_EQ(hasRun("show_login_dg"), c.signInShown);
        EXPECT_EQ(boxes_.load() - boxesBefore, c.box ? 1 : 0);
        if (c.box) {
            EXPECT_EQ(shown.text, QString::fromUtf8(c.text));
            EXPECT_FALSE(shown.secondVisible);
        }
        if (c.signedOut) {
            EXPECT_TRUE(serveEventsUntil([] { return toastText() == QStringLiteral("用户信息过期，请重新登录"); }));
        }
    }
}

// "继续游戏" goes on inside the same ConnectServer call; "注销" ends it and gives the panel's
// product back on a worker, whose LogoutServer2 asks its own question there.
TEST_F(MessageHandlersTest, TheProductInUseGoesOnInTheSameCallOrIsLoggedOutOnAWorker) {
    using Step = FakeCoreLink::ConnectStep;
    // The panel's product, which its owner answers on the GUI thread.
    const QThread* gui = QThread::currentThread();
    // Returns "P200" only when asked on the GUI thread. The LogoutServer2 argument check below
    // therefore proves the product was asked there.
    connectionSources().connectingProduct = [gui] {
        return QThread::currentThread() == gui ? "P200" : "asked off the GUI thread";
    };
    const std::vector<Step> script{Step{CONNECT_CODE_MULTI_OPEN, std::string("产品使用中"), true, std::nullopt},
                                   Step{CONNECT_CODE_PLAYER_STARTED, std::nullopt, false, std::nullopt}};

    Shown shown;
    clickWhenShown(true, &shown, "prompt_continue_game");
    EXPECT_EQ(connectWith(script), 0);
    EXPECT_EQ(shown.text, QStringLiteral("当前正在游戏中，您是否要继续游戏"));
    EXPECT_EQ(shown.firstCaption, QStringLiteral("继续游戏"));
    EXPECT_EQ(shown.secondCaption, QStringLiteral("注销"));
    // "继续游戏" answers 0 and the script goes on to the started player, answered 1, all inside one
    // ConnectServer call.
    EXPECT_EQ(core_.fake.answers("ConnectServer"), (std::vector<int>{0, 1})) << "went on to the player";
    EXPECT_EQ(core_.fake.count("ConnectServer"), 1) << "no second connection";
    EXPECT_EQ(sent("connect_action", "connect_action"), std::vector<std::string>{"1"});

    // "注销", then the log-out's own question, answered "注销" too. The panel hides the
    // session's return card through the main window.
    recorder_.watch(actions::kHideReturnGame);
    Shown logoutQuestion;
    // The second button ("注销") ends the connection. The log-out question then comes from
    // LogoutServer2 on a worker and is answered with its first button.
    whenModalShows<BaseDlg>([&](BaseDlg* box) {
        QTest::mouseClick(box->secondButton(), Qt::LeftButton);
        clickWhenShown(true, &logoutQuestion);
    });
    core_.fake.setPromptText("LogoutServer2", "注销后剩余时长将退还至账户，确认注销？");
    EXPECT_EQ(connectWith(script), 0);
    // Only the multi-open step was answered, 1, so the script stopped there.
    EXPECT_EQ(core_.fake.answers("ConnectServer"), (std::vector<int>{0, 1, 1})) << "ended at the question";
    ASSERT_TRUE(serveEventsUntil([&] { return hasRun(actions::kHideReturnGame.text()); }));
    EXPECT_TRUE(hasRun(actions::kHideGameGui.text()));
    EXPECT_EQ(sent("connect_action", "connect_action"), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(logoutQuestion.text, QStringLiteral("注销后剩余时长将退还至账户，确认注销？"));
    EXPECT_EQ(logoutQuestion.firstCaption, QStringLiteral("注销"));
    EXPECT_EQ(core_.fake.answers("LogoutServer2"), std::vector<int>{0});
    // Each LogoutServer2 call got the GUI-thread product and ran on neither the connecting thread
    // nor the GUI thread.
    for (const FakeCoreLink::Call& call : core_.fake.calls()) {
        if (call.name != "LogoutServer2") continue;
        EXPECT_EQ(call.arguments, std::vector<std::string>{"P200"});
        EXPECT_NE(call.thread, connectThread_.load());
        EXPECT_NE(call.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(sent("service_logout", "service_logout_event_position"), std::vector<std::string>{"1"});
    EXPECT_TRUE(hasRun("close_game_client"));
    EXPECT_FALSE(hasRun("show_last_error"));
}

// "注销" while the panel knows no product (the main window's own source, nothing connected
// from the home page): CoreLink is asked all the same, its refusal is shown and the game's
// windows go.
TEST_F(MessageHandlersTest, LoggingOutWithoutAKnownProductShowsCoreLinksRefusal) {
    using Step = FakeCoreLink::ConnectStep;
    SessionProduct::instance().resetForTesting();
    // LogoutServer2 fails with a last error set, so the refusal box must show that error's text.
    core_.fake.setResult("LogoutServer2", -2);
    core_.fake.setLastError(1, 40021, "未找到使用中的产品");
    recorder_.watch(actions::kHideReturnGame);
    // "注销", then the log-out's own question answered "注销", then the refusal.
    Shown refusal;
    // Nested so that each handler waits for the next modal box: the product question, then the
    // log-out question, then the refusal.
    whenModalShows<BaseDlg>([&](BaseDlg* box) {
        QTest::mouseClick(box->secondButton(), Qt::LeftButton);
        whenModalShows<BaseDlg>([&](BaseDlg* question) {
            QTest::mouseClick(question->firstButton(), Qt::LeftButton);
            clickWhenShown(true, &refusal);
        });
    });
    EXPECT_EQ(connectWith({Step{CONNECT_CODE_MULTI_OPEN, std::string("产品使用中"), true, std::nullopt}}), 0);
    ASSERT_TRUE(serveEventsUntil([&] { return hasRun(actions::kHideReturnGame.text()); }));
    ASSERT_EQ(core_.fake.count("LogoutServer2"), 1);
    for (const FakeCoreLink::Call& call : core_.fake.calls()) {
        if (call.name == "LogoutServer2") {
            // No known product: LogoutServer2 is still called, with an empty argument.
            EXPECT_EQ(call.arguments, std::vector<std::string>{""});
        }
    }
    EXPECT_TRUE(hasRun("show_last_error"));
    EXPECT_TRUE(hasRun(actions::kHideGameGui.text()));
    ASSERT_TRUE(serveEventsUntil([&] { return refusal.answered; }));
    EXPECT_EQ(refusal.text, QStringLiteral("未找到使用中的产品"));
}

// Code 12 queues the dialog before codes 23 and 22 queue their work, so the chosen data
// centre always finds it; without a dialog, or at quit, the answer is "do not connect".
TEST_F(MessageHandlersTest, TheChosenDataCentreIsAskedOfTheSpeedTestDialog) {
    using Step = FakeCoreLink::ConnectStep;
    const std::string centre = R"({"id":"7","title":"华东一区"})";
    const std::vector<Step> script{Step{CONNECT_CODE_SPEED_TEST_WANTED, std::string("测速"), true, std::nullopt},
                                   Step{CONNECT_CODE_SPEED_TEST_DONE, std::nullopt, false, 0},
                                   Step{CONNECT_CODE_IDC_CHOSEN, centre, true, std::nullopt}};

    // No dialog open: the main window's speed-test dialog says at once that nobody chose it.
    EXPECT_EQ(connectWith({script.back()}), 0);
    EXPECT_EQ(core_.fake.answers("ConnectServer"), (std::vector<int>{1})) << "no dialog: not connected";

    // A dialog shown by code 12 (the test's, which reports what it is told); it answers when it
    // closes, a moment later.
    bool dialogOpen = false;
    std::vector<std::string> seen;
    std::shared_ptr<std::promise<int>> pending;
    registerAction(
        actions::kShowConnSpeedTest, &gui_,
        [&](void*) {
            dialogOpen = true;
            seen.push_back("shown");
        },
        Qt::QueuedConnection);
    // The finished action records the length it carries, or that no dialog was open when it came.
    registerCopyingAction<int>(actions::kSpeedTestFinished, &gui_, [&](const int& length) {
        seen.push_back(dialogOpen ? "finished " + std::to_string(length) : "finished without dialog");
    });
    // Without a dialog it answers 1 at once. With one, it keeps the shared promise and sets 0 from
    // a 50 ms timer on the GUI thread, while the connect thread waits.
    registerCopyingAction<actions::IdcChoice>(actions::kSpeedTestChooseIdc, &gui_,
                                              [&](const actions::IdcChoice& choice) {
                                                  seen.push_back(choice.idcJson);
                                                  if (!dialogOpen) {
                                                      choice.answer->set_value(1);
                                                      return;
                                                  }
                                                  pending = choice.answer;
                                                  QTimer::singleShot(50, [&] {
                                                      pending->set_value(0);
                                                      pending.reset();
                                                  });
                                              });
    EXPECT_EQ(connectWith(script), 0);
    // After the earlier {1}, the three steps of this script are answered 0 each.
    EXPECT_EQ(core_.fake.answers("ConnectServer"), (std::vector<int>{1, 0, 0, 0}));
    // The show, then the finished step's value 0, then the chosen centre's JSON, in that order.
    EXPECT_EQ(seen, (std::vector<std::string>{"shown", "finished 0", centre}));

    // A dialog that goes away without an answer, and a quit while the answer is awaited.
    registerCopyingAction<actions::IdcChoice>(actions::kSpeedTestChooseIdc, &gui_,
                                              [](const actions::IdcChoice&) {});
    EXPECT_EQ(connectWith({script.back()}), 0);
    EXPECT_EQ(core_.fake.answers("ConnectServer").back(), 1);

    // The promise is kept in pending and never set, and the workers begin closing. The wait must
    // end through the quit, answered 1.
    registerCopyingAction<actions::IdcChoice>(actions::kSpeedTestChooseIdc, &gui_,
                                              [&](const actions::IdcChoice& choice) {
                                                  pending = choice.answer;
                                                  beginClosingWorkers();
                                              });
    EXPECT_EQ(connectWith({script.back()}), 0);
    EXPECT_EQ(core_.fake.answers("ConnectServer").back(), 1);
    // Releases the promise that was kept unset.
    pending.reset();
}

}  // namespace
