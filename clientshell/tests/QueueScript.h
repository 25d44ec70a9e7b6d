// Drives the queue dialogs as CoreLink's threads and the user do: a script runs on a thread of
// its own while the GUI thread serves the dialogs, from inside their exec once one is open,
// and the script reads and touches the screen through blocking calls on the GUI thread.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "session/FreeRes.h"
#include "session/InQue.h"

namespace testing_support {

class QueueScript {
  public:
    explicit QueueScript(QObject* gui) : gui_(gui) {}

    // Runs the script; whatever it left open is closed after it (directly, not through the
    // named actions a test watches), so a failed script does not hold the test in a dialog.
    // Waits for the jobs the dialogs started, once a recharge page they opened is hidden.
    void play(const std::function<void()>& script) {
        std::atomic<bool> done{false};
        std::thread actor([&] {
            script();
            onGui([] {
                if (InQue* dialog = InQue::getInstance()) emit dialog->SigClose();
                if (FreeRes* dialog = FreeRes::getInstance()) emit dialog->SigClose();
                return true;
            });
            done = true;
        });
        const bool ended = serveEventsUntil([&] { return done.load(); });
        actor.join();
        EXPECT_TRUE(ended);
        hideRechargePage();
        joinWorkers();
        QCoreApplication::processEvents();
    }

    // From the script: runs `look` on the GUI thread and hands its value back.
    template <typename Look>
    auto onGui(Look look) -> decltype(look()) {
        decltype(look()) value{};
        QMetaObject::invokeMethod(
            gui_, [&] { value = look(); }, Qt::BlockingQueuedConnection);
        return value;
    }

    // From the script: waits until the condition, read on the GUI thread, holds (ten seconds
    // at most).
    template <typename Condition>
    bool waitOnGui(Condition condition) {
        for (int i = 0; i < 2000; ++i) {
            if (onGui(condition)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static bool queueShown() { return InQue::getInstance() && InQue::getInstance()->isVisible(); }
    static bool offerShown() { return FreeRes::getInstance() && FreeRes::getInstance()->isVisible(); }
    static bool queueGone() { return InQue::getInstance() == nullptr; }
    static bool offerGone() { return FreeRes::getInstance() == nullptr; }

  private:
    QObject* gui_;
};

}  // namespace testing_support
