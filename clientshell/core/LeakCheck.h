// Under LeakSanitizer, looks for leaks while every library is still loaded. The toolkit unloads
// its plug-ins as the process ends, and what they keep until then would show as frames of no
// module, which no suppression can name. Does nothing in a normal build.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

inline void checkLeaksWhileLoaded() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
}
