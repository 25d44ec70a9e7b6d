// The main job's ProbeKit step: the environment check's four tests on a virtual screen, the
// decode benchmark, and the ping tests against the test bed's ping server, through the library
// loaded by name as the front end loads it.
#pragma once

#include <functional>

namespace ovrun {

using StepPrinter = std::function<void(const char* title)>;
using CheckPrinter = std::function<void(bool ok, const char* what)>;

void ShowProbes(const StepPrinter& step, const CheckPrinter& check);

}  // namespace ovrun
