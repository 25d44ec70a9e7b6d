// ProbeKit as its callers load it: libProbeKit.so opened at run time and its nine functions
// resolved by name into one table (tests and the main job; the front end does the same).
#pragma once

#include <dlfcn.h>

#include <optional>
#include <string>
#include <type_traits>

#include "probekit.h"

namespace testbed {

struct ProbeKitLibrary {
    decltype(&WinErrorMsg) winErrorMsg = nullptr;
    decltype(&TestDirectInput) testDirectInput = nullptr;
    decltype(&TestCoreAudio) testCoreAudio = nullptr;
    decltype(&TestICMPPing) testIcmpPing = nullptr;
    decltype(&TestUDPPing) testUdpPing = nullptr;
    decltype(&GetUDPPingDesc) getUdpPingDesc = nullptr;
    decltype(&TestD3D9Video) testD3D9Video = nullptr;
    decltype(&TestVideoPerformance) testVideoPerformance = nullptr;
    decltype(&TestD11VAPerformance) testD11VAPerformance = nullptr;
};

// Nothing when the library does not load or lacks one of the names. The library stays loaded
// for the rest of the process.
inline std::optional<ProbeKitLibrary> LoadProbeKit(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::nullopt;
    ProbeKitLibrary kit;
    bool all = true;
    auto resolve = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        all = all && function != nullptr;
    };
    resolve(kit.winErrorMsg, "WinErrorMsg");
    resolve(kit.testDirectInput, "TestDirectInput");
    resolve(kit.testCoreAudio, "TestCoreAudio");
    resolve(kit.testIcmpPing, "TestICMPPing");
    resolve(kit.testUdpPing, "TestUDPPing");
    resolve(kit.getUdpPingDesc, "GetUDPPingDesc");
    resolve(kit.testD3D9Video, "TestD3D9Video");
    resolve(kit.testVideoPerformance, "TestVideoPerformance");
    resolve(kit.testD11VAPerformance, "TestD11VAPerformance");
    if (!all) return std::nullopt;
    return kit;
}

}  // namespace testbed
