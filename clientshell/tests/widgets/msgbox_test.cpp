/*
 * Drives the message box through its entry points (execMsgBox, execMsgBoxEx, showMessage and the
 * registered alert actions) and checks what each returns and which callback each runs. Each modal
 * test first arms whenModalShows with a handler that inspects the box and answers it by click or
 * key, and only then makes the call. The order matters because the call blocks until the box is
 * answered. A result of 0 means the first button and 1 the second, and CallbackLog records how
 * often each callback ran and on which thread. The layout and drag tests build a MsgBox directly
 * and call prepare before inspecting it.
 */
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "MsgBoxRequest.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "widgets/MsgBox.h"

using testing_support::makeRequest;
using testing_support::serveEventsUntil;
using testing_support::whenModalShows;

namespace {

// Which callbacks of a request ran, and on which thread.
struct CallbackLog {
    // Atomic because showMessage may run a callback on a worker thread while the test thread reads
    // the counts.
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    // Thread of the latest callback, compared with the asking worker's thread in the showMessage
    // test.
    std::atomic<QThread*> ranOn{nullptr};

    std::function<void()> onFirst() {
        // Captures this, so the log must outlive any request holding the returned callback.
        return [this] {
            ++first;
            ranOn = QThread::currentThread();
        };
    }
    std::function<void()> onSecond() {
        return [this] {
            ++second;
            ranOn = QThread::currentThread();
        };
    }
};

}  // namespace

TEST(MsgBoxTest, ShowsTheRequestedButtonsFocusesTheDefaultAndReportsTheClickedOne) {
    struct Case {
        int buttons;
        int defaultButton;
        bool firstShown, secondShown;
        bool defaultIsFirst;
    };
    // Each row gives the button mask and default passed to execMsgBox, which buttons must be
    // visible, and whether the default is the first. The handler clicks the default, so the result
    // and callback counts follow from defaultIsFirst alone. For example, the second row expects
    // both buttons, focus on the second, result 1 and one run of the second callback.
    const Case cases[] = {
        {0x4000, 0x4000, true, false, true},
        {0x14000, 0x10000, true, true, false},
        {0x14000, 0x4000, true, true, true},
        {0x10000, 0x10000, false, true, false},
    };
    for (const Case& c : cases) {
        // Hex output names a failing case in the same form as the table.
        SCOPED_TRACE(testing::Message() << std::hex << "buttons 0x" << c.buttons << " default 0x" << c.defaultButton);
        CallbackLog log;
        bool checked = false;
        // Armed before execMsgBox, which blocks in its own event loop until the click inside this
        // handler closes the box.
        whenModalShows<BaseDlg>([&](BaseDlg* box) {
            EXPECT_EQ(box->firstButton()->isVisible(), c.firstShown);
            EXPECT_EQ(box->secondButton()->isVisible(), c.secondShown);
            QPushButton* expectedDefault = c.defaultIsFirst ? box->firstButton() : box->secondButton();
            EXPECT_EQ(box->focusWidget(), expectedDefault);
            checked = true;
            QTest::mouseClick(expectedDefault, Qt::LeftButton);
        });
        const int result = execMsgBox("确定要退出登录吗？", c.buttons, c.defaultButton, log.onFirst(), log.onSecond());
        // Fails if no BaseDlg was ever shown, in which case the checks inside the handler never
        // ran.
        EXPECT_TRUE(checked);
        EXPECT_EQ(result, c.defaultIsFirst ? 0 : 1);
        EXPECT_EQ(log.first.load(), c.defaultIsFirst ? 1 : 0);
        EXPECT_EQ(log.second.load(), c.defaultIsFirst ? 0 : 1);
    }
}

