// The four ProbeKit tests the environment check runs, as one table of functions: the
// library's own, resolved by name from libProbeKit.so beside the program, or a test's.
#pragma once

#include <functional>
#include <string>

struct ProbeKitFunctions {
    // Each returns 0 when the tested thing is usable, or the step code of the step that
    // failed; the outputs are as probekit.h describes them.
    std::function<int(int* lastResult)> testDirectInput;
    std::function<int(int* lastResult)> testCoreAudio;
    std::function<int(int* lastResult, int useDxva2)> testD3D9Video;
    std::function<int(int* worstMs, int* averageFrameMs, int* averageDecodeMs, int* averageShowMs, int useDxva2)>
        testVideoPerformance;
};

// What every test answers when ProbeKit could not be loaded: the check then shows each row
// as not passed instead of claiming a PC it never tested is fine.
inline constexpr int kProbeKitMissing = -1;

// The tests of libProbeKit.so in ClientShell's own folder (an absolute path, never the library
// search path). When the library or one of the four names is missing, a warning goes to the
// debug log and every test answers kProbeKitMissing. The library stays loaded for the rest of
// the run.
ProbeKitFunctions LoadProbeKit();
// The same from `folder`, which must be absolute.
ProbeKitFunctions LoadProbeKit(const std::string& folder);
