// A stand-in for Mesa's software GL driver, named by LIBGL_DRIVERS_PATH: it hands the loader the
// real driver's extensions, and keeps a block of its own for as long as it is loaded, as the real
// driver does on processors whose caches it maps (a 128-byte affinity mask per L3 cache). Once the
// toolkit unloads it, nothing still mapped points to that block. Sanitizer runs put it under the
// front end so that they meet, on any processor, the exit a person with such a processor meets.
#include <dlfcn.h>

#include <cstdlib>

// Visible, so that the block is reachable from this module's data while it is loaded, exactly
// as the real driver's is, and no optimiser drops the allocation.
extern "C" {

__attribute__((visibility("default"))) void* ov_kept_block = nullptr;

__attribute__((visibility("default"))) const void* const* __driDriverGetExtensions_swrast() {
    if (!ov_kept_block) ov_kept_block = std::realloc(nullptr, 128);
    // Never closed: the real driver's own blocks stay reachable, as they are without the stand-in.
    static void* const real = dlopen(OV_REAL_SWRAST_DRIVER, RTLD_NOW | RTLD_LOCAL);
    if (!real) return nullptr;
    using GetExtensions = const void* const* (*)();
    const auto get = reinterpret_cast<GetExtensions>(dlsym(real, "__driDriverGetExtensions_swrast"));
    return get ? get() : nullptr;
}

}  // extern "C"
