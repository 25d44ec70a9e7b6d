/*
 * Loads libProbeKit.so by absolute path and fills a ProbeKitFunctions table with its four test
 * exports; every failure path returns instead a table of fallbacks that answer kProbeKitMissing.
 */
#include "session/ProbeKitFunctions.h"

#include <dlfcn.h>

#include <QtDebug>

#include "platform/Process.h"
#include "probekit.h"

namespace {

constexpr char kLibraryFileName[] = "libProbeKit.so";

// Its address lies inside this program, which lets ModuleDirectory find the folder that holds it.
void FunctionInThisProgram() {}

ProbeKitFunctions missingProbeKit() {
    // Each fallback ignores its output pointers, leaving them unwritten, and returns
    // kProbeKitMissing.
    return {[](int*) { return kProbeKitMissing; }, [](int*) { return kProbeKitMissing; },
            [](int*, int) { return kProbeKitMissing; },
            [](int*, int*, int*, int*, int) { return kProbeKitMissing; }};
}

template <typename Function>
Function* resolve(void* library, const char* name) {
    return reinterpret_cast<Function*>(dlsym(library, name));
}

}  // namespace

ProbeKitFunctions LoadProbeKit() {
    return LoadProbeKit(platform::ModuleDirectory(reinterpret_cast<const void*>(&FunctionInThisProgram)));
}

ProbeKitFunctions LoadProbeKit(const std::string& folder) {
    // A relative folder would resolve against the working directory, so only an absolute one is
    // tried.
    if (folder.empty() || folder.front() != '/') {
        qWarning() << "ProbeKit: no folder to load it from";
        return missingProbeKit();
    }
    const std::string path = folder + "/" + kLibraryFileName;
    // RTLD_NOW makes a library with unresolved symbols fail here rather than at a test's first
    // call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        qWarning() << "ProbeKit: cannot load" << path.c_str() << dlerror();
        return missingProbeKit();
    }
    auto* directInput = resolve<decltype(TestDirectInput)>(library, "TestDirectInput");
    auto* coreAudio = resolve<decltype(TestCoreAudio)>(library, "TestCoreAudio");
    auto* d3d9Video = resolve<decltype(TestD3D9Video)>(library, "TestD3D9Video");
    auto* videoPerformance = resolve<decltype(TestVideoPerformance)>(library, "TestVideoPerformance");
    if (!directInput || !coreAudio || !d3d9Video || !videoPerformance) {
        qWarning() << "ProbeKit:" << path.c_str() << "lacks one of its tests";
        // None of its pointers is kept, so the handle can be closed at once.
        dlclose(library);
        return missingProbeKit();
    }
    // Kept loaded: the table's functions live in it.
    return {directInput, coreAudio, d3d9Video, videoPerformance};
}
