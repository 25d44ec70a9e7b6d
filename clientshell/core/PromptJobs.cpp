/*
 * Counts the prompt jobs in flight with a shared counter. At quit, it closes their dialogs at once
 * and then again every 20 ms until the count reaches zero.
 */
#include "core/PromptJobs.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <memory>

#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"

namespace {

constexpr int kSweepIntervalMs = 20;

std::atomic<int> running{0};

// Uncounts its job when the job's last copy goes, whether the job ran or was dropped.
struct Counted {
    Counted() { ++running; }
    ~Counted() { --running; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
};

void closeDialogs() {
    runAction(actions::kCloseQueueDialog);
    runAction(actions::kCloseFreeResourceDialog);
}

}  // namespace

void runPromptJob(std::function<void()> job) {
    // The count rises when the token is made, before the job is queued. It falls when the last
    // copy of the lambda goes, whether or not the job ran.
    runDetached([counted = std::make_shared<Counted>(), job = std::move(job)] { job(); });
}

int promptJobsRunning() { return running.load(); }

void closePromptDialogs() {
    if (running.load() == 0) return;
    closeDialogs();
    // The timer is parented to the application, so a sweep that never stops still goes with it.
    auto* sweep = new QTimer(QCoreApplication::instance());
    QObject::connect(sweep, &QTimer::timeout, sweep, [sweep] {
        if (running.load() == 0) {
            sweep->stop();
            sweep->deleteLater();
            return;
        }
        closeDialogs();
    });
    sweep->start(kSweepIntervalMs);
}
