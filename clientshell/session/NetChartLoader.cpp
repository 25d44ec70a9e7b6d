/*
 * Loads the network chart library from the directory of the module containing this code, resolves
 * its creation export and returns the object it creates. On any failure it warns and returns null.
 */
#include "session/NetChartLoader.h"

#include <dlfcn.h>

#include <QtDebug>

#include "platform/Process.h"

namespace {
// Only its address is used, to find which module this code lives in.
void FunctionInThisProgram() {}
}  // namespace

SChart* LoadNetChart() {
    return LoadNetChart(platform::ModuleDirectory(reinterpret_cast<const void*>(&FunctionInThisProgram)));
}

SChart* LoadNetChart(const std::string& folder) {
    // Only an absolute folder is accepted; empty or relative folders are refused.
    if (folder.empty() || folder.front() != '/') {
        qWarning() << "NetChart: no folder to load it from";
        return nullptr;
    }
    const std::string path = folder + "/" + netchart::kLibraryFileName;
    // Kept loaded for the rest of the run: the chart object lives that long.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        qWarning() << "NetChart: cannot load" << path.c_str() << dlerror();
        return nullptr;
    }
    const auto create =
        reinterpret_cast<CreateChartFunction>(dlsym(library, netchart::kCreateInstanceExport));
    if (!create) {
        qWarning() << "NetChart:" << path.c_str() << "has no" << netchart::kCreateInstanceExport;
        dlclose(library);
        return nullptr;
    }
    // The library is never closed after success, since the returned object depends on its code.
    return create();
}
