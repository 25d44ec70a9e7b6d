#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/ActionBinding.h"
#include "core/GlobalMap.h"

namespace {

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
    registerAction("binding_blocking", &owner,
                   [&](void* argument) {
                       ranOn = QThread::currentThread();
                       *static_cast<int*>(argument) += 1;
                   },
                   Qt::BlockingQueuedConnection);

    // On the GUI thread itself the slot runs at once instead of deadlocking.
    int value = 0;
    runAction("binding_blocking", &value);
    EXPECT_EQ(value, 1);

    // From another thread the caller waits until the GUI thread ran the slot: the argument
    // may live on the caller's stack.
    std::atomic<bool> returned{false};
    int seenAfterReturn = -1;
    std::thread caller([&] {
        int onStack = 10;
        runAction("binding_blocking", &onStack);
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
    registerAction("binding_queued", &owner, [&](void*) { ++queuedRuns; }, Qt::QueuedConnection);
    registerAction("binding_auto", &owner, [&](void*) { autoRanOn = QThread::currentThread(); });

    runAction("binding_queued");
    EXPECT_EQ(queuedRuns.load(), 0) << "a queued action waits for the event loop";
    EXPECT_TRUE(ServeEventsUntil([&] { return queuedRuns.load() == 1; }));

    std::thread([] { runAction("binding_auto"); }).join();
    EXPECT_TRUE(ServeEventsUntil([&] { return autoRanOn.load() != nullptr; }));
    EXPECT_EQ(autoRanOn.load(), owner.thread());
}

TEST(ActionBindingTest, AnActionWhoseOwnerIsGoneDoesNothing) {
    int runs = 0;
    {
        QObject owner;
        registerAction("binding_gone", &owner, [&](void*) { ++runs; });
    }
    EXPECT_TRUE(runAction("binding_gone"));
    EXPECT_EQ(runs, 0);
}
