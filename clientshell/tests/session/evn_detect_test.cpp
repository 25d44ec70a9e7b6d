// The environment check against a scripted ProbeKit: the rows' order, threads and outcomes, the
// result text, cancelling before and between the video tests, the saved text restored, the
// advice pop-up, and the check's window opened by name.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "WidgetShots.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "session/EvnDetect.h"
#include "session/TestItem.h"
#include "session/TestSolution.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/Eventually.h"
#include "testbed/WaitStretch.h"
#include "widgets/Buttons.h"

using testing_support::serveEventsUntil;

namespace {

// A ProbeKit whose tests answer as scripted and record where they ran.
class ScriptedProbeKit {
  public:
    // One record per answered test: the name as `answer` built it, and whether it ran on the
    // application's main thread rather than on a worker.
    struct Call {
        std::string test;
        bool onGuiThread;
    };

    // The result of a test by its name as recorded: "TestD3D9Video(1)", say; 0 otherwise.
    std::map<std::string, int> results;
    // Software decoding's average frame time.
    int averageFrameMs = 10;
    // Runs inside the named test before it answers.
    std::map<std::string, std::function<void()>> hooks;

    // Each of the four callables routes to `answer` under a recorded name. The dxva2 argument goes
    // into the name, so "TestD3D9Video(0)" and "TestD3D9Video(1)" are told apart. The lambdas
    // capture `this`, so the kit must outlive every use of the returned table.
    ProbeKitFunctions table() {
        return {[this](int* last) { return answer("TestDirectInput", last); },
                [this](int* last) { return answer("TestCoreAudio", last); },
                [this](int* last, int dxva2) { return answer("TestD3D9Video(" + std::to_string(dxva2) + ")", last); },
                [this](int* worst, int* average, int* decode, int* show, int dxva2) {
                    *worst = 2 * averageFrameMs;
                    *average = averageFrameMs;
                    *decode = averageFrameMs / 2;
                    *show = averageFrameMs - averageFrameMs / 2;
                    // The figures derive from `averageFrameMs`. For 17 they are worst 34, average
                    // 17, decode 8 and show 9, so decode plus show equals the average even when it
                    // is odd. `last` is null here, so `answer` writes nothing through it.
                    return answer("TestVideoPerformance(" + std::to_string(dxva2) + ")", nullptr);
                }};
    }

    // Returns a copy taken under the lock, because the video tests append from a worker thread
    // while the GUI thread reads.
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Only the names, in the order the tests answered; the tests compare this with `kFullRun` or a
    // prefix of it.
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const Call& call : calls()) names.push_back(call.test);
        return names;
    }

  private:
    // Records the call, then runs any hook, then looks up the scripted result. For
    // {"TestCoreAudio", 0x2002}, the audio test returns 0x2002 and sets `*last` to -5; any other
    // test returns 0 and sets 0.
    int answer(const std::string& test, int* last) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Compares the running thread with the application object's thread, which is the
            // thread the tests run on.
            calls_.push_back({test, QThread::currentThread() == qApp->thread()});
        }
        // The hook runs after the lock is released. This lets a hook that blocks on a promise or
        // clicks the button leave `calls()` usable from the other thread.
        if (hooks.count(test)) hooks.at(test)();
        // Tests with no scripted result answer 0, which every case treats as a pass. Any other
        // value, even a negative one such as -3, counts as a failure.
        const int result = results.count(test) ? results.at(test) : 0;
        if (last) *last = result == 0 ? 0 : -5;
        return result;
    }

    // `mutable` so that the const `calls()` can lock it.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// The order of a complete run: input, both display tests, audio, then video performance with dxva2
// 1 before 0. The cancelling tests compare against its first four or five names.
const std::vector<std::string> kFullRun = {"TestDirectInput",  "TestD3D9Video(0)",        "TestD3D9Video(1)",
                                           "TestCoreAudio",    "TestVideoPerformance(1)", "TestVideoPerformance(0)"};

