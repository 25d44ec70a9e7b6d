// A shared library that is not the chart plug-in: it lacks createInstance.
extern "C" __attribute__((visibility("default"))) int notTheChart() { return 0; }
