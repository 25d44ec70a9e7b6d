// The crash dump: the stand-in for an unhandled-exception filter that writes a minidump.
//
// When the process dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) the
// handler writes one text file with the signal, its code and fault address, the faulting
// thread's id, a backtrace and the module map (/proc/self/maps), then lets the signal take its
// default action, so the process still ends the way it would have (and dumps core if the system
// is set up to). The handler uses only async-signal-safe calls: it allocates nothing and takes
// no lock, so a crash inside malloc or with a lock held still leaves a dump.
#pragma once

namespace platform {

// Installs the handler for the fatal signals. `fileName` is created (or truncated) at the time
// of the crash; a relative name is taken relative to the working directory at that time. Names
// longer than 4095 bytes are refused. The handler runs on an alternate stack on the calling
// thread, so a stack overflow there still leaves a dump. Returns false when nothing was
// installed.
bool InstallCrashDump(const char* fileName);

// Puts back the default action of the fatal signals.
void RemoveCrashDump();

}  // namespace platform