// Whether thread `tid` of this process sleeps in the system call where a thread waits for
// another (a future's wait, a lock held elsewhere).
bool waitsForAnotherThread(pid_t tid) {
    // For a thread blocked in a system call, this file starts with the call's number.
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    // If the thread is running, the file starts with a word, so extraction fails and the function
    // returns false. Starting at -1 keeps a failed read from matching.
    long number = -1;  // a running thread reads "running"
    return file >> number && number == SYS_futex;
}

// The run's state lives in the button's "status_text" property. The values checked are "start",
// "restart", "cancel" and "cancelling".
QString state(const EvnDetect& window) { return window.testButton()->property("status_text").toString(); }

// Serves events until the button shows the idle states reached at the end of a run ("start") or
// after a cancel ("restart"). It returns whatever `serveEventsUntil` returns.
bool runEnded(const EvnDetect& window) {
    return serveEventsUntil([&] { return state(window) == "start" || state(window) == "restart"; });
}

QString statusOf(const EvnDetect& window, int row) { return window.row(row)->statusLabel()->text(); }

// The status texts of all `kRows` rows, by row index.
std::vector<QString> statuses(const EvnDetect& window) {
    std::vector<QString> all;
    for (int i = 0; i < EvnDetect::kRows; ++i) all.push_back(statusOf(window, i));
    return all;
}

TEST(EvnDetectTest, ARunTestsEveryRowInOrderAndCountsTheProblems) {
    // `failing` maps recorded test names to results. `statuses` is by row index, and `results` is
    // the expected saved text.
    struct Case {
        const char* name;
        std::map<std::string, int> failing;
        std::vector<QString> statuses;
        QString results;
        QString description;
    };
    const QString ok = QStringLiteral("正常使用");
    const QString bad = QStringLiteral("未通过");
    // The saved text lists "row:flag;" in test order. The rows are DirectInput 0, D3D9Video(0) 1,
    // D3D9Video(1) 2, audio 5, VideoPerformance(1) 3 and VideoPerformance(0) 4, with flag 1 for a
    // failure. The count is shown in #00ff90 when it is 0 and in #ff5a5a otherwise.
    const std::vector<Case> cases = {
        {"all pass", {}, {ok, ok, ok, ok, ok, ok}, "0:0;1:0;2:0;5:0;3:0;4:0;",
         "共发现 <font color=#00ff90>0</font> 项问题"},
        {"only audio fails", {{"TestCoreAudio", 0x2002}}, {ok, ok, ok, ok, ok, bad}, "0:0;1:0;2:0;5:1;3:0;4:0;",
         "共发现 <font color=#ff5a5a>1</font> 项问题"},
        {"display and hardware decoding fail",
         {{"TestD3D9Video(0)", 0x6010}, {"TestVideoPerformance(1)", -3}},
         {ok, bad, ok, bad, ok, ok},
         "0:0;1:1;2:0;5:0;3:1;4:0;",
         "共发现 <font color=#ff5a5a>2</font> 项问题"},
        {"a missing library fails everything",
         {{"TestDirectInput", kProbeKitMissing},
          {"TestD3D9Video(0)", kProbeKitMissing},
          {"TestD3D9Video(1)", kProbeKitMissing},
          {"TestCoreAudio", kProbeKitMissing},
          {"TestVideoPerformance(1)", kProbeKitMissing},
          {"TestVideoPerformance(0)", kProbeKitMissing}},
         {bad, bad, bad, bad, bad, bad},
         "0:1;1:1;2:1;5:1;3:1;4:1;",
         "共发现 <font color=#ff5a5a>6</font> 项问题"},
    };
    // Each case has a fresh kit and window, so no state passes from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProbeKit kit;
        kit.results = c.failing;
        EvnDetect window(kit.table());
        EXPECT_EQ(window.testButton()->text(), QStringLiteral("开始检测"));
        // The label changes before the click returns, which the next expectation relies on.
        window.testButton()->click();
        EXPECT_EQ(window.testButton()->text(), QStringLiteral("取消"));
        EXPECT_EQ(window.titleLabel()->text(), QStringLiteral("正在进行环境检测..."));
        ASSERT_TRUE(runEnded(window));

        EXPECT_EQ(kit.callNames(), kFullRun);
        // The four short tests on the GUI thread, the two video tests on a job of their own.
        for (const auto& call : kit.calls()) {
            // `rfind(prefix, 0) != 0` is true when the name does not start with the prefix. Such
            // tests are expected on the GUI thread; video performance is expected off it.
            EXPECT_EQ(call.onGuiThread, call.test.rfind("TestVideoPerformance", 0) != 0) << call.test;
        }
        EXPECT_EQ(statuses(window), c.statuses);
        EXPECT_EQ(window.results(), c.results);
        EXPECT_EQ(state(window), "start");
        EXPECT_EQ(window.testButton()->text(), QStringLiteral("再次检测"));
        EXPECT_EQ(window.titleLabel()->text(), QStringLiteral("检测完成"));
        EXPECT_EQ(window.descriptionLabel()->text(), c.description);
    }
}

