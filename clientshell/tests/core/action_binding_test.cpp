#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/ActionBinding.h"
#include "core/GlobalMap.h"

namespace {

// Names the program registers nothing under: the binding is tested on its own.
constexpr ActionName kBlocking{"binding_blocking"};
constexpr ActionName kQueued{"binding_queued"};
constexpr ActionName kAuto{"binding_auto"};
constexpr ActionName kGone{"binding_gone"};

// Spins the GUI thread's event loop until the condition holds or the loop ran long enough.
template <typename Condition>
bool ServeEventsUntil(Condition condition) {
    for (int i = 0; i < 500 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return condition();
}

}  // namespace

TEST(ActionBindingTest, BlockingQueuedActionsReturnAfterTheirSlotRanFromAnyThread) {
    QObject owner;
    std::atomic<QThread*> ranOn{nullptr};
    registerAction(kBlocking, &owner,
                   [&](void* argument) {
                       ranOn = QThread::currentThread();
                       *static_cast<int*>(argument) += 1;
                   },
                   Qt::BlockingQueuedConnection);

    // On the GUI thread itself the slot runs at once instead of deadlocking.
    int value = 0;
    runAction(kBlocking, &value);
    EXPECT_EQ(value, 1);

    // From another thread the caller waits until the GUI thread ran the slot: the argument
    // may live on the caller's stack.
    std::atomic<bool> returned{false};
    int seenAfterReturn = -1;
    std::thread caller([&] {
        int onStack = 10;
        runAction(kBlocking, &onStack);
        seenAfterReturn = onStack;
        returned = true;
    });
    EXPECT_TRUE(ServeEventsUntil([&] { return returned.load(); }));
    caller.join();
    EXPECT_EQ(seenAfterReturn, 11);
    EXPECT_EQ(ranOn.load(), owner.thread());
}

TEST(ActionBindingTest, QueuedAndAutomaticActionsRunOnTheOwnersThread) {
    QObject owner;
    std::atomic<int> queuedRuns{0};
    std::atomic<QThread*> autoRanOn{nullptr};
    registerAction(kQueued, &owner, [&](void*) { ++queuedRuns; }, Qt::QueuedConnection);
    registerAction(kAuto, &owner, [&](void*) { autoRanOn = QThread::currentThread(); });

    runAction(kQueued);
    EXPECT_EQ(queuedRuns.load(), 0) << "a queued action waits for the event loop";
    EXPECT_TRUE(ServeEventsUntil([&] { return queuedRuns.load() == 1; }));

    std::thread([] { runAction(kAuto); }).join();
    EXPECT_TRUE(ServeEventsUntil([&] { return autoRanOn.load() != nullptr; }));
    EXPECT_EQ(autoRanOn.load(), owner.thread());
}

TEST(ActionBindingTest, AnActionWhoseOwnerIsGoneDoesNothing) {
    int runs = 0;
    {
        QObject owner;
        registerAction(kGone, &owner, [&](void*) { ++runs; });
    }
    EXPECT_TRUE(runAction(kGone));
    EXPECT_EQ(runs, 0);
}
