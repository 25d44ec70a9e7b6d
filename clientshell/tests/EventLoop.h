// Helpers of the widget tests for what happens later on the GUI thread's event loop.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <functional>

#include "testbed/WaitStretch.h"

namespace testing_support {

using testbed::kMoment;
using testbed::kWaitStretch;

// Serves the GUI thread's events until the condition holds or the time is up (a moment unless
// said: a player that starts and connects takes a while), stretched under the sanitizers.
template <typename Condition>
bool serveEventsUntil(Condition condition, std::chrono::milliseconds limit = kMoment) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.hasExpired(limit.count() * kWaitStretch)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Serves the GUI thread's events for a while: animations, timers and frames run meanwhile.
inline void serveEventsFor(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(milliseconds)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Runs `answer` on the next modal widget once it is shown, from inside the event loop that
// runs it; the box's own exec keeps serving events meanwhile.
template <class Box = QWidget>
void whenModalShows(std::function<void(Box*)> answer) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
        auto* box = qobject_cast<Box*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        answer(box);
    });
    poll->start(5);
}

// The longest gap between two ticks of a 10 ms timer on the GUI thread while the watch lives:
// how long the thread went without serving its events, the timer's own 10 ms included.
class GuiStallWatch {
  public:
    static constexpr int kTickMs = 10;
    // The longest gap a test lets pass. A machine busy with other work keeps the thread off the
    // processor, or waiting on the disk, for most of a second now and then, longer under the
    // sanitizers: only a gap longer than that tells of a fault.
    static constexpr qint64 kLongestGapMs = 2000 * kWaitStretch;
    // How long a test makes a fault it guards against hold the thread, where the test sets that
    // time (a download's time-out against a server that never answers): well past the bound.
    static constexpr int kHeldMs = 3000 * kWaitStretch;

    GuiStallWatch() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start(kTickMs);
    }
    // Counts the time since the last tick too.
    qint64 longestGapMs() const { return std::max(longest_, clock_.elapsed() - last_); }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// A quit asks the application's loop to end even while none runs, and every dialog's exec
// returns at once from then on: an application loop that runs the events waiting (the quit's
// own included) and ends clears that.
inline void clearPendingQuit() {
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace testing_support