TEST(EvnDetectTest, AFailedRowShowsItsSymptomAndAPassedRowHidesIt) {
    ScriptedProbeKit kit;
    kit.results = {{"TestCoreAudio", 0x2003}};
    EvnDetect window(kit.table());
    // Shown, because `isVisible` stays false for children of a hidden window.
    window.show();
    window.testButton()->click();
    ASSERT_TRUE(runEnded(window));
    // Row 5 is the audio row, as the saved text's mapping shows.
    const TestItem* audio = window.row(5);
    EXPECT_EQ(audio->statusLabel()->property("result").toString(), "unpassed");
    EXPECT_TRUE(audio->descriptionLabel()->isVisible());
    EXPECT_EQ(audio->descriptionLabel()->text(), QStringLiteral("游戏没有声音"));
    EXPECT_TRUE(audio->solutionLink()->isVisible());
    const TestItem* mouse = window.row(0);
    EXPECT_EQ(mouse->statusLabel()->property("result").toString(), "passed");
    EXPECT_FALSE(mouse->descriptionLabel()->isVisible());
    EXPECT_FALSE(mouse->solutionLink()->isVisible());

    // Again, with audio passing: the row forgets its failure.
    kit.results.clear();
    window.testButton()->click();
    ASSERT_TRUE(runEnded(window));
    EXPECT_EQ(audio->statusLabel()->text(), QStringLiteral("正常使用"));
    EXPECT_FALSE(audio->descriptionLabel()->isVisible());
    EXPECT_FALSE(audio->solutionLink()->isVisible());
    EXPECT_EQ(window.failureCount(), 0);
    EXPECT_EQ(window.results(), "0:0;1:0;2:0;5:0;3:0;4:0;");
}

TEST(EvnDetectTest, SoftwareDecodingBelowSixtyFramesASecondPassesWithANote) {
    struct Case {
        int averageMs;
        bool noted;
    };
    // The cases bracket sixty frames a second: 16 ms is 62.5 and 17 ms is about 58.8. Values of 1
    // and 0 are expected to pass without the note.
    for (const Case& c : {Case{20, true}, Case{17, true}, Case{16, false}, Case{1, false}, Case{0, false}}) {
        SCOPED_TRACE(c.averageMs);
        ScriptedProbeKit kit;
        kit.averageFrameMs = c.averageMs;
        EvnDetect window(kit.table());
        window.show();
        window.testButton()->click();
        ASSERT_TRUE(runEnded(window));
        // Row 4 holds VideoPerformance(0), software decoding. It passes here whatever its speed,
        // since its result is 0.
        const TestItem* software = window.row(4);
        EXPECT_EQ(software->statusLabel()->text(), QStringLiteral("正常使用"));
        EXPECT_EQ(software->descriptionLabel()->isVisible(), c.noted);
        if (c.noted) {
            EXPECT_EQ(software->descriptionLabel()->text(), QStringLiteral("     性能不足"));
        }
        EXPECT_FALSE(software->solutionLink()->isVisible());
        EXPECT_EQ(window.failureCount(), 0);
        EXPECT_EQ(window.descriptionLabel()->text(), "共发现 <font color=#00ff90>0</font> 项问题");
    }
}

