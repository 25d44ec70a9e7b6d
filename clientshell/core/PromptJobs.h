// Jobs that wait on a dialog a blocking action opened (the queue and free-resource dialogs):
// their handler has returned to CoreLink long before the user answers, so the quit, not the
// user, decides when they must end.
#pragma once

#include <functional>

// Runs `job` as a runDetached job (CoreLink is not closed under it) and counts it while it
// runs or waits to run.
void runPromptJob(std::function<void()> job);

// For the quit, once it has begun: closes the dialogs prompt jobs wait on, as declined, and
// keeps closing them until no prompt job is left, since a job may be about to open its
// dialog just now. GUI thread.
void closePromptDialogs();

// Prompt jobs running or about to run.
int promptJobsRunning();
