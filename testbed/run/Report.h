// The main job's report: its steps, checks and lines, on the run's own standard output and
// apart from what CoreLink and the programs it starts print.
#pragma once

#include <chrono>
#include <filesystem>

#include "testbed/WaitStretch.h"

namespace ovrun {

// How long the run waits for a state it names, as the tests do, stretched under the sanitizers
// (the test bed's stretch).
constexpr std::chrono::milliseconds kMoment = testbed::kMomentWait;
constexpr std::chrono::milliseconds kWhile = testbed::kWhileWait;
// The same moment for the peers that count in milliseconds.
constexpr int kMomentMs = testbed::kMomentWaitMs;

// From here on our standard output and error go to `log`: CoreLink prints into the first, and
// the programs it starts inherit both (pipe notices, their JSON, message boxes nobody can
// click). The report keeps the real standard output. False when that cannot be arranged.
bool SendConsoleTo(const std::filesystem::path& log);
// Once the programs have ended: what comes after the report (a leak report, say) is seen again.
void RestoreConsole();

__attribute__((format(printf, 1, 2))) void Print(const char* format, ...);
// Starts a step; the one before it ends with a line giving its wall time.
void Step(const char* title);
// Ends the step under way with that line, as the last one must be.
void EndStep();
void Check(bool ok, const char* what);
// How many checks failed so far.
int Failures();

}  // namespace ovrun