TEST(MsgBoxTest, EscapeAnswersWithTheSecondButtonInBothBoxKinds) {
    // Even with the first button as the default: Escape is a "no".
    CallbackLog plain;
    whenModalShows<BaseDlg>([](BaseDlg* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(execMsgBox("是否继续？", kBothButtons, kFirstButton, plain.onFirst(), plain.onSecond()), 1);
    EXPECT_EQ(plain.first.load(), 0);
    EXPECT_EQ(plain.second.load(), 1);

    CallbackLog single;
    // The Ex variant takes the request by pointer and writes the answer into param.result instead
    // of returning it.
    _MSGBOX_PARAM_ param = makeRequest("是否继续？", kBothButtons, kFirstButton);
    // With the Ex variant the callbacks live on the request itself rather than being passed as
    // arguments.
    param.first.callback = single.onFirst();
    param.second.callback = single.onSecond();
    whenModalShows<BaseDlg>([](BaseDlg* box) { QTest::keyClick(box, Qt::Key_Escape); });
    execMsgBoxEx(&param);
    EXPECT_EQ(param.result, 1);
    EXPECT_EQ(single.first.load(), 0);
    EXPECT_EQ(single.second.load(), 1);
}

TEST(MsgBoxTest, CountdownShowsTheSecondsLeftOnTheDefaultThenClicksTheOtherButton) {
    CallbackLog log;
    // With the SessionPrompt preset and a 60-second countdown, the default's caption counts down.
    // When time runs out the box answers with the other button, even though the first is the
    // default.
    _MSGBOX_PARAM_ param =
        makeRequest("长时间未操作，是否继续游戏？", kBothButtons, kFirstButton, _MSGBOX_PARAM_::Preset::SessionPrompt);
    param.countdownSeconds = 60;
    param.first.callback = log.onFirst();
    param.second.callback = log.onSecond();

    QStringList captions;
    bool timerRan = false;
    whenModalShows<BaseDlg>([&](BaseDlg* box) {
        // The box's countdown is taken to be its QTimer child; findChild returns the first match.
        auto* timer = box->findChild<QTimer*>();
        ASSERT_NE(timer, nullptr);
        timerRan = timer->isActive() && timer->interval() == 1000;
        // The ticks are driven here rather than waited for: a minute per test is too long.
        QPointer<BaseDlg> alive(box);
        // The QPointer turns null if the box deletes itself on closing, so the loop never touches
        // a dead widget. Each tick takes one second off: 60 ticks record captions for 59 down to
        // 1, and the sixtieth closes the box, so no caption is recorded for 0.
        while (alive && alive->isVisible()) {
            // Called by name through the meta-object system, so countdownTick must be a slot or
            // invokable.
            QMetaObject::invokeMethod(box, "countdownTick");
            if (alive && alive->isVisible()) captions << alive->firstButton()->text();
        }
    });
    execMsgBoxEx(&param);

    EXPECT_TRUE(timerRan) << "exec starts a one-second count-down";
    QStringList expected;
    // The first tick leaves 59 seconds, so the first expected caption ends in (59).
    for (int left = 59; left >= 1; --left) expected << QStringLiteral("继续游戏(%1)").arg(left);
    EXPECT_EQ(captions, expected);
    EXPECT_EQ(param.result, 1);
    EXPECT_EQ(log.first.load(), 0);
    EXPECT_EQ(log.second.load(), 1);
}

TEST(MsgBoxTest, MessageLayoutFollowsTitleAndLengthAndShowsPlainText) {
    struct Case {
        const char* title;
        const char* text;
        Qt::Alignment alignment;
        int topMargin;
    };
    // Without a title, 13 characters are centred and 14 are left-aligned, and the label has a
    // 45-pixel top margin; with a title the margin is 0. The last row holds a bold tag and an
    // image tag that must appear as literal text.
    const Case cases[] = {
        {nullptr, "十三个字的提示文字正好十三", Qt::AlignCenter, 45},
        {nullptr, "十四个字的提示文字正好是十四", Qt::AlignLeft | Qt::AlignVCenter, 45},
        {"提示", "短消息", Qt::AlignCenter, 0},
        {"提示", "<b>不是粗体</b><img src=':/icons/LOGO.png'>", Qt::AlignLeft | Qt::AlignVCenter, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        _MSGBOX_PARAM_ param = makeRequest(c.text, kFirstButton, kFirstButton);
        param.title = c.title;
        // Built directly rather than through execMsgBox, so nothing runs modally; prepare lays the
        // box out without showing it.
        auto* box = new MsgBox(&param);
        box->prepare();
        QLabel* message = box->messageLabel();
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(message->textFormat(), Qt::PlainText);
        EXPECT_EQ(message->alignment(), c.alignment);
        EXPECT_EQ(message->contentsMargins().top(), c.topMargin);
        auto* title = box->findChild<QLabel*>(QStringLiteral("MessageTitle"));
        // A title label exists exactly when the request has a title.
        EXPECT_EQ(title != nullptr, c.title != nullptr);
        if (title) {
            EXPECT_EQ(title->text(), QString::fromUtf8(c.title));
        }

        const QRect screen = box->screen()->geometry();
        // The 328 by 193 box is centred on its screen; on a 1920 by 1080 screen that is (796,
        // 443), using integer division.
        EXPECT_EQ(box->pos(), QPoint((screen.width() - 328) / 2, (screen.height() - 193) / 2));
        delete box;
    }
}

TEST(MsgBoxTest, ShowMessageFromAWorkerWaitsForTheAnswerAndRunsItsCallbackThere) {
    QObject owner;
    // showMessage needs the message-box actions registered before a worker calls it.
    registerMessageBoxActions(&owner);
    CallbackLog log;
    // -1 means no answer yet; serveEventsUntil polls it while serving this thread's events.
    std::atomic<int> result{-1};
    std::atomic<bool> answered{false};
    QThread* workerThread = nullptr;

    // Runs on the test thread while the worker is still blocked in showMessage, so result must
    // still be -1 here.
    whenModalShows<BaseDlg>([&](BaseDlg* box) {
        EXPECT_EQ(result.load(), -1) << "the worker waits while the box is open";
        EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("MessageText"))->text(), QStringLiteral("排队完成，是否连接？"));
        answered = true;
        QTest::mouseClick(box->firstButton(), Qt::LeftButton);
    });
    // The worker asks, and the test thread must keep serving events, because the box is shown and
    // answered there.
    std::thread worker([&] {
        workerThread = QThread::currentThread();
        result = showMessage("排队完成，是否连接？", kBothButtons, kFirstButton, log.onFirst(), log.onSecond());
    });
    // Join only after the answer arrives: joining first would block the thread the box runs on.
    EXPECT_TRUE(serveEventsUntil([&] { return result.load() != -1; }));
    worker.join();

    EXPECT_TRUE(answered.load());
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(log.first.load(), 1);
    // The callback runs on the worker that asked, not on the thread that showed the box.
    EXPECT_EQ(log.ranOn.load(), workerThread);
}

TEST(MsgBoxTest, TheFourAlertActionsShowABoxOnTheRequest) {
    QObject owner;
    registerMessageBoxActions(&owner);
    // "alert" and "alertEx" leave the callback to the asker (showMessage); the other two
    // run it themselves.
    const std::pair<ActionName, int> alerts[] = {
        {actions::kAlert, 0}, {actions::kAlertEx, 0}, {actions::kAlertBlock, 1}, {actions::kAlertSingle, 1}};
    // callbackRuns is how many times the action itself runs the first callback after the first
    // button is clicked.
    for (const auto& [name, callbackRuns] : alerts) {
        SCOPED_TRACE(name.text());
        CallbackLog log;
        // The second button is the default, so a result of 0 shows that the click decided the
        // answer, not the default.
        _MSGBOX_PARAM_ param = makeRequest("网络异常", kBothButtons, kSecondButton);
        param.first.callback = log.onFirst();
        whenModalShows<BaseDlg>([](BaseDlg* box) { QTest::mouseClick(box->firstButton(), Qt::LeftButton); });
        EXPECT_TRUE(runAction(name, &param));
        EXPECT_EQ(param.result, 0);
        EXPECT_EQ(log.first.load(), callbackRuns);
    }
}

TEST(MsgBoxTest, DraggingMovesTheBoxWithTheLeftButton) {
    _MSGBOX_PARAM_ param = makeRequest("拖动", kFirstButton, kFirstButton);
    auto* box = new MsgBox(&param);
    box->prepare();
    box->show();
    const QPoint start = box->pos();
    // Builds a mouse event at a box-local point with its global position, the changed button (none
    // for moves) and the buttons held.
    const auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons held) {
        QMouseEvent event(type, local, box->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QApplication::sendEvent(box, &event);
    };
    // A press at (20,20) followed by a move to (50,30) should move the box by the difference,
    // (30,10).
    send(QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(50, 30), Qt::LeftButton);
    EXPECT_EQ(box->pos(), start + QPoint(30, 10));
    send(QEvent::MouseButtonRelease, QPoint(50, 30), Qt::NoButton);
    // After the release, a move with no button held must leave the box in place.
    send(QEvent::MouseMove, QPoint(90, 90), Qt::NoButton);
    EXPECT_EQ(box->pos(), start + QPoint(30, 10)) << "no drag once the button is up";
    delete box;
}