TEST(EvnDetectTest, CancelBeforeTheVideoTestsLeavesThemUntested) {
    ScriptedProbeKit kit;
    // D3D9Video(1) fails, so row 2 carries "2:1" and the count is 1.
    kit.results = {{"TestD3D9Video(1)", 0x6022}};
    EvnDetect window(kit.table());
    // The press arrives while the GUI thread still runs the last of its four tests.
    kit.hooks["TestCoreAudio"] = [&] { window.testButton()->click(); };
    window.testButton()->click();
    // The state is already "cancelling" when the starting click returns.
    EXPECT_EQ(state(window), "cancelling");
    EXPECT_EQ(window.titleLabel()->text(), QStringLiteral("正在取消..."));
    EXPECT_EQ(window.descriptionLabel()->text(), QString());
    // A press while cancelling does nothing.
    window.testButton()->click();
    EXPECT_EQ(state(window), "cancelling");
    ASSERT_TRUE(runEnded(window));

    // Only the four GUI-thread tests answered; neither video test started.
    EXPECT_EQ(kit.callNames(), std::vector<std::string>(kFullRun.begin(), kFullRun.begin() + 4));
    EXPECT_EQ(statusOf(window, 3), QStringLiteral("暂未检测"));
    EXPECT_EQ(statusOf(window, 4), QStringLiteral("暂未检测"));
    EXPECT_EQ(state(window), "restart");
    EXPECT_EQ(window.testButton()->text(), QStringLiteral("重新检测"));
    EXPECT_EQ(window.titleLabel()->text(), QStringLiteral("检测已取消"));
    EXPECT_EQ(window.descriptionLabel()->text(), "共发现 <font color=#ff5a5a>1</font> 项问题");
    // The saved text names only the rows that were tested.
    EXPECT_EQ(window.results(), "0:0;1:0;2:1;5:0;");
}

TEST(EvnDetectTest, CancelBetweenTheVideoTestsSkipsSoftwareDecodingAndARestartRunsAll) {
    ScriptedProbeKit kit;
    kit.results = {{"TestVideoPerformance(1)", -2}};
    // `started` tells the test thread that the worker has reached the hook. `release` holds the
    // worker there. The shared future is copied into the hook.
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    kit.hooks["TestVideoPerformance(1)"] = [&started, released] {
        started.set_value();
        released.wait();
    };
    EvnDetect window(kit.table());
    window.testButton()->click();
    // The test thread waits here while the worker is parked inside VideoPerformance(1).
    started.get_future().wait();
    EXPECT_EQ(statusOf(window, 3), QStringLiteral("检测中..."));
    window.testButton()->click();
    EXPECT_EQ(state(window), "cancelling");
    // The parked test then answers -2. Its row shows that failure, but software decoding is never
    // started.
    release.set_value();
    ASSERT_TRUE(runEnded(window));

    EXPECT_EQ(kit.callNames(), std::vector<std::string>(kFullRun.begin(), kFullRun.begin() + 5));
    EXPECT_EQ(statusOf(window, 3), QStringLiteral("未通过"));
    EXPECT_EQ(statusOf(window, 4), QStringLiteral("暂未检测"));
    EXPECT_EQ(state(window), "restart");
    EXPECT_EQ(window.descriptionLabel()->text(), "共发现 <font color=#ff5a5a>1</font> 项问题");
    EXPECT_EQ(window.results(), "0:0;1:0;2:0;5:0;3:1;");

    // The hooks are cleared before restarting, because setting `started` a second time would throw
    // `std::future_error`. The results are cleared so that every row passes.
    kit.hooks.clear();
    kit.results.clear();
    window.testButton()->click();
    // While a run is in progress the button's state is "cancel".
    EXPECT_EQ(state(window), "cancel");
    ASSERT_TRUE(runEnded(window));
    EXPECT_EQ(state(window), "start");
    EXPECT_EQ(window.results(), "0:0;1:0;2:0;5:0;3:0;4:0;");
    EXPECT_EQ(window.failureCount(), 0);
}

