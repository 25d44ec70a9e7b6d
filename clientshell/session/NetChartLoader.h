// The floating panel's chart: NetChart's object, from the plug-in installed beside ClientShell.
#pragma once

#include <string>

#include "netchart/SChart.h"

// Loads libNetChart.so from ClientShell's own folder (an absolute path, never the library
// search path) and returns its chart object, created hidden and never freed. Null, with a
// warning in the debug log, when the plug-in or its export is missing: the panel then has no
// chart and skips every chart call. GUI thread, as every call of the chart object.
SChart* LoadNetChart();
// The same from `folder`.
SChart* LoadNetChart(const std::string& folder);
