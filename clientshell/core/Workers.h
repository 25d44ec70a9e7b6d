// The threads ClientShell starts for its own jobs. Each is tracked, so the quit can wait for
// every one of them before the process ends, and none outlives CoreLink's close.
#pragma once

#include <functional>
#include <memory>

#include "platform/NamedPipe.h"

// Runs `job` on a thread of its own while holding the shared side of the worker lock
// (GlobalContext::workerLock), so CoreLink is not closed under it. Once the quit has begun,
// a job that has not started its work yet is dropped.
void runDetached(std::function<void()> job);

// Runs `body` on a tracked thread without the worker lock.
void startTrackedThread(std::function<void()> body);

// Whether the quit has begun: jobs started from now on do nothing.
bool workersClosing();
// Begins it; false when it had begun already.
bool beginClosingWorkers();
// Lets jobs run again after a test's quit.
void reopenWorkersForTesting();

// Triggered when the quit begins: a tracked thread waiting on the network gives it to its
// waits, so the quit cuts them short rather than waiting for their time-outs.
std::shared_ptr<const platform::PipeCancel> quitCancel();

// Waits for every tracked thread; the calling thread must not be one of them.
void joinWorkers();