TEST(EvnDetectTest, ClosingDuringTheVideoTestsWaitsForThemAndSkipsTheRest) {
    ScriptedProbeKit kit;
    std::promise<void> started;
    // Atomic, because the hook reads it on the worker thread.
    std::atomic<bool> closing{false};
    // The test thread's id, whose system call the hook inspects.
    const pid_t gui = gettid();
    // The worker answers only once `closing` is set and the GUI thread sleeps in a futex, that is,
    // once `delete` is waiting for it. If that never happens within `kMomentWait`, the check fails
    // and the hook returns anyway.
    kit.hooks["TestVideoPerformance(1)"] = [&] {
        started.set_value();
        // It answers once the window's destruction has begun: the GUI thread, past the
        // `delete`, waits for another thread there and nowhere else.
        EXPECT_TRUE(testbed::Eventually([&] { return closing.load() && waitsForAnotherThread(gui); },
                                        testbed::kMomentWait));
    };
    // Allocated on the heap so that it can be destroyed mid-run at a chosen moment.
    auto* window = new EvnDetect(kit.table());
    window->testButton()->click();
    started.get_future().wait();
    // Set before `delete`, so earlier futex waits on the GUI thread cannot satisfy the hook.
    closing = true;
    delete window;
    QCoreApplication::processEvents();
    // Five calls: after the window is gone, software decoding never ran.
    EXPECT_EQ(kit.callNames(), std::vector<std::string>(kFullRun.begin(), kFullRun.begin() + 5));
}

TEST(EvnDetectTest, ASavedResultTextRestoresTheRowsItNames) {
    struct Case {
        const char* text;
        std::vector<QString> statuses;
    };
    const QString ok = QStringLiteral("正常使用");
    const QString bad = QStringLiteral("未通过");
    const QString none = QStringLiteral("暂未检测");
    // In the first case, index 9 lies past the last row and is ignored. In the malformed case,
    // only the final "5:1" is well formed, and it needs no trailing semicolon.
    const std::vector<Case> cases = {
        {"0:1;3:0;9:1;", {bad, none, none, ok, none, none}},
        {"0:0;1:0;2:0;5:0;3:0;4:1;", {ok, ok, ok, ok, bad, ok}},
        // Malformed parts: one field, three fields, words, a negative index, an unknown status.
        {"2:;:3;1:0:1;4:a;x:1;-1:1;2:7;;5:1", {none, none, none, none, none, bad}},
        {"", {none, none, none, none, none, none}},
        {"garbage", {none, none, none, none, none, none}},
    };
    // One kit serves every case, so the final check covers all of them.
    ScriptedProbeKit kit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EvnDetect window(kit.table());
        window.restoreResults(QString::fromLatin1(c.text));
        EXPECT_EQ(statuses(window), c.statuses);
        // `results()` gives back the restored text unchanged, malformed parts included.
        EXPECT_EQ(window.results(), QString::fromLatin1(c.text));
    }
    // Restoring saved text starts no test.
    EXPECT_TRUE(kit.calls().empty());
}

TEST(EvnDetectTest, TheAdviceShowsBesideItsRowAndANewRunHidesIt) {
    ScriptedProbeKit kit;
    // Rows 1 and 5 fail. With a 20 ms average, row 4 passes with its note.
    kit.results = {{"TestD3D9Video(0)", 0x6005}, {"TestCoreAudio", 0x2002}};
    kit.averageFrameMs = 20;
    EvnDetect window(kit.table());
    window.show();
    window.testButton()->click();
    ASSERT_TRUE(runEnded(window));

    TestSolution* advice = window.solution();
    EXPECT_FALSE(advice->isVisible());
    std::map<int, int> heights;
    for (int row : {1, 5}) {
        SCOPED_TRACE(row);
        // The link's signal is emitted directly in place of a mouse click.
        emit window.row(row)->solutionLink()->sigLableClick();
        ASSERT_TRUE(advice->isVisible());
        EXPECT_EQ(advice->text(), window.row(row)->advice());
        EXPECT_EQ(advice->width(), TestSolution::kWidth);
        // `right()` is x + width - 1, so adding 1 gives the right edge; the advice sits flush with
        // the panel's right side.
        EXPECT_EQ(advice->geometry().right() + 1, window.panel()->width());
        // The row's vertical middle in panel coordinates. The advice is centred on it to within
        // one pixel of rounding.
        const QPoint rowMiddle =
            window.row(row)->mapTo(window.panel(), QPoint(0, window.row(row)->height() / 2));
        EXPECT_LE(std::abs(advice->geometry().center().y() - rowMiddle.y()), 1);
        heights[row] = advice->height();
    }
    // Sized to its text each time: three lines of advice, then one.
    EXPECT_LT(heights[5], heights[1]);
    EXPECT_EQ(window.row(1)->advice(),
              QStringLiteral("1、安装推荐的显卡，安装最新显卡驱动，可以使用鲁大师等软件检测安装\n"
                             "2、安装direct9运行环境，并开启directX加速\n3、安装非精简的操作系统"));
    advice->closeButton()->click();
    EXPECT_FALSE(advice->isVisible());

    emit window.row(5)->solutionLink()->sigLableClick();
    checkAndShoot(&window, "evn_detect");
    // Starting a run hides any advice at once.
    window.testButton()->click();
    EXPECT_FALSE(advice->isVisible());
    // The test waits for the run to finish before the window is destroyed.
    ASSERT_TRUE(runEnded(window));
}

// Where the desktop composes windows the panel's shadow shows around it; elsewhere (a bare X
// server) the shadow would be a black frame, so the window shows the panel alone, its corners
// rounded. Asked each time the window opens.
TEST(EvnDetectTest, TheShadowShowsOnlyWhereTheDesktopComposes) {
    // A 640 by 480 virtual screen; the test is skipped when it is not ready.
    testbed::VirtualDisplay screen(640, 480);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    testbed::DisplayVariable display(screen.Name());
    ScriptedProbeKit probeKit;
    EvnDetect window(probeKit.table());
    const QRect panel = window.panel()->geometry();
    // The mask is cut to the panel when its bounds equal the panel, it covers the centre, and it
    // leaves out the top-left corner, which is where the rounding shows.
    const auto cutToThePanel = [&] {
        const QRegion mask = window.mask();
        return mask.boundingRect() == panel && mask.contains(panel.center()) && !mask.contains(panel.topLeft());
    };
    window.show();
    EXPECT_TRUE(cutToThePanel()) << "no compositing manager";
    window.hide();
    {
        // Scoped, so the announcement ends with the block.
        testbed::CompositorAnnouncement manager(screen.Name());
        ASSERT_TRUE(manager.Made());
        window.show();
        // An empty mask leaves the whole window, shadow included, visible.
        EXPECT_TRUE(window.mask().isEmpty()) << "the shadow shows";
        window.hide();
    }
    window.show();
    EXPECT_TRUE(cutToThePanel()) << "the compositing manager has gone";
}

TEST(EvnDetectTest, TheProgramsCheckOpensByNameWithTheSavedResults) {
    QWidget mainWindow;
    mainWindow.setGeometry(90, 40, 1100, 700);
    // The saved text marks row 0 failed and row 5 passed. The main window is the parent.
    EvnDetect* window = createEvnDetect(QStringLiteral("0:1;5:0;"), &mainWindow);
    EXPECT_EQ(window->objectName(), "evn_detect");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("环境检测"));
    // It is created hidden, and only the action shows it.
    EXPECT_TRUE(window->isHidden());
    EXPECT_EQ(statusOf(*window, 0), QStringLiteral("未通过"));
    EXPECT_EQ(statusOf(*window, 5), QStringLiteral("正常使用"));

    ASSERT_TRUE(runAction(actions::kShowEvnDetect));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(currentWindow().window, window);
    // A tolerance of one pixel absorbs rounding in the centre calculation.
    EXPECT_LE((window->frameGeometry().center() - mainWindow.frameGeometry().center()).manhattanLength(), 1)
        << "centred on the main window";
    // Closing only hides it; the next opening shows the same window.
    window->close();
    EXPECT_TRUE(window->isHidden());
    runAction(actions::kShowEvnDetect);
    EXPECT_TRUE(window->isVisible());
    delete window;
    // The action is erased after the window is deleted, so the registry keeps nothing that refers
    // to it.
    ActionRegistry::instance()->erase(actions::kShowEvnDetect.text());
}

}  // namespace
